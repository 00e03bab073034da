/*
 * Runs the kv2png converter on kelvorin images built by kvimage and checks what it writes. A plain
 * conversion must produce an exact PNG layout. Bad arguments, bad input and failing output must
 * give status 1 and the expected last diagnostic line. Other tests check the colour type and depth
 * that -r picks, the filter byte on each stored row, the default compression level and peak
 * memory. Most successful cases also feed the PNG to png2kv and require the original kelvorin
 * bytes back, so a lossy write fails even when the PNG's layout is right.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "tests/pngutil.h"
#include "tests/testutil.h"

/*
 * Everything a PNG written by kv2png must be: 16-bit RGBA, not interlaced,
 * nothing but IHDR, IDAT and IEND, and pixels that decode to the samples
 * of the kelvorin image it came from.
 */
static void
checkpng(const std::string &png, const std::string &image, uint32_t width,
    uint32_t height)
{
	size_t end;

	// ASSERT stops here on a wrong signature, so pngchunks never parses something that is not a
	// PNG.
	ASSERT_EQ(png.substr(0, 8), pngsignature());
	std::vector<pngchunk> chunks = pngchunks(png, &end);
	// end must equal the size, so no stray bytes may follow the last chunk.
	EXPECT_EQ(end, png.size());
	// At least IHDR, one IDAT and IEND; the front, back and interior indexing below relies on this
	// count.
	ASSERT_GE(chunks.size(), 3u);
	EXPECT_EQ(chunks.front().type, "IHDR");
	// The 25 bytes from offset 8 are the whole IHDR chunk: 4 of length, 4 of type, 13 of data and
	// 4 of CRC, so the CRC is compared too.
	EXPECT_EQ(png.substr(8, 25), makeihdr(width, height, 16,
	    PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE));
	// Every chunk between the first and last must be IDAT, in any number, so data split over
	// several IDAT chunks passes.
	for (size_t i = 1; i + 1 < chunks.size(); i++)
		EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
	EXPECT_EQ(chunks.back().type, "IEND");
	EXPECT_EQ(chunks.back().data, "");
	for (const pngchunk &c : chunks)
		ASSERT_TRUE(c.crcok) << c.type;

	// Decoding checks the header fields a second time, beyond the raw IHDR bytes.
	decodedpng d = readpng(png);
	EXPECT_EQ(d.width, width);
	EXPECT_EQ(d.height, height);
	EXPECT_EQ(d.depth, 16);
	EXPECT_EQ(d.colourtype, PNG_COLOR_TYPE_RGB_ALPHA);
	EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
	// A kelvorin image has a 16-byte header, then 8 bytes a pixel (4 samples of 2 bytes). For 3 x
	// 2 that is the 48 bytes from offset 16, which must equal the decoded samples byte for byte.
	EXPECT_EQ(d.pixels, image.substr(16, (size_t)width * height * 8));
}

static pixel
alphaextremes(uint32_t x, uint32_t y)
{
	/* Colour under full transparency must survive as well. */
	static const pixel pixels[] = {
		{0, 0, 0, 0}, {65535, 65535, 65535, 65535},
		{0x1234, 0xabcd, 0xffff, 0}, {0xfedc, 0x0001, 0x8000, 65535},
		{0x00ff, 0xff00, 0x0100, 1}, {1, 2, 3, 65534},
	};

	// (x + 2y) % 6 starts each row two places further on; pixel (0, 0) is the all-zero entry,
	// which the 1 x 1 case calls transparent black.
	return pixels[(x + 2 * y) % 6];
}

// One round trip: a width x height image built by f, with trailing appended to kv2png's input
// only.
struct kv2pngroundtrip {
	const char *name;
	uint32_t width;
	uint32_t height;
	pixel (*f)(uint32_t, uint32_t);
	std::string trailing;	/* after the last row, never read */
};

