#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/common.h"
#include "jpeg/jpegfail.h"
#include "tests/jpegutil.h"
#include "tests/testutil.h"

/* The datastream up to the entropy-coded data, and that fraction of it. */
static std::string
cutentropy(const std::string &jpeg, size_t numerator, size_t denominator)
{
	size_t sos = jpegsegment(jpeg, 0xda);
	size_t start = sos + 2 + ((unsigned char)jpeg[sos + 2] << 8 |
	    (unsigned char)jpeg[sos + 3]);

	return jpeg.substr(0, start + (jpeg.size() - 2 - start) * numerator /
	    denominator);
}

/* The datastream cut extra bytes into its first segment with this marker. */
static std::string
cutsegment(const std::string &jpeg, unsigned char code, size_t extra)
{
	return jpeg.substr(0, jpegsegment(jpeg, code) + extra);
}

static uint8_t
blocks(uint32_t x, uint32_t y, int)
{
	return (x / 8 + y / 8) % 2 != 0 ? 255 : 0;
}

static std::string
halfthedata(const std::string &jpeg)
{
	return cutentropy(jpeg, 1, 2);
}

static std::string
nodata(const std::string &jpeg)
{
	return cutentropy(jpeg, 0, 1);
}

static std::string
trailing(const std::string &jpeg)
{
	return jpeg + "trailing";
}

/* Garbles a few bytes two thirds into the datastream. */
static std::string
garbled(const std::string &jpeg)
{
	std::string s = jpeg;

	for (size_t i = s.size() * 2 / 3, end = i + 6; i < end; i++)
		s[i] = (char)(s[i] ^ 0x5a);
	return s;
}

struct decodecase {
	const char *name;
	jpegsettings settings;
	uint8_t (*source)(uint32_t, uint32_t, int);
	std::string (*damage)(const std::string &);	/* or null */
	bool warns;	/* the library reports damage and decodes on */
};

TEST(jpg2kv, GivesTheLibrarysRgbWidened)
{
	const jpegsettings sequential = {40, 24, JCS_YCbCr, 80, 2, 2, false};
	const jpegsettings progressive = {40, 24, JCS_YCbCr, 80, 2, 2, true};
	const decodecase cases[] = {
		{"colour 4:2:0", {19, 13, JCS_YCbCr, 90, 2, 2, false},
		    patternsample, nullptr, false},
		{"colour 4:4:4", {19, 13, JCS_YCbCr, 90, 1, 1, false},
		    patternsample, nullptr, false},
		{"colour 4:2:2", {16, 8, JCS_YCbCr, 50, 2, 1, false},
		    patternsample, nullptr, false},
		{"stored as RGB", {9, 7, JCS_RGB, 90, 1, 1, false},
		    patternsample, nullptr, false},
		{"greyscale", {17, 11, JCS_GRAYSCALE, 75, 1, 1, false},
		    patternsample, nullptr, false},
		{"progressive colour", {23, 17, JCS_YCbCr, 85, 2, 2, true},
		    patternsample, nullptr, false},
		{"progressive greyscale", {8, 8, JCS_GRAYSCALE, 85, 1, 1, true},
		    patternsample, nullptr, false},
		{"1 x 1 colour", {1, 1, JCS_YCbCr, 90, 2, 2, false},
		    patternsample, nullptr, false},
		{"1 x 1 greyscale", {1, 1, JCS_GRAYSCALE, 90, 1, 1, false},
		    patternsample, nullptr, false},
		{"black and white blocks", {32, 16, JCS_YCbCr, 100, 1, 1, false},
		    blocks, nullptr, false},
		{"wider than a stdio buffer", {700, 3, JCS_YCbCr, 75, 2, 2,
		    false}, patternsample, nullptr, false},
		{"trailing bytes", sequential, patternsample, trailing, false},
		{"cut after the scan header", sequential, patternsample, nodata,
		    true},
		{"cut inside progressive data", progressive, patternsample,
		    halfthedata, true},
		{"garbled image data", sequential, patternsample, garbled, true},
	};

	for (const decodecase &c : cases) {
		SCOPED_TRACE(c.name);
		std::string jpeg = jpegimage(c.settings, c.source);
		if (c.damage != nullptr)
			jpeg = c.damage(jpeg);
		const jpegdecoded library = jpegdecode(jpeg);
		ASSERT_EQ(library.error, "");
		ASSERT_EQ(library.warnings != "", c.warns);
		const uint32_t width = c.settings.width;
		const uint32_t height = c.settings.height;
		ASSERT_EQ(library.rgb.size(), (size_t)width * height * 3);

		runresult r = run(JPG2KV, {"jpg2kv"}, jpeg);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, library.warnings);
		ASSERT_EQ(r.out.size(), 16 + (size_t)width * height * 8);
		EXPECT_EQ(r.out.substr(0, 16), kvheader(width, height));
		EXPECT_EQ(r.out, widened(library));

		/* What holds of every image, whatever the library decoded. */
		size_t opaque = 0, doubled = 0, equal = 0;
		for (size_t p = 16; p < r.out.size(); p += 8) {
			const std::string px = r.out.substr(p, 8);
			opaque += px.substr(6) == "\xff\xff";
			for (size_t s = 0; s < 8; s += 2)
				doubled += px[s] == px[s + 1];
			equal += px.substr(0, 2) == px.substr(2, 2) &&
			    px.substr(2, 2) == px.substr(4, 2);
		}
		const size_t pixels = (size_t)width * height;
		EXPECT_EQ(opaque, pixels);
		EXPECT_EQ(doubled, pixels * 4);
		if (c.settings.space == JCS_GRAYSCALE) {
			EXPECT_EQ(equal, pixels);
		}
	}
}

TEST(jpg2kv, OneColourPixelIsTwentyFourBytes)
{
	const std::string jpeg = jpegimage({1, 1, JCS_YCbCr, 95, 1, 1, false},
	    [](uint32_t, uint32_t, int c) { return (uint8_t)(40 + c * 90); });
	const jpegdecoded library = jpegdecode(jpeg);
	ASSERT_EQ(library.rgb.size(), 3u);
	const std::string r = library.rgb.substr(0, 1);
	const std::string g = library.rgb.substr(1, 1);
	const std::string b = library.rgb.substr(2, 1);
	/* Distinct samples, so that a swap of channels shows. */
	ASSERT_NE(r, g);
	ASSERT_NE(g, b);

	runresult result = run(JPG2KV, {"jpg2kv"}, jpeg);
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(result.out, std::string("kelvorin\0\0\0\1\0\0\0\1", 16) +
	    r + r + g + g + b + b + "\xff\xff");
}

/*
 * What djpeg -pnm makes of a datastream, as kelvorin: its P6 rows widened,
 * and what it wrote to standard error.
 */
