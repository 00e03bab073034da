#include <stdint.h>

#include <gtest/gtest.h>

#include <array>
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

/* A row of 16-bit RGBA from its pixels. */
static bytes
rowof(const std::vector<std::array<uint16_t, 4>> &pixels)
{
	bytes row(pixels.size() * 8);

	for (size_t x = 0; x < pixels.size(); x++)
		putpixel(row, x, pixels[x][0], pixels[x][1], pixels[x][2],
		    pixels[x][3]);
	return row;
}

/*
 * A file is read twice, and the second reading must allow what the first
 * chose: the rows of the second, scanned up to any point, against all of
 * the first.
 */
TEST(reduce, SecondReadingMustFitTheFirst)
{
	typedef std::vector<std::array<uint16_t, 4>> pixels;
	const std::array<uint16_t, 4> black = {0, 0, 0, 65535},
	    white = {65535, 65535, 65535, 65535},
	    grey = {0x5555, 0x5555, 0x5555, 65535},
	    red = {65535, 0, 0, 65535},
	    clear = {0, 0, 0, 0},
	    deep = {0x0100, 0x0100, 0x0100, 65535};
	const pixels few = {black, white, black};
	/* More colours than a palette holds: only the traits can break. */
	pixels many;
	for (unsigned i = 0; i < 300; i++)
		many.push_back({(uint16_t)(i % 256 * 257),
		    (uint16_t)(i / 256 * 257), 0, 65535});
	const struct {
		const char *name;
		const pixels &first;
		pixels again;
		bool fits;
	} cases[] = {
		{"the same", few, few, true},
		{"the start of it", few, {black}, true},
		{"colours in another order", few, {white, black}, false},
		{"a new colour", few, {black, white, grey}, false},
		{"colour where all was grey", few, {black, red}, false},
		{"alpha where all was opaque", few, {black, clear}, false},
		{"many colours, the same", many, many, true},
		{"many colours, in another order", many, {many[1], many[0]},
		    true},
		{"16 bits where 8 sufficed", many, {many[0], deep}, false},
		{"alpha where many were opaque", many, {many[0], clear}, false},
	};
	struct imagetraits first, again;
	bytes indices(300);

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		bytes f = rowof(c.first), r = rowof(c.again);
		starttraits(&first);
		scanrow(&first, f.data(), (uint32_t)c.first.size(),
		    indices.data());
		starttraits(&again);
		scanrow(&again, r.data(), (uint32_t)c.again.size(),
		    indices.data());
		EXPECT_EQ(stillfits(&first, &again), c.fits);
	}
}