TEST(kv2png, WritesExactSamplesAndComesBackUnchanged)
{
	// Sizes reach the edges: a single pixel, a single row, a single column, and 1000 x 37, whose
	// 296,000 bytes of samples go through the any-IDAT-count check in checkpng.
	const kv2pngroundtrip cases[] = {
		{"1 x 1 transparent black", 1, 1, alphaextremes, ""},
		{"1 x 1 opaque white", 1, 1,
		    [](uint32_t, uint32_t) { return pixel{65535, 65535, 65535,
		    65535}; }, ""},
		{"alpha extremes", 6, 5, alphaextremes, ""},
		{"pattern", 3, 2, patternpixel, ""},
		{"one row", 13, 1, patternpixel, ""},
		{"one column", 1, 9, patternpixel, ""},
		{"several IDAT chunks", 1000, 37, patternpixel, ""},
		{"trailing bytes", 5, 3, patternpixel, "trailing bytes"},
	};

	for (const kv2pngroundtrip &c : cases) {
		SCOPED_TRACE(c.name);
		// image has no trailing bytes, so comparing the PNG and png2kv's output with it shows the
		// trailing text was dropped.
		const std::string image = kvimage(c.width, c.height, c.f);
		runresult r = run(KV2PNG, {"kv2png"}, image + c.trailing);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		checkpng(r.out, image, c.width, c.height);

		// png2kv must rebuild the exact kelvorin bytes, header included.
		runresult back = run(PNG2KV, {"png2kv"}, r.out);
		EXPECT_EQ(back.status, 0);
		EXPECT_EQ(back.err, "");
		EXPECT_EQ(back.out, image);
	}
}

// One failing run: the arguments, the stdin bytes, how stdout is set up, the exact stdout
// expected, and the expected last line on stderr.
struct kv2pngfailure {
	const char *name;
	std::vector<std::string> args;
	std::string input;
	outmode mode;
	std::string out;
	std::string err;	/* the last line on standard error */
	bool warns;		/* libpng's warnings come before it */
	// When set, the run must consume none of stdin, so the failure is found from the arguments
	// alone.
	bool readsnothing;
};