static runresult
djpeg(const std::string &jpeg)
{
#ifdef DJPEG
	runresult r = run(DJPEG, {"djpeg", "-pnm"}, jpeg);
	unsigned width, height, maxval;
	int header = 0;

	/* 2: decoded, with warnings. */
	check(r.status == 0 || r.status == 2, "djpeg");
	check(sscanf(r.out.c_str(), "P6 %u %u %u%n", &width, &height, &maxval,
	    &header) == 3 && maxval == 255, "djpeg: not a P6 image");
	/* One white-space byte ends the header. */
	std::string kv = kvheader(width, height);
	for (size_t i = header + 1; i + 3 <= r.out.size(); i += 3) {
		for (size_t c = 0; c < 3; c++)
			kv += std::string(2, r.out[i + c]);
		kv += "\xff\xff";
	}
	check(kv.size() == 16 + (size_t)width * height * 8, "djpeg: short");
	r.out = kv;
	return r;
#else
	(void)jpeg;
	return {};
#endif
}

/* A flat 8 x 8 block for every C and K, with M and Y running across them. */
static uint8_t
everypair(uint32_t x, uint32_t y, int c)
{
	const uint32_t across = x / 8, down = y / 8;

	switch (c) {
	case 0:
		return (uint8_t)across;
	case 1:
		return (uint8_t)(255 - across);
	case 2:
		return (uint8_t)(across + down * 7);
	default:
		return (uint8_t)down;
	}
}

/* The datastream with its Adobe marker's transform byte set to value. */
static std::string
adobetransform(const std::string &jpeg, unsigned char value)
{
	std::string s = jpeg;
	size_t at = jpegsegment(jpeg, 0xee);

	check(at != std::string::npos && jpeg.compare(at + 4, 5, "Adobe") == 0,
	    "no Adobe marker");
	s[at + 15] = (char)value;
	return s;
}

/*
 * CMYK and YCCK, which libjpeg turns into nothing but CMYK, come out as
 * djpeg -pnm writes them. The first case decodes to every pair of a
 * sample and K, each exactly (flat blocks at quality 100), so that the
 * formula is held to djpeg's everywhere it is used.
 */
TEST(jpg2kv, FourComponentsAsDjpegWritesThem)
{
#ifndef DJPEG
	GTEST_SKIP() << "djpeg is not installed";
#endif
	jpegsettings noadobe = {19, 13, JCS_CMYK, 90, 1, 1, false};
	jpegsettings progressivenoadobe = {19, 13, JCS_CMYK, 90, 2, 2, true};
	jpegsettings yccknoadobe = {16, 16, JCS_YCCK, 90, 1, 1, false};
	jpegsettings arithmetic = {24, 9, JCS_YCCK, 80, 1, 1, true, true};
	noadobe.adobe = progressivenoadobe.adobe = yccknoadobe.adobe = false;
	const std::string every = jpegimage({2048, 2048, JCS_CMYK, 100, 1, 1,
	    false}, everypair);
	const std::string ycck = jpegimage({19, 13, JCS_YCCK, 90, 2, 2,
	    false});
	const decodecase cases[] = {
		{"CMYK, every pair", {}, nullptr, nullptr, false},
		{"CMYK", {40, 24, JCS_CMYK, 85, 1, 1, false}, patternsample,
		    nullptr, false},
		{"CMYK, no Adobe marker", noadobe, patternsample, nullptr,
		    false},
		{"CMYK, progressive", {23, 17, JCS_CMYK, 85, 1, 1, true},
		    patternsample, nullptr, false},
		{"CMYK, progressive, no Adobe marker", progressivenoadobe,
		    patternsample, nullptr, false},
		{"YCCK, 4:2:0", {19, 13, JCS_YCCK, 90, 2, 2, false},
		    patternsample, nullptr, false},
		{"YCCK, progressive", {23, 17, JCS_YCCK, 85, 1, 1, true},
		    patternsample, nullptr, false},
		/* Taken for CMYK by both, as nothing says otherwise. */
		{"YCCK, no Adobe marker", yccknoadobe, patternsample, nullptr,
		    false},
		{"YCCK, arithmetic progressive", arithmetic, patternsample,
		    nullptr, false},
		{"1 x 1 CMYK", {1, 1, JCS_CMYK, 90, 1, 1, false},
		    patternsample, nullptr, false},
		{"CMYK, cut inside the data", {40, 24, JCS_CMYK, 85, 1, 1,
		    false}, patternsample, halfthedata, true},
		{"YCCK, garbled data", {40, 24, JCS_YCCK, 85, 2, 2, false},
		    patternsample, garbled, false},
		/* libjpeg warns of a transform it does not know: YCCK then. */
		{"an unknown Adobe transform", {}, nullptr, nullptr, true},
	};

	for (const decodecase &c : cases) {
		SCOPED_TRACE(c.name);
		std::string jpeg;
		if (c.source != nullptr)
			jpeg = jpegimage(c.settings, c.source);
		else
			jpeg = c.warns ? adobetransform(ycck, 1) : every;
		if (c.damage != nullptr)
			jpeg = c.damage(jpeg);
		const jpegdecoded library = jpegdecode(jpeg, JCS_CMYK);
		ASSERT_EQ(library.error, "");
		ASSERT_EQ(library.warnings != "", c.warns);
		const runresult reference = djpeg(jpeg);
		ASSERT_EQ(reference.err, library.warnings);

		runresult r = run(JPG2KV, {"jpg2kv"}, jpeg);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, library.warnings);
		ASSERT_EQ(r.out.substr(0, 16), kvheader(library.width,
		    library.height));
		/* EXPECT_EQ would print megabytes; the first pixel that differs. */
		size_t at = std::mismatch(r.out.begin(), r.out.end(),
		    reference.out.begin(), reference.out.end()).first -
		    r.out.begin();
		EXPECT_EQ(at, reference.out.size()) << "pixel " << (at - 16) / 8;
		EXPECT_EQ(r.out.size(), reference.out.size());
	}

	/* The first case decodes to every pair that the formula takes. */
	const std::string cmyk = jpegdecode(every, JCS_CMYK).rgb;
	std::vector<bool> seen(3 * 65536);
	for (size_t i = 0; i + 4 <= cmyk.size(); i += 4)
		for (size_t c = 0; c < 3; c++)
			seen[c * 65536 + (unsigned char)cmyk[i + c] * 256 +
			    (unsigned char)cmyk[i + 3]] = true;
	EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

struct refusecase {
	const char *name;
	std::vector<std::string> args;
	std::string input;
	outmode mode;
	std::string out;
	std::string err;
	int status;
	bool readsnothing;
	bool libjpeg;	/* ends in a "libjpeg: " line */
};

/* The diagnostics of a run whose input libjpeg refuses, and its warnings. */
static std::string
refusal(const std::string &name, const std::string &jpeg)
{
	const jpegdecoded library = jpegdecode(jpeg);

	return library.warnings + name + ": libjpeg: " + library.error + "\n";
}

