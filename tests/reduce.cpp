#include <stdint.h>

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <vector>

#include "common/common.h"
#include "png/reduce.h"

typedef std::vector<unsigned char> bytes;

static std::vector<const traitsvariant *>
runnabletraits(void)
{
	std::vector<const traitsvariant *> list;

	for (size_t i = 0; i < ntraitsvariants; i++)
		if (traitsvariants[i].supported())
			list.push_back(&traitsvariants[i]);
	return list;
}

TEST(traitsvariants, PlainOneComesFirstAndRuns)
{
	ASSERT_GE(ntraitsvariants, (size_t)2);
	EXPECT_STREQ(traitsvariants[0].name, "plain");
	EXPECT_TRUE(traitsvariants[0].supported());
	for (const traitsvariant *v : runnabletraits())
		std::cout << "[ variant  ] " << v->name << "\n";
}

/* A pixel of 16-bit RGBA, big-endian, into row at pixel x. */
static void
putpixel(bytes &row, size_t x, uint16_t r, uint16_t g, uint16_t b,
    uint16_t a)
{
	const uint16_t s[4] = {r, g, b, a};

	for (int k = 0; k < 4; k++) {
		row[x * 8 + k * 2] = s[k] >> 8;
		row[x * 8 + k * 2 + 1] = s[k] & 0xff;
	}
}

/*
 * Rows that keep all three traits but for one pixel, anywhere, which breaks
 * one of them by a single bit of a single byte: every variant must say what
 * the plain one says, at every length that a vector loop splits apart.
 */
TEST(traitsvariants, AgreeOnEveryBreakAnywhere)
{
	const std::vector<const traitsvariant *> variants = runnabletraits();
	std::mt19937 random(20261213);
	std::uniform_int_distribution<unsigned> byte(0, 255);

	for (size_t length = 1; length <= 40; length++)
		for (size_t at = 0; at < length; at++)
			for (int flip = -1; flip < 64; flip++) {
				bytes row(length * 8 + 1);
				for (size_t x = 0; x < length; x++) {
					uint16_t v = (uint16_t)(byte(random) *
					    257);
					putpixel(row, x, v, v, v, 65535);
				}
				/* The byte after the row breaks everything. */
				row[length * 8] = 0x5a;
				if (flip >= 0)
					row[at * 8 + flip / 8] ^=
					    (unsigned char)(1u << flip % 8);
				unsigned want = traitsvariants[0].run(
				    row.data(), length);
				if (flip == -1) {
					ASSERT_EQ(want, 0u);
				} else {
					ASSERT_NE(want, 0u);
				}
				for (const traitsvariant *v : variants)
					ASSERT_EQ(v->run(row.data(), length),
					    want) << v->name << ", length " <<
					    length << ", pixel " << at <<
					    ", bit " << flip;
			}
}

TEST(traitsvariants, AgreeOnRandomRows)
{
	const std::vector<const traitsvariant *> variants = runnabletraits();
	std::mt19937 random(20261214);
	std::uniform_int_distribution<unsigned> byte(0, 255), pick(0, 7);

	for (int i = 0; i < 2000; i++) {
		size_t length = 1 + random() % 300;
		bytes row(length * 8);
		/* Each trait held by most rows, broken by some. */
		unsigned shape = pick(random);
		for (size_t x = 0; x < length; x++) {
			uint16_t r = (uint16_t)(byte(random) * 257);
			uint16_t g = shape & 1 ? r : (uint16_t)(byte(random) *
			    257);
			uint16_t b = shape & 1 ? r : (uint16_t)(byte(random) *
			    257);
			uint16_t a = shape & 2 ? 65535 : (uint16_t)(byte(random)
			    * 257);
			if ((shape & 4) == 0 && pick(random) == 0)
				a ^= 1;
			putpixel(row, x, r, g, b, a);
		}
		unsigned want = traitsvariants[0].run(row.data(), length);
		for (const traitsvariant *v : variants)
			ASSERT_EQ(v->run(row.data(), length), want) << v->name;
	}
}