TEST(kv2png, Fails)
{
	// 3 x 2: a 16-byte header, then two rows of 24 bytes, 64 bytes in all.
	const std::string image = kvimage(3, 2, patternpixel);
	// 300 x 40 is 96,000 bytes of samples. With a full or closed stdout this fails inside libpng's
	// write, while the small image fails only at the final ferror check.
	const std::string big = kvimage(300, 40, patternpixel);
	const std::string usage =
	    "usage: kv2png [-f filter] [-r] [-z level]\n";
	const std::string eof = "kv2png: fread: Unexpected end of file\n";
	// Each diagnostic starts with argv[0] as given, as the "called by path" and "./k" cases show.
	const std::string refused = "kv2png: libpng: Invalid IHDR data\n";
	/* Before the first IDAT, all that libpng has written. */
	const std::string start = pngsignature() +
	    makeihdr(3, 2, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE);

	// Argument errors print usage and read nothing, even when an earlier value of the same option
	// was good. Empty input or input under 16 bytes hits end of file, and a changed first 8 bytes
	// is a wrong magic. A size of 0, 2^31 or 2^32 - 1 makes libpng warn, then refuse the header.
	// Cut input leaves the signature and IHDR on stdout, or nothing with -r.
	const kv2pngfailure cases[] = {
		{"an argument", {"kv2png", "x"}, image, OUTPIPE, "", usage,
		    false, true},
		{"a dash", {"kv2png", "-"}, image, OUTPIPE, "", usage, false,
		    true},
		{"an operand after the double dash", {"kv2png", "--", "-r"},
		    image, OUTPIPE, "", usage, false, true},
		{"an unknown option", {"kv2png", "-q"}, image, OUTPIPE, "",
		    usage, false, true},
		{"an operand after -r", {"kv2png", "-r", "x"}, image, OUTPIPE,
		    "", usage, false, true},
		{"level 10", {"kv2png", "-z", "10"}, image, OUTPIPE, "", usage,
		    false, true},
		{"level -1", {"kv2png", "-z-1"}, image, OUTPIPE, "", usage,
		    false, true},
		{"an empty level", {"kv2png", "-z", ""}, image, OUTPIPE, "",
		    usage, false, true},
		{"a level in words", {"kv2png", "-z", "six"}, image, OUTPIPE,
		    "", usage, false, true},
		{"a level with a tail", {"kv2png", "-z", "6x"}, image, OUTPIPE,
		    "", usage, false, true},
		{"no level", {"kv2png", "-z"}, image, OUTPIPE, "", usage, false,
		    true},
		{"no level after -r", {"kv2png", "-rz"}, image, OUTPIPE, "",
		    usage, false, true},
		{"a filter in capitals", {"kv2png", "-f", "Paeth"}, image,
		    OUTPIPE, "", usage, false, true},
		{"an unknown filter", {"kv2png", "-f", "avg"}, image, OUTPIPE,
		    "", usage, false, true},
		{"an empty filter", {"kv2png", "-f", ""}, image, OUTPIPE, "",
		    usage, false, true},
		{"no filter", {"kv2png", "-r", "-f"}, image, OUTPIPE, "", usage,
		    false, true},
		{"a bad value after a good one", {"kv2png", "-f", "up", "-f",
		    "left"}, image, OUTPIPE, "", usage, false, true},
		{"an empty argument", {"kv2png", ""}, image, OUTPIPE, "", usage,
		    false, true},
		{"called by path", {"/some/where/kv2png", "-x"}, image, OUTPIPE,
		    "", "usage: /some/where/kv2png [-f filter] [-r] [-z level]\n",
		    false, true},
		{"empty input", {"kv2png"}, "", OUTPIPE, "", eof, false, false},
		{"short header", {"kv2png"}, image.substr(0, 15), OUTPIPE, "",
		    eof, false, false},
		{"wrong magic", {"kv2png"}, "kelvorim" + image.substr(8),
		    OUTPIPE, "", "kv2png: Invalid magic value\n", false, false},
		{"width 0", {"kv2png"}, kvheader(0, 2), OUTPIPE, "", refused,
		    true, false},
		{"height 0", {"kv2png"}, kvheader(3, 0), OUTPIPE, "", refused,
		    true, false},
		{"width 2^31", {"kv2png"}, kvheader(0x80000000u, 1), OUTPIPE,
		    "", refused, true, false},
		{"height 2^32 - 1", {"kv2png"}, kvheader(1, 0xffffffffu),
		    OUTPIPE, "", refused, true, false},
		{"prefix from argv[0]", {"./k"}, kvheader(0, 0), OUTPIPE, "",
		    "./k: libpng: Invalid IHDR data\n", true, false},
		{"cut after the header", {"kv2png"}, image.substr(0, 16),
		    OUTPIPE, start, eof, false, false},
		{"cut inside a row", {"kv2png"}, image.substr(0, 16 + 24 + 10),
		    OUTPIPE, start, eof, false, false},
		/* -r writes nothing before the last row is in. */
		{"-r, width 0", {"kv2png", "-r"}, kvheader(0, 2), OUTPIPE, "",
		    refused, true, false},
		{"-r, cut inside a row", {"kv2png", "-r"},
		    image.substr(0, 16 + 24 + 10), OUTPIPE, "", eof, false,
		    false},
		{"-r, full, large", {"kv2png", "-r"}, big, OUTFULL, "",
		    "kv2png: libpng: Write Error\n", false, false},
		{"full, small", {"kv2png"}, image, OUTFULL, "",
		    "kv2png: ferror '<stdout>': No space left on device\n",
		    false, false},
		{"full, large", {"kv2png"}, big, OUTFULL, "",
		    "kv2png: libpng: Write Error\n", false, false},
		{"closed, small", {"kv2png"}, image, OUTCLOSED, "",
		    "kv2png: ferror '<stdout>': Bad file descriptor\n", false,
		    false},
		{"closed, large", {"kv2png"}, big, OUTCLOSED, "",
		    "kv2png: libpng: Write Error\n", false, false},
	};

	for (const kv2pngfailure &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = run(KV2PNG, c.args, c.input, c.mode);
		EXPECT_EQ(r.signal, 0);
		// Each failure is an exit with status 1, never a signal.
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, c.out);
		checkdiagnostic(r.err, c.err, c.warns);
		if (c.readsnothing) {
			// Checked only for argument errors; input cases read some of stdin before failing.
			EXPECT_EQ(r.consumed, 0);
		}
	}
}