TEST(jpg2kv, Refuses)
{
	const jpegsettings settings = {40, 24, JCS_YCbCr, 80, 2, 2, false};
	const std::string jpeg = jpegimage(settings);
	const std::string small = jpegimage({8, 8, JCS_YCbCr, 75, 2, 2, false});
	/* More than a block of output, in rows that the block gathers. */
	const std::string big = jpegimage({300, KVBLOCKSIZE / 2400 + 1,
	    JCS_YCbCr, 75, 2, 2, false});
	const std::string nospace = jpegimage({8, 8, JCS_UNKNOWN, 90, 1, 1,
	    false});
	const std::string notjpeg = kvimage(2, 2, patternpixel);
	const std::string noimage = "\xff\xd8\xff\xd9";
	const std::string soi = jpeg.substr(0, 2);
	const std::string dqt = cutsegment(jpeg, 0xdb, 30);
	const std::string sof = cutsegment(jpeg, 0xc0, 9);
	const std::string dht = cutsegment(jpeg, 0xc4, 12);
	const std::string sos = cutsegment(jpeg, 0xda, 6);
	const std::string cut = cutentropy(jpeg, 1, 2);
	const jpegdecoded cutdecoded = jpegdecode(cut);
	const std::string usage = "usage: jpg2kv [-a] [-c]\n";

	/* The cut image is damaged, not refused, and keeps its size. */
	ASSERT_EQ(cutdecoded.error, "");
	ASSERT_NE(cutdecoded.warnings, "");
	ASSERT_EQ(cutdecoded.width, settings.width);
	ASSERT_EQ(cutdecoded.height, settings.height);

	const refusecase cases[] = {
		{"an argument", {"jpg2kv", "x"}, jpeg, OUTPIPE, "", usage, 1,
		    true, false},
		{"a dash", {"jpg2kv", "-"}, jpeg, OUTPIPE, "", usage, 1, true,
		    false},
		{"an operand after a double dash", {"jpg2kv", "--", "-a"}, jpeg,
		    OUTPIPE, "", usage, 1, true, false},
		{"an operand after -a", {"jpg2kv", "-a", "x"}, jpeg, OUTPIPE,
		    "", usage, 1, true, false},
		{"another letter", {"jpg2kv", "-x"}, jpeg, OUTPIPE, "", usage,
		    1, true, false},
		{"another letter after a", {"jpg2kv", "-ax"}, jpeg, OUTPIPE, "",
		    usage, 1, true, false},
		{"another letter after a and c", {"jpg2kv", "-acx"}, jpeg,
		    OUTPIPE, "", usage, 1, true, false},
		{"a dash among the letters", {"jpg2kv", "--a"}, jpeg, OUTPIPE,
		    "", usage, 1, true, false},
		{"an empty argument", {"jpg2kv", ""}, jpeg, OUTPIPE, "", usage,
		    1, true, false},
		{"called by path", {"/some/where/jpg2kv", "a", "b"}, jpeg,
		    OUTPIPE, "", "usage: /some/where/jpg2kv [-a] [-c]\n", 1, true,
		    false},
		{"empty input", {"jpg2kv"}, "", OUTPIPE, "",
		    refusal("jpg2kv", ""), 1, false, true},
		{"not a JPEG", {"jpg2kv"}, notjpeg, OUTPIPE, "",
		    refusal("jpg2kv", notjpeg), 1, false, true},
		{"prefix from argv[0]", {"./bin/j"}, notjpeg, OUTPIPE, "",
		    refusal("./bin/j", notjpeg), 1, false, true},
		{"no image", {"jpg2kv"}, noimage, OUTPIPE, "",
		    refusal("jpg2kv", noimage), 1, false, true},
		{"two components, no colour space", {"jpg2kv"}, nospace,
		    OUTPIPE, "", refusal("jpg2kv", nospace), 1, false, true},
		{"cut after the start of image", {"jpg2kv"}, soi, OUTPIPE, "",
		    refusal("jpg2kv", soi), 1, false, true},
		{"cut inside a quantisation table", {"jpg2kv"}, dqt, OUTPIPE, "",
		    refusal("jpg2kv", dqt), 1, false, true},
		{"cut inside the frame header", {"jpg2kv"}, sof, OUTPIPE, "",
		    refusal("jpg2kv", sof), 1, false, true},
		{"cut inside a Huffman table", {"jpg2kv"}, dht, OUTPIPE, "",
		    refusal("jpg2kv", dht), 1, false, true},
		{"cut inside the scan header", {"jpg2kv"}, sos, OUTPIPE, "",
		    refusal("jpg2kv", sos), 1, false, true},
		{"cut inside the image data", {"jpg2kv"}, cut, OUTPIPE,
		    widened(cutdecoded), cutdecoded.warnings, 0, false, false},
		{"full, small", {"jpg2kv"}, small, OUTFULL, "",
		    "jpg2kv: ferror '<stdout>': No space left on device\n", 1,
		    false, false},
		{"full, large", {"jpg2kv"}, big, OUTFULL, "",
		    "jpg2kv: fwrite: No space left on device\n", 1, false, false},
		{"closed", {"jpg2kv"}, small, OUTCLOSED, "",
		    "jpg2kv: ferror '<stdout>': Bad file descriptor\n", 1, false,
		    false},
		{"closed, large", {"jpg2kv"}, big, OUTCLOSED, "",
		    "jpg2kv: fwrite: Bad file descriptor\n", 1, false, false},
	};

	for (const refusecase &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = run(JPG2KV, c.args, c.input, c.mode);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.out, c.out);
		if (c.readsnothing) {
			EXPECT_EQ(r.consumed, 0);
		}

		/* However libjpeg words it: one line of ours, the last. */
		const std::string prefix = c.args[0] + ": libjpeg: ";
		size_t ours = 0, last = 0;
		for (size_t at = 0; at < r.err.size();
		    at = r.err.find('\n', at) + 1) {
			last = at;
			ours += r.err.compare(at, prefix.size(), prefix) == 0;
		}
		EXPECT_EQ(ours, c.libjpeg ? 1u : 0u);
		if (c.libjpeg) {
			EXPECT_EQ(r.err.compare(last, prefix.size(), prefix), 0);
			EXPECT_GT(r.err.size() - last, prefix.size() + 1);
		}
	}
}

/*
 * The image with one of its restart markers turned into the reserved
 * marker 0x05, as damage would: libjpeg recovers by scanning on to the
 * next marker. The one chosen is the last whose next two bytes, taken for
 * a segment's length, would reach past the image's EOI.
 */
static std::string
lostrestart(const std::string &jpeg)
{
	std::string s = jpeg;

	for (size_t at = s.size() - 4; at > 0; at--) {
		unsigned char code = s[at + 1];
		size_t length = (unsigned char)s[at + 2] << 8 |
		    (unsigned char)s[at + 3];

		if ((unsigned char)s[at] == 0xff && code >= JPEG_RST0 &&
		    code <= JPEG_RST0 + 7 && at + 2 + length > s.size()) {
			s[at + 1] = 0x05;
			return s;
		}
	}
	return "";
}

struct sequencecase {
	const char *name;
	std::vector<std::string> images;
	std::string after;	/* what follows the last image; no run reads it */
};