static pixel
grey(uint16_t v)
{
	// Opaque grey: all three colour samples equal v.
	return {v, v, v, 65535};
}

/* A pixel function of the pixel's place in the image, row by row. */
typedef std::function<pixel(uint32_t)> byplace;

// One -r case: the pixel function, and the IHDR colour type and depth kv2png -r must write. A PLTE
// chunk is expected exactly when that type is palette.
struct reduction {
	const char *name;
	byplace f;
	int colourtype;		/* of kv2png -r's PNG */
	int depth;
	bool transparency;	/* a tRNS chunk */
	pixel last;		/* in place of the last pixel, where set */
	// When set, last replaces pixel 543, the bottom right one, to show that one final pixel can
	// widen the form chosen for every earlier one.
	bool haslast;
};

/* 544 pixels: the 257th colour comes in row 8, long before the last. */
#define RWIDTH	32u
// Pixel i sits at x = i % 32, y = i / 32, so pixel 256 is at (0, 8).
#define RHEIGHT	17u

static uint16_t
of8(unsigned v)
{
	// Widens an 8-bit value to 16 bits with equal bytes: 0x12 becomes 0x1212 and 255 becomes
	// 65535, so the sample fits 8 bits exactly. A v above 255 wraps first.
	return (uint16_t)(v % 256 * 257);
}

// Only levels that n bits scale up to exactly: 0 and 65535 for 1 bit, multiples of 0x5555 for 2
// and of 0x1111 for 4.
static const byplace grey1 = [](uint32_t i) { return grey(i % 2 ? 65535 :
    0); };
static const byplace grey2 = [](uint32_t i) { return grey(i % 4 * 0x5555);
    };
static const byplace grey4 = [](uint32_t i) { return grey(i % 16 * 0x1111);
    };
static const byplace grey8 = [](uint32_t i) { return grey(of8(i)); };
// Red repeats every 256 pixels and green every 512, so 512 of the 544 colours differ, too many for
// a palette. Every sample has equal bytes and is opaque, giving 8-bit RGB.
static const byplace rgb8 = [](uint32_t i) { return pixel{of8(i),
    of8(i / 2), 0x4242, 65535}; };
// Opaque red and fully transparent blue: a 1-bit palette whose transparent entry needs tRNS.
static const byplace palette1 = [](uint32_t i) { return i % 3 ?
    pixel{65535, 0, 0, 65535} : pixel{0, 0, 65535, 0}; };
// 16 opaque, non-grey colours: a 4-bit palette without tRNS.
static const byplace palette4 = [](uint32_t i) { return pixel{
    (uint16_t)(i % 16 * 0x1111), 0x2222, 0, 65535}; };
// One colour for each i % 256, half of them at alpha 0x8080: 256 colours fill an 8-bit palette
// with tRNS, and one more colour leaves it.
static const byplace palette8 = [](uint32_t i) { return pixel{of8(i),
    of8(i % 256 * 7), 0, (uint16_t)(i % 256 < 128 ? 65535 : 0x8080)}; };