TEST(jpg2kv, ReadsOneImageOfMany)
{
	const jpegsettings baseline = {40, 24, JCS_YCbCr, 80, 2, 2, false};
	const jpegsettings progressive = {23, 17, JCS_YCbCr, 85, 2, 2, true};
	jpegsettings arithmetic = baseline, arithprogressive = progressive;
	jpegsettings restarts = {48, 32, JCS_YCbCr, 90, 2, 2, false};
	arithmetic.arithmetic = arithprogressive.arithmetic = true;
	restarts.restartinterval = 1;
	const std::string b = jpegimage(baseline);
	const std::string p = jpegimage(progressive);
	const std::string r = jpegimage(restarts);
	const std::string grey = jpegimage({17, 11, JCS_GRAYSCALE, 75, 1, 1,
	    false});
	const std::string small = jpegimage({8, 8, JCS_YCbCr, 75, 2, 2, false},
	    blocks);
	/* More compressed data than the stream layer reads at a time. */
	const std::string large = jpegimage({512, 96, JCS_YCbCr, 98, 1, 1,
	    false});
	const std::string lost = lostrestart(r);
	ASSERT_GT(large.size(), KVBLOCKSIZE);
	ASSERT_NE(lost, "");
	/* Damaged, and recovered from. */
	ASSERT_NE(jpegdecode(lost).warnings, "");

	const sequencecase cases[] = {
		{"baseline, progressive", {b, p}, "trailing"},
		{"arithmetic", {jpegimage(arithmetic), jpegimage(arithprogressive),
		    b}, "trailing"},
		{"restart markers", {r, grey, r}, "trailing"},
		{"a thumbnail with its EOI in APP1", {jpegwiththumbnail(b, small),
		    jpegwiththumbnail(p, grey)}, "trailing"},
		{"fill bytes before markers", {jpegwithfill(r), jpegwithfill(p)},
		    "\xff\xff\xff"},
		{"greyscale", {grey, b, grey}, "trailing"},
		{"a whole image, then one cut short", {b, cutentropy(r, 1, 2)},
		    ""},
		{"a large image, then a small one", {large, small}, "trailing"},
		{"a lost restart marker, then another image", {lost, small},
		    "trailing"},
	};

	for (const sequencecase &c : cases) {
		SCOPED_TRACE(c.name);
		std::string input;
		std::vector<invocation> programs;
		std::vector<jpegdecoded> alone;
		std::vector<off_t> ends;
		for (const std::string &image : c.images) {
			alone.push_back(jpegdecode(image));
			ASSERT_EQ(alone.back().error, "");
			input += image;
			ends.push_back(input.size());
			programs.push_back({JPG2KV, {"jpg2kv"}, OUTPIPE});
		}
		input += c.after;

		for (inmode mode : {INFILE, INPIPE, INTRICKLE, INSOCKET}) {
			SCOPED_TRACE(mode == INFILE ? "file" : mode == INPIPE ?
			    "pipe" : mode == INTRICKLE ? "trickle" : "socket");
			std::vector<runresult> r = runseries(programs, input, mode);
			for (size_t i = 0; i < r.size(); i++) {
				SCOPED_TRACE(testing::Message() << "image " << i);
				EXPECT_EQ(r[i].signal, 0);
				EXPECT_EQ(r[i].status, 0);
				EXPECT_EQ(r[i].err, alone[i].warnings);
				EXPECT_EQ(r[i].out, widened(alone[i]));
				if (mode == INFILE || i + 1 == r.size()) {
					EXPECT_EQ(r[i].consumed, ends[i]);
				}
			}
		}
	}
}

/*
 * Once the last image has been taken, nothing of it is left: the next run
 * finds the input empty, however the input comes, and says so as libjpeg
 * does. A loop over the images of a stream ends on that.
 */
TEST(jpg2kv, AfterTheLastImageTheInputIsEmpty)
{
	const std::string jpeg = jpegimage({40, 24, JCS_YCbCr, 80, 2, 2,
	    false});
	const jpegdecoded alone = jpegdecode(jpeg);
	const std::vector<invocation> programs = {
		{JPG2KV, {"jpg2kv"}, OUTPIPE}, {JPG2KV, {"jpg2kv"}, OUTPIPE}};

	ASSERT_EQ(alone.error, "");
	for (inmode mode : {INFILE, INPIPE, INTRICKLE, INSOCKET}) {
		SCOPED_TRACE(mode);
		std::vector<runresult> r = runseries(programs, jpeg, mode);
		EXPECT_EQ(r[0].status, 0);
		EXPECT_EQ(r[0].err, "");
		EXPECT_EQ(r[0].out, widened(alone));
		EXPECT_EQ(r[1].status, 1);
		EXPECT_EQ(r[1].err, "jpg2kv: libjpeg: " +
		    jpegmessage(JERR_INPUT_EMPTY) + "\n");
		EXPECT_EQ(r[1].out, "");
	}
}

/* The line that refuses a multi-scan image past its budget of decoding. */
static std::string
toomuch(unsigned long long decodes)
{
	return "jpg2kv: image needs more than " + std::to_string(decodes) +
	    " block decodes; set JPEGMEM to allow more\n";
}

/*
 * How far libjpeg has read when it counts scan n, from 1: to the end of the
 * scan's header. npos where the datastream has fewer scans.
 */
static size_t
afterscanheader(const std::string &jpeg, int n)
{
	size_t at = 2, length;
	int seen = 0;
	unsigned char code;

	while (at + 4 <= jpeg.size()) {
		code = jpeg[at + 1];
		/* Entropy-coded data, fill, stuffed zeros, RSTn: no length. */
		if ((unsigned char)jpeg[at] != 0xff || code == 0xff ||
		    code == 0 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7)) {
			at += (unsigned char)jpeg[at] == 0xff && code != 0xff ? 2 :
			    1;
			continue;
		}
		if (code == JPEG_EOI)
			break;
		length = (unsigned char)jpeg[at + 2] << 8 |
		    (unsigned char)jpeg[at + 3];
		if (code == 0xda && ++seen == n)
			return at + 2 + length;
		at += 2 + length;
	}
	return std::string::npos;
}

/*
 * The line that refuses the datastream at its first scan n whose work,
 * work(n) blocks for the scans up to it, passes the floor and perbyte for
 * every byte read by then (DECODESPERBYTE, or for arithmetic coding that
 * times ARITHWEIGHT / ARITHBYTE); "" for none.
 */
static int
refusedscan(const std::string &jpeg, unsigned long long floor,
    const std::function<unsigned long long(int)> &work,
    unsigned long long *most, unsigned long long perbyte = DECODESPERBYTE)
{
	size_t read;

	for (int n = 1; (read = afterscanheader(jpeg, n)) != std::string::npos;
	    n++) {
		*most = floor + read * perbyte;
		if (work(n) > *most)
			return n;
	}
	return 0;
}

static std::string
refusal(const std::string &jpeg, unsigned long long floor,
    const std::function<unsigned long long(int)> &work)
{
	unsigned long long most;

	return refusedscan(jpeg, floor, work, &most) > 0 ? toomuch(most) : "";
}

static std::string
needsmore(long bytes)
{
	return "jpg2kv: image needs more than " + std::to_string(bytes) +
	    " bytes of memory; set JPEGMEM to allow more\n";
}

/* JPEGMEM set to value for the run, or taken away where value is null. */
static std::vector<std::string>
jpegmem(const char *value)
{
	return {value != nullptr ? std::string("JPEGMEM=") + value : "JPEGMEM"};
}

struct boundedcase {
	const char *name;
	std::string input;
	const char *jpegmem;	/* its value, or null: not set */
	std::string image;	/* the datastream that it must decode as */
};

static void
checkbounded(const boundedcase *cases, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		const boundedcase &c = cases[i];
		SCOPED_TRACE(c.name);
		const jpegdecoded library = jpegdecode(c.image);
		ASSERT_EQ(library.error, "");
		ASSERT_EQ(library.warnings, "");
		ASSERT_EQ(jpegdecode(c.input).rgb, library.rgb);

		runresult r = runseries({{JPG2KV, {"jpg2kv"}, OUTPIPE,
		    jpegmem(c.jpegmem)}}, c.input, INFILE)[0];
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, widened(library));
	}
}

struct costlycase {
	const char *name;
	std::string input;
	const char *jpegmem;	/* its value, or null: not set */
	std::string err;	/* all of standard error */
};

/*
 * Each run fails at once, before libjpeg has allocated the whole-image
 * buffers or decoded the scan past the limit, so its memory stays small.
 */
static void
checkcheapfailures(const costlycase *cases, size_t count)
{
	const long boundkb = 256 * 1024;

	for (size_t i = 0; i < count; i++) {
		const costlycase &c = cases[i];
		SCOPED_TRACE(c.name);
		runresult r = runseries({{JPG2KV, {"jpg2kv"}, OUTPIPE,
		    jpegmem(c.jpegmem)}}, c.input, INFILE)[0];
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.out, "");
		EXPECT_LE(r.maxrss, boundkb);
	}
}

TEST(jpg2kv, RefusesCostlyImagesCheaply)
{
	const std::string small = jpegimage({64, 64, JCS_YCbCr, 80, 2, 2,
	    true});
	const std::string ordinary = jpegimage({256, 256, JCS_YCbCr, 80, 2, 2,
	    true});
	jpegsettings repeatable = {64, 64, JCS_YCbCr, 80, 2, 2, true};
	repeatable.spectral = true;
	const std::string scans = jpegimage(repeatable);
	const std::string toomany = "jpg2kv: image has more than 500 scans\n";
	jpegsettings full = repeatable;
	full.hsampling = full.vsampling = 1;
	const std::string empty = jpegwithscans(jpegclaiming(jpegimage(full),
	    5120, 5120), 200);
	/*
	 * Past 4 GiB, the coefficient buffers of the larger claim do not fit
	 * a 32-bit size_t: libjpeg refuses them as memory it cannot have
	 * (its case 11) before it compares them with the bound.
	 */
	const std::string pastsizet = sizeof(size_t) < 8 ?
	    "jpg2kv: libjpeg: " + jpegmessage(JERR_OUT_OF_MEMORY, 11) + "\n" :
	    needsmore(1L << 30);

	/* What the old cost came from: a huge claim, decoded all the same. */
	ASSERT_EQ(jpegdecode(halfthedata(small)).error, "");
	ASSERT_EQ(jpegdecode(jpegwithscans(scans, 501)).warnings, "");

	const costlycase cases[] = {
		{"claims 20000 x 20000, cut short",
		    halfthedata(jpegclaiming(small, 20000, 20000)), nullptr,
		    needsmore(1L << 30)},
		{"claims 65500 x 65500, cut short",
		    halfthedata(jpegclaiming(small, 65500, 65500)), nullptr,
		    pastsizet},
		{"501 scans", jpegwithscans(scans, 501), nullptr, toomany},
		{"2000 scans", jpegwithscans(scans, 2000), nullptr, toomany},
		{"2000 scans, JPEGMEM large", jpegwithscans(scans, 2000),
		    "100000", toomany},
		{"an ordinary progressive image, JPEGMEM small", ordinary, "100",
		    needsmore(100000)},
		{"JPEGMEM in millions", halfthedata(jpegclaiming(small, 20000,
		    20000)), "1000m", needsmore(1000000000)},
		/*
		 * Each scan past the image's few bytes still goes over the
		 * 409600 blocks of its component: 500 of them took 2 s. Its
		 * 1228800 blocks count 16 each to clear, then 1 in the first
		 * scan, of all three components.
		 */
		{"empty scans over 5120 x 5120", empty, nullptr,
		    jpegmessage(JWRN_HIT_MARKER) + "\n" + refusal(empty, 1 << 26,
		    [](int n) { return 17 * 1228800ULL + (n - 1) * 409600ULL; })},
	};
	checkcheapfailures(cases, sizeof cases / sizeof cases[0]);
}

/*
 * libjpeg clears each row of the whole-image buffers as the first scan
 * reaches it: for 18800 x 18800 at 4:2:0, 1 GB, which took the system 0.4
 * s to provide before the budget could refuse the empty scans after it.
 * Clearing counts in the budget, so such a claim is refused before the
 * first scan, its buffers allocated but never touched.
 */
TEST(jpg2kv, RefusesBeforeClearingMoreThanTheBudget)
{
	if (sizeof(void *) < 8)
		GTEST_SKIP() << "buffers of 1 GB need a 64-bit address space";
	jpegsettings repeatable = {64, 64, JCS_YCbCr, 80, 2, 2, true};
	repeatable.spectral = true;
	const std::string claim = jpegwithscans(jpegclaiming(
	    jpegimage(repeatable), 18800, 18800), 500);
	long boundkb = 64 * 1024;
#ifdef SANITIZED
	/* The sanitizer fills the shadow of the block it grants, 1 in 8. */
	boundkb += 1100000000L / 8 / 1024;
#endif

	runresult r = run(JPG2KV, {"jpg2kv"}, claim);
	EXPECT_EQ(r.status, 1);
	/* 16 for each of its 8283750 blocks, and 1 in the first scan. */
	EXPECT_EQ(r.err, refusal(claim, 1 << 26, [](int n) {
		return n == 1 ? 17 * 8283750ULL : ~0ULL; }));
	EXPECT_EQ(r.out, "");
	EXPECT_LE(r.maxrss, boundkb);
}

/* A flat picture: its scans past the first hold next to no data. */
static uint8_t
flatsample(uint32_t, uint32_t, int c)
{
	return 60 + 50 * c;
}