// Entries 7 (RGB, 8 bits) and 14 (palette, 8 bits) are also taken by position in
// EachFilterOnEveryRow. In "few greys", 0x0101 is no 4-bit level, so grey would need 8 bits where
// three palette entries need 2. Each "then" case changes only the last pixel: 0x5555 is no 1-bit
// level, 0x0100 has unequal bytes, alpha 0xfefe is not opaque, and a 257th colour or a 16-bit
// sample leaves the palette.
static const reduction reductions[] = {
	{"grey, 1 bit", grey1, PNG_COLOR_TYPE_GRAY, 1, false, {}, false},
	{"grey, 2 bits", grey2, PNG_COLOR_TYPE_GRAY, 2, false, {}, false},
	{"grey, 4 bits", grey4, PNG_COLOR_TYPE_GRAY, 4, false, {}, false},
	{"grey, 8 bits", grey8, PNG_COLOR_TYPE_GRAY, 8, false, {}, false},
	{"grey, 16 bits", [](uint32_t i) { return grey((uint16_t)(i * 227 +
	    1)); }, PNG_COLOR_TYPE_GRAY, 16, false, {}, false},
	{"grey and alpha, 8 bits", [](uint32_t i) { uint16_t v = of8(i % 251);
	    // The pair (i % 251, i % 3) repeats only after 753 pixels, so all 544 differ, too many for
	    // a palette. Alphas 0, 0x7f7f and 0xfefe fit 8 bits.
	    return pixel{v, v, v, (uint16_t)(i % 3 * 0x7f7f)}; },
	    PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, false},
	{"grey and alpha, 16 bits", [](uint32_t i) { uint16_t v =
	    (uint16_t)(i * 200 + 7); return pixel{v, v, v, 1}; },
	    PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, {}, false},
	{"RGB, 8 bits", rgb8, PNG_COLOR_TYPE_RGB, 8, false, {}, false},
	{"RGB, 16 bits", [](uint32_t i) { return pixel{(uint16_t)(i * 3 + 1),
	    0, 65535, 65535}; }, PNG_COLOR_TYPE_RGB, 16, false, {}, false},
	{"RGBA, 8 bits", [](uint32_t i) { return pixel{of8(i), of8(i / 2),
	    0x4242, (uint16_t)(i % 7 * 0x2525)}; }, PNG_COLOR_TYPE_RGB_ALPHA,
	    8, false, {}, false},
	{"RGBA, 16 bits", [](uint32_t i) { return patternpixel(i % RWIDTH,
	    i / RWIDTH); }, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {}, false},
	{"palette, 1 bit", palette1, PNG_COLOR_TYPE_PALETTE, 1, true, {},
	    false},
	{"palette, 2 bits", [](uint32_t i) { return i % 3 == 0 ?
	    pixel{65535, 0, 0, 65535} : i % 3 == 1 ? pixel{0, 65535, 0, 65535}
	    : pixel{0, 0, 65535, 0x8080}; }, PNG_COLOR_TYPE_PALETTE, 2, true,
	    {}, false},
	{"palette, 4 bits", palette4, PNG_COLOR_TYPE_PALETTE, 4, false, {},
	    false},
	{"palette, 8 bits", palette8, PNG_COLOR_TYPE_PALETTE, 8, true, {},
	    false},
	/* Grey that needs 8 bits for 3 levels; grey with alpha. */
	{"few greys", [](uint32_t i) { static const uint16_t levels[] =
	    {0x0101, 0x7777, 0xc8c8}; return grey(levels[i % 3]); },
	    PNG_COLOR_TYPE_PALETTE, 2, false, {}, false},
	{"grey and alpha, few", [](uint32_t i) { uint16_t v = i % 2 ? 65535 :
	    0; return pixel{v, v, v, (uint16_t)(i % 4 < 2 ? 0 : 65535)}; },
	    PNG_COLOR_TYPE_PALETTE, 2, true, {}, false},
	/* The last pixel breaks what all the others allow. */
	{"grey 1 bit, then 2", grey1, PNG_COLOR_TYPE_GRAY, 2, false,
	    grey(0x5555), true},
	{"grey 2 bits, then 4", grey2, PNG_COLOR_TYPE_GRAY, 4, false,
	    grey(0x1111), true},
	{"grey 4 bits, then 8", grey4, PNG_COLOR_TYPE_GRAY, 8, false,
	    grey(0x0101), true},
	{"grey 8 bits, then 16", grey8, PNG_COLOR_TYPE_GRAY, 16, false,
	    grey(0x0100), true},
	{"grey, then colour", grey8, PNG_COLOR_TYPE_RGB, 8, false,
	    {0, 0, 65535, 65535}, true},
	{"opaque, then not", grey8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false,
	    {0x1111, 0x1111, 0x1111, 0xfefe}, true},
	{"8 bits, then 16", rgb8, PNG_COLOR_TYPE_RGB, 16, false,
	    {0x0100, 0, 0, 65535}, true},
	{"alpha 8 bits, then 16", grey8, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false,
	    {0x1111, 0x1111, 0x1111, 0xfffe}, true},
	{"palette of 256, then 257", palette8, PNG_COLOR_TYPE_RGB_ALPHA, 8,
	    false, {0x0101, 0x0202, 0x0303, 65535}, true},
	{"palette, then 16 bits", palette4, PNG_COLOR_TYPE_RGB, 16, false,
	    {1, 0, 0, 65535}, true},
	{"palette 1 bit, then 2", palette1, PNG_COLOR_TYPE_PALETTE, 2, true,
	    {0, 65535, 0, 65535}, true},
};