/*
 * The work of 512 x 512 4:4:4 scans, one spectral band of one component
 * each after the first: the 12288 blocks of the image count 16 each for
 * clearing their buffers, then 12288 in the DC scan of all three, 4096 in
 * each after it. Arithmetic coding counts each block of a scan 64 times;
 * each restart interval (of 256 MCUs here, 16 a scan) 4 more, though its
 * marker's 2 bytes already add more than that. JPEGMEM sets
 * the floor to its bytes over 16, but never below 48 passes over the
 * image's own blocks (589824 here), and every byte read up to a scan's
 * header adds DECODESPERBYTE. And libjpeg's own progression of a 1024 x
 * 1024 greyscale image: 16384 blocks, 262144 to clear, then 16384 in each
 * of 6 scans, of which the 2 that refine AC coefficients 1 to 63 count each
 * block 1 + 11, 720896 in all. 2400 kB, which holds its buffers, gives a
 * floor of only 150000, but the 48 passes, 786432, decode it; its last
 * scan twice more, 393216, is past them and its 6 kB.
 */
TEST(jpg2kv, BoundsTheBlocksThatScansDecode)
{
	jpegsettings huffman = {512, 512, JCS_YCbCr, 80, 1, 1, true};
	huffman.spectral = true;
	jpegsettings arithmetic = huffman, restarts = huffman;
	arithmetic.arithmetic = true;
	restarts.restartinterval = 256;
	const unsigned long long clear = 16 * 12288ULL;
	const struct {
		const char *name;
		std::string image;
		const char *jpegmem;
		unsigned long long floor;
		std::function<unsigned long long(int)> work;
		unsigned long long perbyte = DECODESPERBYTE;
	} kinds[] = {
		{"Huffman", jpegimage(huffman, flatsample), "20000", 1250000,
		    [=](int n) { return clear + 12288 + 4096ULL * (n - 1); }},
		{"arithmetic", jpegimage(arithmetic, flatsample), "200000",
		    12500000, [=](int n) {
			return clear + 64 * (12288 + 4096ULL * (n - 1)); },
		    DECODESPERBYTE * ARITHWEIGHT / ARITHBYTE},
		{"restarts", jpegimage(restarts, flatsample), "10000", 625000,
		    [=](int n) {
			return clear + 12288 + 64 + 4160ULL * (n - 1); }},
		{"Huffman, 48 passes of its own blocks", jpegimage(huffman,
		    flatsample), "2000", 589824, [=](int n) {
			return clear + 12288 + 4096ULL * (n - 1); }},
	};
	const std::string g = jpegimage({1024, 1024, JCS_GRAYSCALE, 80, 1, 1,
	    true}, flatsample);
	const unsigned long long refined[] = {1, 2, 3, 15, 16, 28, 40, 52};
	/* A refinement of bits already refined: libjpeg warns, and goes on. */
	const std::string gagain = jpegmessage(JWRN_BOGUS_PROGRESSION, 0, 1) +
	    "\n";
	unsigned long long most;

	for (const auto &k : kinds) {
		SCOPED_TRACE(k.name);
		const std::string many = jpegwithscans(k.image, MAXSCANS);
		int n = refusedscan(many, k.floor, k.work, &most, k.perbyte);
		/* Well past the scans that the image has of its own. */
		ASSERT_GT(n, 20);
		const costlycase past[] = {
			{"one scan past", jpegwithscans(k.image, n), k.jpegmem,
			    toomuch(most)},
		};
		checkcheapfailures(past, 1);
		const boundedcase within[] = {
			{"the last scan within", jpegwithscans(k.image, n - 1),
			    k.jpegmem, k.image},
			{"JPEGMEM 0: no budget", many, "0", k.image},
		};
		checkbounded(within, 2);
	}

	const auto greywork = [&](int n) {
		return 16 * 16384 + 16384 * refined[n - 1];
	};
	ASSERT_EQ(refusedscan(jpegwithscans(g, 8), 786432, greywork, &most), 8);
	const costlycase past[] = {
		{"refinements, the last scan twice again past",
		    jpegwithscans(g, 8), "2400", gagain + toomuch(most)},
	};
	checkcheapfailures(past, 1);
	const boundedcase within[] = {
		{"refinements, within 48 passes of its own blocks", g, "2400",
		    g},
	};
	checkbounded(within, 1);
}

/*
 * The datastream with its first scan's successive approximation set to
 * Al 14, which libjpeg refuses as it starts on that scan: after it has
 * set up the whole-image buffers, but before it has touched them.
 */
static std::string
badfirstscan(const std::string &jpeg)
{
	std::string s = jpeg;
	size_t sos = jpegsegment(jpeg, 0xda);
	size_t length = (unsigned char)s[sos + 2] << 8 |
	    (unsigned char)s[sos + 3];

	s[sos + 2 + length - 1] = 0x0e;
	return s;
}

/*
 * Where the default bound lies: claims a little within and a little past
 * 1 GiB of coefficients, at 2, 6 and 3 bytes a pixel, and what JPEGMEM
 * makes of the one past. A claim within gets as far as the first scan.
 */
TEST(jpg2kv, BoundsWholeImageBuffersAtOneGibibyte)
{
	if (sizeof(void *) < 8)
		GTEST_SKIP() << "buffers of 1 GB need a 64-bit address space";

	const jpegsettings colour = {64, 64, JCS_YCbCr, 80, 2, 2, true};
	const jpegsettings full = {64, 64, JCS_YCbCr, 80, 1, 1, true};
	const jpegsettings grey = {64, 64, JCS_GRAYSCALE, 80, 1, 1, true};
	const std::string start = "jpg2kv: libjpeg: " +
	    jpegdecode(badfirstscan(jpegimage(colour))).error + "\n";
	const auto claim = [](const jpegsettings &s, uint16_t side) {
		return badfirstscan(jpegclaiming(jpegimage(s), side, side));
	};

	ASSERT_EQ(start, "jpg2kv: libjpeg: " +
	    jpegdecode(badfirstscan(jpegimage(grey))).error + "\n");
	const costlycase cases[] = {
		{"4:2:0, 18800 x 18800", claim(colour, 18800), nullptr, start},
		{"4:2:0, 19000 x 19000", claim(colour, 19000), nullptr,
		    needsmore(1L << 30)},
		{"4:4:4, 13300 x 13300", claim(full, 13300), nullptr, start},
		{"4:4:4, 13500 x 13500", claim(full, 13500), nullptr,
		    needsmore(1L << 30)},
		{"greyscale, 23000 x 23000", claim(grey, 23000), nullptr,
		    start},
		{"greyscale, 23300 x 23300", claim(grey, 23300), nullptr,
		    needsmore(1L << 30)},
		{"4:2:0, 19000 x 19000, JPEGMEM above it", claim(colour, 19000),
		    "1100m", start},
		{"4:2:0, 19000 x 19000, JPEGMEM below it", claim(colour, 19000),
		    "1000000", needsmore(1000000000)},
		{"4:2:0, 19000 x 19000, JPEGMEM 0: no bound",
		    claim(colour, 19000), "0", start},
	};
	checkcheapfailures(cases, sizeof cases / sizeof cases[0]);
}


TEST(jpg2kv, DecodesWithinTheBounds)
{
	jpegsettings repeatable = {64, 64, JCS_YCbCr, 80, 2, 2, true};
	repeatable.spectral = true;
	const std::string scans = jpegimage(repeatable);
	const std::string ordinary = jpegimage({256, 256, JCS_YCbCr, 80, 2, 2,
	    true});
	const std::string baseline = jpegimage({256, 256, JCS_YCbCr, 80, 2, 2,
	    false});
	const boundedcase cases[] = {
		{"500 scans", jpegwithscans(scans, 500), nullptr, scans},
		{"progressive, JPEGMEM enough", ordinary, "1000", ordinary},
		/* Only multi-scan images need whole-image buffers. */
		{"baseline, JPEGMEM 1", baseline, "1", baseline},
	};

	checkbounded(cases, sizeof cases / sizeof cases[0]);
}

/* The image with an APP1 segment of EXIF that records orientation o. */
static std::string
orientedimage(jpegsettings settings, int o, bool bigendian = false)
{
	settings.markers.push_back({JPEG_APP0 + 1, exifdata(bigendian,
	    {orientationentry((uint16_t)o)})});
	return jpegimage(settings);
}

TEST(jpg2kv, TurnsAsTheExifOrientationSays)
{
	const jpegsettings images[] = {
		{13, 9, JCS_YCbCr, 95, 1, 1, false},
		/* Odd sides, so that no block or chroma sample lines up. */
		{19, 13, JCS_YCbCr, 90, 2, 2, false},
	};
	/* Any of these asks for -a alone; "--" alone asks for nothing. */
	const std::vector<std::string> commands[] = {{"jpg2kv", "-a"},
	    {"jpg2kv", "-aa"}, {"jpg2kv", "-a", "--"}};

	for (const jpegsettings &settings : images) {
		const jpegdecoded stored = jpegdecode(jpegimage(settings));
		ASSERT_EQ(stored.error, "");
		for (bool big : {false, true}) {
			for (int o = 1; o <= 8; o++) {
				SCOPED_TRACE(testing::Message() <<
				    settings.width << " x " << settings.height <<
				    ", " << (big ? "MM" : "II") <<
				    ", orientation " << o);
				const std::string jpeg = orientedimage(settings,
				    o, big);
				const std::string want = widened(turned(stored,
				    o));
				for (const std::vector<std::string> &args :
				    commands) {
					runresult r = run(JPG2KV, args, jpeg);
					EXPECT_EQ(r.status, 0);
					EXPECT_EQ(r.err, "");
					EXPECT_EQ(r.out, want);
				}
				for (const std::vector<std::string> &args :
				    {std::vector<std::string>{"jpg2kv"},
				    {"jpg2kv", "--"}}) {
					runresult r = run(JPG2KV, args, jpeg);
					EXPECT_EQ(r.status, 0);
					EXPECT_EQ(r.out, widened(stored));
				}
			}
		}
	}
}

/*
 * Four components are turned as three are: held and mirrored rows are the
 * djpeg's RGB of the same pixels, however the CMYK reached them.
 */
TEST(jpg2kv, TurnsFourComponentsAsDjpegWritesThem)
{
#ifndef DJPEG
	GTEST_SKIP() << "djpeg is not installed";
#else
	const jpegsettings images[] = {
		{19, 13, JCS_CMYK, 90, 1, 1, false},
		{17, 11, JCS_YCCK, 90, 2, 2, true},
	};

	for (const jpegsettings &settings : images) {
		const runresult reference = djpeg(jpegimage(settings));
		jpegdecoded stored = {settings.width, settings.height, "", "",
		    ""};
		for (size_t i = 16; i < reference.out.size(); i += 8)
			for (size_t c = 0; c < 3; c++)
				stored.rgb += reference.out[i + 2 * c];
		for (int o = 1; o <= 8; o++) {
			SCOPED_TRACE(testing::Message() << settings.width <<
			    " x " << settings.height << ", orientation " << o);
			runresult r = run(JPG2KV, {"jpg2kv", "-a"},
			    orientedimage(settings, o));
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.out, widened(turned(stored, o)));
		}
	}
#endif
}

struct layoutcase {
	const char *name;
	jpegsettings settings;
	int orientation;	/* the one that the image must be turned by */
};

TEST(jpg2kv, FindsTheOrientationWhereverTheExifIs)
{
	const std::string exif6 = exifdata(true, {{0x010f, 2, 4, 0x43616d00},
	    {0x0110, 2, 4, 0x4d6f6400}, orientationentry(6)});
	const std::string exif3 = exifdata(false, {orientationentry(3)});
	static const char xmpdata[] = "http://ns.adobe.com/xap/1.0/\0"
	    "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
	static const char jfifdata[] = "JFIF\0\1\1\0\0\1\0\1\0\0";
	const std::string xmp(xmpdata, sizeof xmpdata - 1);
	const std::string jfif(jfifdata, sizeof jfifdata - 1);
	/* A whole JPEG, EOI and all, as a camera's thumbnail is. */
	const std::string thumbnail = jpegimage({8, 8, JCS_YCbCr, 75, 2, 2,
	    false});
	const int app1 = JPEG_APP0 + 1;
	jpegsettings base = {21, 11, JCS_YCbCr, 90, 2, 1, false};
	jpegsettings progressive = {21, 11, JCS_YCbCr, 90, 2, 2, true};
	jpegsettings grey = {21, 11, JCS_GRAYSCALE, 90, 1, 1, false};
	jpegsettings beforejfif = base;
	beforejfif.jfif = false;

	layoutcase cases[] = {
		{"after other tags", base, 6},
		{"XMP first", base, 6},
		{"EXIF before JFIF", beforejfif, 6},
		{"a thumbnail in IFD1", base, 8},
		{"the first of two EXIF segments", base, 3},
		{"a broken EXIF segment, then a sound one", base, 1},
		{"an empty APP1 segment first", base, 6},
		{"EXIF in APP2", base, 1},
		{"progressive", progressive, 5},
		{"greyscale", grey, 7},
	};
	cases[0].settings.markers = {{app1, exif6}};
	cases[1].settings.markers = {{app1, xmp}, {app1, exif6}};
	cases[2].settings.markers = {{app1, exif6}, {JPEG_APP0, jfif}};
	cases[3].settings.markers = {{app1, exifdata(false,
	    {orientationentry(8)}, {orientationentry(1)}, thumbnail)}};
	cases[4].settings.markers = {{app1, exif3}, {app1, exif6}};
	cases[5].settings.markers = {{app1, exif6.substr(0, 20)},
	    {app1, exif6}};
	cases[6].settings.markers = {{app1, ""}, {app1, exif6}};
	cases[7].settings.markers = {{JPEG_APP0 + 2, exif6}};
	cases[8].settings.markers = {{app1, exifdata(true,
	    {orientationentry(5)})}};
	cases[9].settings.markers = {{app1, exifdata(false,
	    {orientationentry(7)})}};

	for (const layoutcase &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string jpeg = jpegimage(c.settings);
		const jpegdecoded stored = jpegdecode(jpeg);
		ASSERT_EQ(stored.error, "");
		ASSERT_EQ(stored.warnings, "");

		runresult r = run(JPG2KV, {"jpg2kv", "-a"}, jpeg);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, widened(turned(stored, c.orientation)));
	}
}