static std::string
reductionimage(const reduction &c)
{
	// Pixels are numbered row by row, matching the byplace functions, so the last index is RWIDTH
	// * RHEIGHT - 1 = 543.
	return kvimage(RWIDTH, RHEIGHT, [&](uint32_t x, uint32_t y) {
		uint32_t i = y * RWIDTH + x;
		return c.haslast && i == RWIDTH * RHEIGHT - 1 ? c.last : c.f(i);
	});
}

static bool
haschunk(const std::string &png, const char *type)
{
	size_t end;

	// end is required by pngchunks but not used here.
	for (const pngchunk &c : pngchunks(png, &end))
		if (c.type == type)
			return true;
	return false;
}

TEST(kv2png, ReducesToFewestBitsAndComesBackExactly)
{
	const std::string after = "after the image";

	for (const reduction &c : reductions) {
		SCOPED_TRACE(c.name);
		const std::string image = reductionimage(c);
		// -r must choose the same form whether it reads a regular file or a pipe, with text after
		// the image either way.
		for (inmode in : {INFILE, INPIPE}) {
			SCOPED_TRACE(in == INFILE ? "from a file" :
			    "from a pipe");
			runresult r = runseries({{KV2PNG, {"kv2png", "-r"},
			    OUTPIPE}}, image + after, in)[0];
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			if (in == INFILE) {
				// Only a file's offset can be checked: kv2png must stop exactly after the last
				// row, leaving the text after it unread.
				EXPECT_EQ(r.consumed, (off_t)image.size());
			}
			// 33 bytes are the signature and the IHDR chunk that the next line compares.
			ASSERT_GE(r.out.size(), 33u);
			EXPECT_EQ(r.out.substr(8, 25), makeihdr(RWIDTH,
			    RHEIGHT, c.depth, c.colourtype,
			    PNG_INTERLACE_NONE));
			EXPECT_EQ(haschunk(r.out, "PLTE"),
			    c.colourtype == PNG_COLOR_TYPE_PALETTE);
			EXPECT_EQ(haschunk(r.out, "tRNS"), c.transparency);

			runresult back = run(PNG2KV, {"png2kv"}, r.out);
			EXPECT_EQ(back.status, 0);
			EXPECT_EQ(back.err, "");
			// EXPECT_TRUE keeps the 4,368-byte images (16 + 544 x 8) out of the failure message.
			EXPECT_TRUE(back.out == image) << "png2kv differs";
		}
	}
}

/* The rows of a PNG's image data as stored, each with its filter byte. */
static std::string
storedrows(const std::string &png, size_t rowbytes, uint32_t height)
{
	// One spare byte beyond (rowbytes + 1) x height: extra data then fills it or makes uncompress
	// fail, so an excess cannot go unnoticed.
	std::string data, rows((rowbytes + 1) * height + 1, '\0');
	// uncompress reads the buffer size from length and writes back how many bytes it produced.
	uLongf length = rows.size();
	size_t end;

	// IDAT data is joined in order, because the zlib stream may be split across chunks at any
	// byte.
	for (const pngchunk &c : pngchunks(png, &end))
		if (c.type == "IDAT")
			data += c.data;
	EXPECT_EQ(uncompress((Bytef *)rows.data(), &length,
	    (const Bytef *)data.data(), data.size()), Z_OK);
	EXPECT_EQ(length, rows.size() - 1);
	rows.resize(length);
	return rows;
}