/*
 * With -a, the same bytes are read as without it, on every kind of input,
 * whether the image is streamed, mirrored or held; and where the input is
 * damaged, the same warnings come.
 */
TEST(jpg2kv, ReadsOneImageOfManyWhenTurning)
{
	const jpegsettings baseline = {40, 24, JCS_YCbCr, 80, 2, 2, false};
	const jpegsettings progressive = {23, 17, JCS_YCbCr, 85, 2, 2, true};
	const std::string small = jpegimage({8, 8, JCS_YCbCr, 75, 2, 2, false});
	jpegsettings thumbnailed = baseline;
	thumbnailed.markers = {{JPEG_APP0 + 1, exifdata(false,
	    {orientationentry(6)}, {orientationentry(1)}, small)}};
	/*
	 * An APP1 segment whose length, 1, is too short: libjpeg skips
	 * nothing, and the EXIF segment after it counts.
	 */
	std::string bogus = orientedimage(baseline, 6);
	bogus.insert(2, "\xff\xe1\x00\x01", 4);
	const std::string six = orientedimage(progressive, 6);
	const std::string images[] = {orientedimage(baseline, 1),
	    orientedimage(baseline, 2, true), six, orientedimage(baseline, 8),
	    jpegimage(thumbnailed), small, bogus};
	/* Cut inside the EXIF segment, and inside a held image's data. */
	const std::string cuts[] = {six.substr(0, 30), cutentropy(six, 1, 2)};

	std::string input;
	std::vector<invocation> programs;
	std::vector<off_t> ends;
	std::vector<jpegdecoded> alone;
	for (const std::string &image : images) {
		alone.push_back(jpegdecode(image));
		input += image;
		ends.push_back(input.size());
		programs.push_back({JPG2KV, {"jpg2kv", "-a"}, OUTPIPE});
	}
	input += "trailing";
	for (inmode mode : {INFILE, INPIPE, INTRICKLE, INSOCKET}) {
		SCOPED_TRACE(mode);
		std::vector<runresult> r = runseries(programs, input, mode);
		const int orientations[] = {1, 2, 6, 8, 6, 1, 6};
		for (size_t i = 0; i < r.size(); i++) {
			SCOPED_TRACE(testing::Message() << "image " << i);
			EXPECT_EQ(r[i].status, 0);
			EXPECT_EQ(r[i].err, alone[i].warnings);
			EXPECT_EQ(r[i].out, widened(turned(alone[i],
			    orientations[i])));
			if (mode == INFILE || i + 1 == r.size()) {
				EXPECT_EQ(r[i].consumed, ends[i]);
			}
		}
	}

	for (const std::string &cut : cuts) {
		for (inmode mode : {INFILE, INPIPE}) {
			SCOPED_TRACE(testing::Message() << cut.size() <<
			    " bytes, mode " << mode);
			runresult plain = runseries({{JPG2KV, {"jpg2kv"},
			    OUTPIPE}}, cut, mode)[0];
			runresult turning = runseries({{JPG2KV, {"jpg2kv",
			    "-a"}, OUTPIPE}}, cut, mode)[0];
			EXPECT_EQ(turning.status, plain.status);
			EXPECT_EQ(turning.err, plain.err);
			EXPECT_EQ(turning.consumed, plain.consumed);
		}
	}
}

struct heldboundcase {
	const char *name;
	std::string input;
	std::vector<std::string> args;
	const char *jpegmem;
	std::string err;	/* empty: the image is converted */
};

/*
 * The held image counts against the bound on libjpeg's whole-image
 * buffers, beside them: 3 bytes a pixel, and libjpeg's working memory,
 * which is some tens of kilobytes here.
 */
TEST(jpg2kv, BoundsTheHeldImage)
{
	/* 3 000 000 bytes held; JPEGMEM counts thousands of bytes. */
	const jpegsettings baseline = {1000, 1000, JCS_YCbCr, 50, 1, 1, false};
	/* Its coefficients take another 6 000 000. */
	const jpegsettings progressive = {1000, 1000, JCS_YCbCr, 50, 1, 1,
	    true};
	const std::string held = orientedimage(baseline, 6);
	const std::string mirrored = orientedimage(baseline, 2);
	const std::string heldprogressive = orientedimage(progressive, 3);
	const std::vector<std::string> turn = {"jpg2kv", "-a"};
	const std::vector<std::string> plain = {"jpg2kv"};

	const heldboundcase cases[] = {
		{"held, just below", held, turn, "2999", needsmore(2999000)},
		{"held, just above", held, turn, "3100", ""},
		{"held, turned 180 degrees", orientedimage(baseline, 3), turn,
		    "2999", needsmore(2999000)},
		{"held, transverse", orientedimage(baseline, 7), turn, "3100",
		    ""},
		{"not held without -a", held, plain, "1", ""},
		{"mirrored rows are not held", mirrored, turn, "1", ""},
		{"held beside the coefficients, just below", heldprogressive,
		    turn, "8999", needsmore(8999000)},
		{"held beside the coefficients, just above", heldprogressive,
		    turn, "9100", ""},
		{"the coefficients alone without -a", heldprogressive, plain,
		    "6100", ""},
		{"JPEGMEM 0: no bound", heldprogressive, turn, "0", ""},
	};

	for (const heldboundcase &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = runseries({{JPG2KV, c.args, OUTPIPE,
		    jpegmem(c.jpegmem)}}, c.input, INFILE)[0];
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
		if (!c.err.empty()) {
			EXPECT_EQ(r.out, "");
		} else {
			EXPECT_EQ(r.out.size(), 16 + (size_t)1000 * 1000 * 8);
		}
	}
}

/*
 * Orientations 1 and 2 stream, whatever the height; the others hold the
 * image at 3 bytes a pixel, and not much more: a third more leaves room
 * for a band of turned rows and for a sanitizer's shadow of the image,
 * and none for 4 bytes a pixel.
 */
TEST(jpg2kv, HoldsOnlyWhatItMustWhenTurning)
{
	const jpegsettings tall = {256, 16384, JCS_YCbCr, 50, 2, 2, false};
	const long heldkib = 256L * 16384 * 3 / 1024;
	const long plain = peakkib({JPG2KV, {"jpg2kv"}, OUTPIPE},
	    jpegimage(tall));

	for (int o : {1, 2, 4, 6}) {
		SCOPED_TRACE(o);
		long kib = peakkib({JPG2KV, {"jpg2kv", "-a"}, OUTPIPE},
		    orientedimage(tall, o));
		if (o <= 2) {
			EXPECT_LT(kib - plain, 512) << plain << " KiB, then "
			    << kib << " KiB";
		} else {
			EXPECT_GT(kib - plain, heldkib * 9 / 10);
			EXPECT_LT(kib - plain, heldkib * 4 / 3) << plain <<
			    " KiB, then " << kib << " KiB";
		}
	}
}