TEST(kv2png, EachFilterOnEveryRow)
{
	static const struct {
		const char *name;
		// The byte PNG stores before a row filtered this way.
		char filter;
	} filters[] = {
		{"none", 0}, {"sub", 1}, {"up", 2}, {"average", 3}, {"paeth", 4},
	};
	static const struct {
		const char *name;
		std::vector<std::string> options;
		std::string image;
		// Bytes in one unfiltered row: 8 a pixel as is, 3 for 8-bit RGB, 1 for an 8-bit palette.
		size_t rowbytes;
	} images[] = {
		{"as is", {}, kvimage(40, 20, patternpixel), 40 * 8},
		{"RGB", {"-r"}, reductionimage(reductions[7]), RWIDTH * 3},
		/* libpng alone would leave a palette unfiltered. */
		{"palette", {"-r"}, reductionimage(reductions[14]), RWIDTH},
	};

	for (const auto &image : images)
		for (const auto &f : filters) {
			SCOPED_TRACE(std::string(image.name) + ", " + f.name);
			std::vector<std::string> args = {"kv2png", "-f", f.name};
			args.insert(args.end(), image.options.begin(),
			    image.options.end());
			runresult r = run(KV2PNG, args, image.image);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			// Only the unreduced image has 320-byte rows, and it is 20 rows high; the reduced ones
			// are RHEIGHT high.
			uint32_t height = image.rowbytes == 40 * 8 ? 20 :
			    RHEIGHT;
			std::string rows = storedrows(r.out, image.rowbytes,
			    height);
			// ASSERT stops before rows is indexed if the data came out short.
			ASSERT_EQ(rows.size(), (image.rowbytes + 1) * height);
			for (uint32_t y = 0; y < height; y++)
				EXPECT_EQ(rows[y * (image.rowbytes + 1)],
				    f.filter) << "row " << y;
			runresult back = run(PNG2KV, {"png2kv"}, r.out);
			EXPECT_TRUE(back.out == image.image) << "png2kv differs";
		}
}

/*
 * Without options, libpng's defaults: level 6 and its adaptive filter, the
 * same bytes however they are asked for; any other level comes back too.
 */
TEST(kv2png, DefaultsAndLevels)
{
	const std::string image = kvimage(64, 48, patternpixel);
	const std::string plain = run(KV2PNG, {"kv2png"}, image).out;
	// Each must give the same bytes as no options: an explicit level 6 and filter all, attached
	// values, a lone double dash, and later options replacing earlier ones.
	const std::vector<std::vector<std::string>> same = {
		{"kv2png", "-z", "6", "-f", "all"}, {"kv2png", "-z6"},
		{"kv2png", "-fall"}, {"kv2png", "--"},
		{"kv2png", "-z", "0", "-f", "none", "-z", "6", "-f", "all"},
	};

	for (const std::vector<std::string> &args : same) {
		SCOPED_TRACE(args.size());
		runresult r = run(KV2PNG, args, image);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(r.out == plain) << "differs from no options";
	}
	size_t stored = 0;
	// Level 0 stores the data uncompressed, so every other level must come out smaller on this 64
	// x 48 image and still convert back exactly.
	for (int level = 0; level <= 9; level++) {
		SCOPED_TRACE(level);
		runresult r = run(KV2PNG, {"kv2png", "-z",
		    std::to_string(level)}, image);
		EXPECT_EQ(r.status, 0);
		if (level == 0)
			stored = r.out.size();
		else
			EXPECT_LT(r.out.size(), stored);
		EXPECT_TRUE(run(PNG2KV, {"png2kv"}, r.out).out == image);
	}
}

/*
 * The peak resident set in KiB of kv2png -r reading input from a pipe,
 * which ends with the status given, after the line given on error.
 */
static long
pipedpeakkib(const std::string &input, int status = 0,
    const std::string &line = "")
{
	runresult r = runseries({{PEAKRSS, {"peakrss", KV2PNG, "kv2png", "-r"},
	    OUTPIPE}}, input, INPIPE)[0];
	long kib;

	EXPECT_EQ(r.status, status);
	// The number begins right after line, the expected diagnostic; strtol stops at the newline.
	kib = strtol(r.err.c_str() + line.size(), nullptr, 10);
	// Rebuilding stderr from line and the number fails the check if anything else was written.
	EXPECT_EQ(r.err, line + std::to_string(kib) + "\n");
	return kib;
}

/*
 * A file is read twice, so that only rows are held: memory does not grow
 * with the height. A pipe's image is held in the smallest form that its
 * pixels so far allow: palette indices, 8-bit samples, 16-bit samples,
 * 1, 4 or 8 bytes a pixel, and nothing more than that.
 */
TEST(kv2png, MemoryOfReduction)
{
	// Palette indices: red takes 200 values. 8-bit samples: red from x and green from y give more
	// than 256 colours, each with equal bytes.
	static const struct {
		const char *name;
		uint32_t bytes;		/* a pixel, held */
		pixel (*f)(uint32_t, uint32_t);
	} forms[] = {
		{"palette indices", 1, [](uint32_t x, uint32_t y) { return
		    pixel{(uint16_t)((x + y) % 200 * 257), 0, 0, 65535}; }},
		{"8-bit samples", 4, [](uint32_t x, uint32_t y) { return
		    pixel{(uint16_t)(x % 256 * 257), (uint16_t)(y % 256 * 257),
		    0x4242, 65535}; }},
		{"16-bit samples", 8, patternpixel},
	};
	/* Enough rows in both to fill the batch that rows are read in. */
	const uint32_t width = 1024, few = 128, many = 1024;

#ifdef SANITIZED
	/* Its allocator copies a block that grows, and keeps the old one. */
	GTEST_SKIP() << "memory is the sanitizer's here";
#endif

	long small = peakkib({KV2PNG, {"kv2png", "-r"}, OUTPIPE},
	    kvimage(256, 256, patternpixel));
	long large = peakkib({KV2PNG, {"kv2png", "-r"}, OUTPIPE},
	    kvimage(256, 4096, patternpixel));
	// 4096 rows instead of 256 add 256 x 3840 x 8 = 7,864,320 bytes (7680 KiB) of samples, so
	// growth under 512 KiB shows the rows are not all held.
	EXPECT_LT(large - small, 512) << "from a file: " << small <<
	    " KiB, then " << large << " KiB";

	for (const auto &form : forms) {
		SCOPED_TRACE(form.name);
		long base = pipedpeakkib(kvimage(width, few, form.f));
		long held = pipedpeakkib(kvimage(width, many, form.f));
		// The extra 896 rows of 1024 pixels at form.bytes each, in KiB, plus 1024 KiB of slack.
		// That is 1920 KiB for palette indices, 4608 for 8-bit samples and 8192 for 16-bit ones.
		long allowed = (long)width * (many - few) * form.bytes / 1024 +
		    1024;
		EXPECT_LE(held - base, allowed) << base << " KiB, then " <<
		    held << " KiB";
		// Printed with the test output whether or not the check passes.
		std::cout << "[ held     ] " << form.name << ": " << held - base
		    << " KiB for " << width * (many - few) << " pixels more\n";

		/*
		 * Rows that a header claims (libpng takes up to a million)
		 * cost nothing until they come.
		 */
		long claimed = pipedpeakkib(kvheader(width, 999999) +
		    kvimage(width, few, form.f).substr(16), 1,
		    "kv2png: fread: Unexpected end of file\n");
		// The header claims 999,999 rows but only 128 rows follow (substr drops the real header).
		// kv2png must fail at end of file, and its peak may exceed the 128-row run by 1024 KiB at
		// most.
		EXPECT_LE(claimed - base, 1024) << base << " KiB, then " <<
		    claimed << " KiB";
	}
}
