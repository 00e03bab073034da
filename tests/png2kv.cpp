#include <stdint.h>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "common/common.h"
#include "tests/pngutil.h"
#include "tests/testutil.h"

struct pngformat {
	const char *tag;	/* the name of its row in ctest */
	int colourtype;
	int depth;
	bool transparent;	/* with a tRNS chunk */
};

static const pngformat formats[] = {
	{"grey1", PNG_COLOR_TYPE_GRAY, 1, false},
	{"grey1trns", PNG_COLOR_TYPE_GRAY, 1, true},
	{"grey2", PNG_COLOR_TYPE_GRAY, 2, false},
	{"grey2trns", PNG_COLOR_TYPE_GRAY, 2, true},
	{"grey4", PNG_COLOR_TYPE_GRAY, 4, false},
	{"grey4trns", PNG_COLOR_TYPE_GRAY, 4, true},
	{"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
	{"grey8trns", PNG_COLOR_TYPE_GRAY, 8, true},
	{"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
	{"grey16trns", PNG_COLOR_TYPE_GRAY, 16, true},
	{"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
	{"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
	{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
	{"palette1trns", PNG_COLOR_TYPE_PALETTE, 1, true},
	{"palette2", PNG_COLOR_TYPE_PALETTE, 2, false},
	{"palette2trns", PNG_COLOR_TYPE_PALETTE, 2, true},
	{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false},
	{"palette4trns", PNG_COLOR_TYPE_PALETTE, 4, true},
	{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
	{"palette8trns", PNG_COLOR_TYPE_PALETTE, 8, true},
	{"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
	{"rgb8trns", PNG_COLOR_TYPE_RGB, 8, true},
	{"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
	{"rgb16trns", PNG_COLOR_TYPE_RGB, 16, true},
	{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
	{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
};

/* Short of the 2^depth entries that a palette may hold, for depth 4 and 8. */
static size_t
palettesize(int depth)
{
	return depth == 8 ? 181 : depth == 4 ? 11 : (size_t)1 << depth;
}

/*
 * A picture whose samples cover each depth's extremes, with distinct high
 * and low bytes at depth 16.  With a tRNS colour, every fourth pixel has
 * exactly that colour and others miss it by one in a single channel.
 */
static pngpicture
makepicture(const pngformat &f, uint32_t width, uint32_t height,
    bool interlaced)
{
	pngpicture p{};
	int channels = pngchannels(f.colourtype);
	size_t pixels = (size_t)width * height;
	bool palette = f.colourtype == PNG_COLOR_TYPE_PALETTE;
	uint32_t top = palette ? palettesize(f.depth) - 1 :
	    ((uint32_t)1 << f.depth) - 1;

	p.width = width;
	p.height = height;
	p.colourtype = f.colourtype;
	p.depth = f.depth;
	p.interlaced = interlaced;
	for (size_t k = 0; k < pixels; k++)
		for (int c = 0; c < channels; c++) {
			uint32_t v = (uint32_t)(k * 0x3b1d + c * 0x1f07 +
			    k * k * 0x0101 + 0x0123);
			if (k % 7 == 3)
				v = top;
			else if (k % 7 == 5)
				v = 0;
			else
				v = palette ? v % (top + 1) : v & top;
			p.samples.push_back((uint16_t)v);
		}

	if (palette) {
		size_t n = palettesize(f.depth);
		for (size_t i = 0; i < n; i++)
			p.palette.push_back({(uint8_t)(i * 53 + 7),
			    (uint8_t)(i * 97 + 200), (uint8_t)(255 - i * 31)});
		/* Half of the entries have an alpha value, the rest none. */
		size_t alphas = f.transparent ? (n + 1) / 2 : 0;
		for (size_t i = 0; i < alphas; i++)
			p.palettealpha.push_back(i == 0 ? 0 : i == alphas - 1 ?
			    255 : (uint8_t)(i * 89 + 40));
	} else if (f.transparent) {
		p.transparent = true;
		for (int c = 0; c < channels; c++)
			p.transparentcolour[c] = p.samples[c];
		for (size_t k = 0; k < pixels; k++) {
			uint16_t *s = &p.samples[k * channels];
			if (k % 4 == 3)
				continue;
			for (int c = 0; c < channels; c++)
				s[c] = p.transparentcolour[c];
			if (k % 4 == 1)
				s[channels - 1] ^= 1;
			else if (k % 4 == 2)
				s[0] ^= 1;
		}
	}
	return p;
}

/* A sample at the picture's depth as a kelvorin sample. */
static uint16_t
widen(const pngpicture &p, uint16_t v)
{
	if (p.depth == 16)
		return v;
	/* Full range first: the brightest value becomes 255. */
	uint32_t eight = (uint32_t)v * 255 / ((1u << p.depth) - 1);
	return (uint16_t)(eight * 257);
}

static pixel
expectedpixel(const pngpicture &p, uint32_t x, uint32_t y)
{
	int channels = pngchannels(p.colourtype);
	const uint16_t *s = &p.samples[((size_t)y * p.width + x) * channels];
	bool match = p.transparent;
	uint16_t grey;

	for (int c = 0; c < channels; c++)
		match = match && s[c] == p.transparentcolour[c];
	switch (p.colourtype) {
	case PNG_COLOR_TYPE_GRAY:
		grey = widen(p, s[0]);
		return {grey, grey, grey, (uint16_t)(match ? 0 : 65535)};
	case PNG_COLOR_TYPE_GRAY_ALPHA:
		grey = widen(p, s[0]);
		return {grey, grey, grey, widen(p, s[1])};
	case PNG_COLOR_TYPE_RGB:
		return {widen(p, s[0]), widen(p, s[1]), widen(p, s[2]),
		    (uint16_t)(match ? 0 : 65535)};
	case PNG_COLOR_TYPE_RGB_ALPHA:
		return {widen(p, s[0]), widen(p, s[1]), widen(p, s[2]),
		    widen(p, s[3])};
	default:
		const std::array<uint8_t, 3> &e = p.palette.at(s[0]);
		uint16_t alpha = s[0] < p.palettealpha.size() ?
		    p.palettealpha[s[0]] * 257 : 65535;
		return {(uint16_t)(e[0] * 257), (uint16_t)(e[1] * 257),
		    (uint16_t)(e[2] * 257), alpha};
	}
}

static std::string
expectedimage(const pngpicture &p)
{
	return kvimage(p.width, p.height, [&](uint32_t x, uint32_t y) {
		return expectedpixel(p, x, y);
	});
}

/* Names the row in failure messages, not its bytes. */
static void
PrintTo(const pngformat &f, std::ostream *os)
{
	*os << f.tag;
}

class png2kvformats : public testing::TestWithParam<pngformat> {
};

TEST_P(png2kvformats, DecodesEverySample)
{
	static const struct {
		uint32_t width;
		uint32_t height;
	} sizes[] = {{1, 1}, {7, 1}, {1, 9}, {5, 3}, {17, 11}};
	const pngformat &f = GetParam();

	for (const auto &size : sizes)
		for (bool interlaced : {false, true}) {
			SCOPED_TRACE(std::to_string(size.width) + " x " +
			    std::to_string(size.height) +
			    (interlaced ? ", interlaced" : ""));
			pngpicture p = makepicture(f, size.width, size.height,
			    interlaced);
			std::string png = writepng(p);

			/* The fixture is what it claims to be. */
			size_t end;
			bool trns = false;
			for (const pngchunk &c : pngchunks(png, &end))
				trns = trns || c.type == "tRNS";
			ASSERT_EQ(trns, f.transparent);
			ASSERT_EQ(png.substr(8, 25), makeihdr(size.width,
			    size.height, f.depth, f.colourtype, interlaced));

			runresult r = run(PNG2KV, {"png2kv"}, png);
			EXPECT_EQ(r.signal, 0);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.out, expectedimage(p));
		}
}

/*
 * An interlaced image gives what the same pixels give stored plainly.  Up
 * to 8 x 8 some passes hold no pixel, their columns or their rows (or both)
 * cut off: each width from 1 to 8 comes with a height as small and with
 * one that makes 9 with it.  The larger sizes fill every pass, each with
 * rows of several pixels.
 */
TEST_P(png2kvformats, InterlacedAsPlain)
{
	std::vector<std::pair<uint32_t, uint32_t>> sizes = {{9, 10}, {16, 16},
	    {23, 17}, {40, 33}};
	const pngformat &f = GetParam();

	for (uint32_t width = 1; width <= 8; width++) {
		sizes.push_back({width, width});
		sizes.push_back({width, 9 - width});
	}
	for (const auto &[width, height] : sizes) {
		SCOPED_TRACE(std::to_string(width) + " x " +
		    std::to_string(height));
		pngpicture p = makepicture(f, width, height, false);
		runresult plain = run(PNG2KV, {"png2kv"}, writepng(p));
		ASSERT_EQ(plain.status, 0) << plain.err;

		p.interlaced = true;
		std::string png = writepng(p);
		ASSERT_EQ(png.substr(8, 25), makeihdr(width, height, f.depth,
		    f.colourtype, PNG_INTERLACE_ADAM7));
		runresult r = run(PNG2KV, {"png2kv"}, png);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, plain.out);
	}
}

INSTANTIATE_TEST_SUITE_P(png2kv, png2kvformats, testing::ValuesIn(formats),
    [](const testing::TestParamInfo<pngformat> &info) {
	return std::string(info.param.tag);
});

/* The PNG with what edit makes of it in place of each chunk of a type. */
static std::string
editchunks(const std::string &png, const char *type,
    const std::function<std::string(const pngchunk &)> &edit)
{
	std::string out = png.substr(0, 8);
	size_t end;

	for (const pngchunk &c : pngchunks(png, &end))
		out += c.type == type ? edit(c) : makechunk(c.type, c.data);
	return out;
}

static std::string
badcrc(const pngchunk &c)
{
	std::string s = makechunk(c.type, c.data);

	s.back() ^= 0x5a;
	return s;
}

struct png2kvrun {
	const char *name;
	std::vector<std::string> args;
	std::string input;
	outmode mode;
	std::string out;
	std::string err;	/* the last line on standard error */
	bool warns;		/* libpng's warnings come before it */
	int status;
	bool readsnothing;
};

TEST(png2kv, Runs)
{
	const pngformat rgb = {"rgb8", PNG_COLOR_TYPE_RGB, 8, false};
	const pngformat rgba = {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false};
	const pngpicture picture = makepicture(rgb, 5, 3, false);
	const std::string png = writepng(picture);
	const std::string image = expectedimage(picture);
	/* More than a block of output, in rows that the block gathers. */
	const std::string big = writepng(makepicture(rgba, 300,
	    KVBLOCKSIZE / 2400 + 1, false));
	const std::string usage = "usage: png2kv [-a] [-c]\n";
	const std::string readerror = "png2kv: libpng: Read Error\n";
	size_t idat = png.find("IDAT") - 4;
	const std::string idatcrc = editchunks(png, "IDAT", badcrc);
	const std::string ihdrcrc = editchunks(png, "IHDR", badcrc);
	/* An ancillary chunk that libpng skips with a warning. */
	const std::string textcrc = editchunks(png, "IHDR",
	    [](const pngchunk &c) {
		pngchunk text = {"tEXt", std::string("Comment\0damaged", 15),
		    true};
		return makechunk(c.type, c.data) + badcrc(text);
	});
	const std::string width0 = editchunks(png, "IHDR",
	    [](const pngchunk &) {
		return makeihdr(0, 3, 8, PNG_COLOR_TYPE_RGB, 0);
	});
	const std::string width31 = editchunks(png, "IHDR",
	    [](const pngchunk &) {
		return makeihdr(0x80000000u, 3, 8, PNG_COLOR_TYPE_RGB, 0);
	});
	const std::string garbage = editchunks(png, "IDAT",
	    [](const pngchunk &c) {
		return makechunk("IDAT", std::string(c.data.size(), '\x5a'));
	});

	const png2kvrun cases[] = {
		{"an argument", {"png2kv", "x"}, png, OUTPIPE, "", usage, false,
		    1, true},
		{"a dash", {"png2kv", "-"}, png, OUTPIPE, "", usage, false, 1,
		    true},
		{"a double dash, ending the options", {"png2kv", "--"}, png,
		    OUTPIPE, image, "", false, 0, false},
		{"an operand after a double dash", {"png2kv", "--", "-a"}, png,
		    OUTPIPE, "", usage, false, 1, true},
		{"an operand after -c", {"png2kv", "-c", "x"}, png, OUTPIPE,
		    "", usage, false, 1, true},
		{"another letter after a and c", {"png2kv", "-acx"}, png,
		    OUTPIPE, "", usage, false, 1, true},
		{"an empty argument", {"png2kv", ""}, png, OUTPIPE, "", usage,
		    false, 1, true},
		{"called by path", {"/some/where/png2kv", "-x"}, png, OUTPIPE,
		    "", "usage: /some/where/png2kv [-a] [-c]\n", false, 1, true},
		{"bytes after IEND", {"png2kv"}, png + "not a PNG at all",
		    OUTPIPE, image, "", false, 0, false},
		{"a second PNG after IEND", {"png2kv"}, png + big, OUTPIPE,
		    image, "", false, 0, false},
		{"a damaged ancillary chunk", {"png2kv"}, textcrc, OUTPIPE,
		    image, "", true, 0, false},
		{"empty input", {"png2kv"}, "", OUTPIPE, "", readerror, false,
		    1, false},
		{"a kelvorin image", {"png2kv"}, image, OUTPIPE, "",
		    "png2kv: libpng: Not a PNG file\n", false, 1, false},
		{"prefix from argv[0]", {"./p"}, image, OUTPIPE, "",
		    "./p: libpng: Not a PNG file\n", false, 1, false},
		{"the signature alone", {"png2kv"}, pngsignature(), OUTPIPE, "",
		    readerror, false, 1, false},
		{"cut inside IDAT", {"png2kv"}, png.substr(0, idat + 20),
		    OUTPIPE, "", readerror, false, 1, false},
		{"no IEND", {"png2kv"}, png.substr(0, png.size() - 12), OUTPIPE,
		    "", readerror, false, 1, false},
		{"a bad CRC in IDAT", {"png2kv"}, idatcrc, OUTPIPE, "",
		    "png2kv: libpng: IDAT: CRC error\n", false, 1, false},
		{"a bad CRC in IHDR", {"png2kv"}, ihdrcrc, OUTPIPE, "",
		    "png2kv: libpng: IHDR: CRC error\n", false, 1, false},
		{"width 0", {"png2kv"}, width0, OUTPIPE, "",
		    "png2kv: libpng: Invalid IHDR data\n", true, 1, false},
		{"width 2^31", {"png2kv"}, width31, OUTPIPE, "",
		    "png2kv: libpng: PNG unsigned integer out of range\n",
		    false, 1, false},
		{"garbage for image data", {"png2kv"}, garbage, OUTPIPE, "",
		    "png2kv: libpng: IDAT: incorrect header check\n", false, 1,
		    false},
		{"full, small", {"png2kv"}, png, OUTFULL, "",
		    "png2kv: ferror '<stdout>': No space left on device\n",
		    false, 1, false},
		{"full, large", {"png2kv"}, big, OUTFULL, "",
		    "png2kv: fwrite: No space left on device\n", false, 1,
		    false},
		{"closed, small", {"png2kv"}, png, OUTCLOSED, "",
		    "png2kv: ferror '<stdout>': Bad file descriptor\n", false,
		    1, false},
		{"closed, large", {"png2kv"}, big, OUTCLOSED, "",
		    "png2kv: fwrite: Bad file descriptor\n", false, 1, false},
	};

	for (const png2kvrun &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = run(PNG2KV, c.args, c.input, c.mode);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, c.out);
		checkdiagnostic(r.err, c.err, c.warns);
		if (c.readsnothing) {
			EXPECT_EQ(r.consumed, 0);
		}
	}
}

/*
 * Headers that claim huge images over a few bytes of image data.  Whatever
 * the claim, the run costs little: the allocator refuses the image at once,
 * or grants it without touching it and libpng runs out of data in the
 * first rows.  The bound is far below what allocating each row apart costs
 * (png_read_png's way): at least a page a row, 4 GB for a million rows.
 */
TEST(png2kv, FailsCheaplyOnHugeClaims)
{
	const std::string refused = "png2kv: reallocarray: Out of memory\n";
	const std::string shortdata = "png2kv: libpng: Not enough image data\n";
	const long boundkb = 256 * 1024;
	static const struct {
		const char *name;
		uint32_t width;
		uint32_t height;
		int depth;
		int colourtype;
		int interlace;
		bool mayrefuse;	/* large enough that an allocator may */
	} cases[] = {
		{"1e6 x 1e6 RGBA 16", 1000000, 1000000, 16,
		    PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, true},
		{"1e6 x 1e6 RGBA 8", 1000000, 1000000, 8,
		    PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, true},
		{"1e6 x 1e6 grey 1", 1000000, 1000000, 1, PNG_COLOR_TYPE_GRAY,
		    PNG_INTERLACE_NONE, true},
		{"1e6 x 1e6 palette 8", 1000000, 1000000, 8,
		    PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, true},
		{"1e6 x 1e6 RGBA 16 interlaced", 1000000, 1000000, 16,
		    PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7, true},
		{"46340 x 46340 RGBA 16", 46340, 46340, 16,
		    PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, true},
		{"1 x 1e6 RGBA 16", 1, 1000000, 16, PNG_COLOR_TYPE_RGB_ALPHA,
		    PNG_INTERLACE_NONE, false},
		{"1e6 x 1 RGBA 16", 1000000, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA,
		    PNG_INTERLACE_NONE, false},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = run(PNG2KV, {"png2kv"}, claimingpng(c.width,
		    c.height, c.depth, c.colourtype, c.interlace, 16));
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");

		/*
		 * The line stands alone: these headers draw no warning from
		 * libpng, so a line before it would be a fault of its own.
		 */
		std::string err = r.err;
		long bound = boundkb;
#ifdef SANITIZED
		/*
		 * The sanitizer's allocator announces each block it refuses
		 * on a line of its own, and fills the shadow of each block it
		 * grants: a byte for every 8 bytes of the decoded image.
		 */
		while (err.compare(0, 2, "==") == 0 &&
		    err.find("AddressSanitizer failed to allocate") <
		    err.find('\n'))
			err.erase(0, err.find('\n') + 1);
		if (err != refused)
			bound += (long)((uint64_t)c.width * c.height *
			    (c.depth == 16 ? 8 : 4) / 8 / 1024);
#endif
		EXPECT_TRUE(err == shortdata || (c.mayrefuse && err == refused))
		    << r.err;
		EXPECT_LE(r.maxrss, bound);
	}
}

/*
 * Ancillary chunks that claim 1.6 GB in a file of a few bytes.  libpng
 * allocates and clears the claimed length of some kinds before it reads
 * them; whatever the kind, the run ends at the end of the data, as it did,
 * and costs little.
 */
TEST(png2kv, ChunksClaimingGigabytesCostLittle)
{
	static const char *const types[] = {"tEXt", "zTXt", "iTXt", "sPLT",
	    "pCAL", "sCAL", "iCCP", "eXIf", "gAMA", "vpAg"};
	const std::string claim("\x5f\x5e\x10\x00", 4);	/* 1.6e9 */

	for (const char *type : types) {
		SCOPED_TRACE(type);
		runresult r = run(PNG2KV, {"png2kv"}, pngsignature() +
		    makeihdr(1, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE) +
		    claim + type);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		checkdiagnostic(r.err, "png2kv: libpng: Read Error\n", true);
		long bound = 64L * 1024;
#ifdef SANITIZED
		/*
		 * libpng takes an eXIf chunk's claimed length without clearing
		 * it; the sanitizer fills the block's shadow, a byte for 8.
		 */
		bound += 1600000000L / 8 / 1024;
#endif
		EXPECT_LE(r.maxrss, bound);
	}
}

/*
 * Interlaced images that claim a large size while their data ends within
 * the first pass or with it.  That pass spreads its pixels over every
 * eighth row of the image, so memory that followed the rows they land on
 * would be eight times what the pixels take, or more; it must follow the
 * pixels the data holds, decoded.  The allowance covers the program,
 * libpng and the test process's own memory, which fork hands down.
 */
TEST(png2kv, InterlacedClaimsCostWhatTheirDataHolds)
{
	const long allowancekb = 32 * 1024;
	static const struct {
		const char *name;
		uint32_t width;
		uint32_t height;
		int depth;
		int colourtype;
		uint32_t rows;	/* of the first pass that the data holds */
	} cases[] = {
		{"grey 1, the first pass", 32768, 32768, 1,
		    PNG_COLOR_TYPE_GRAY, 4096},
		{"RGBA 16, the first pass", 16384, 16384, 16,
		    PNG_COLOR_TYPE_RGB_ALPHA, 2048},
		{"palette 8, half of the first pass", 32768, 32768, 8,
		    PNG_COLOR_TYPE_PALETTE, 2048},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		uint32_t cols = PNG_PASS_COLS(c.width, 0);
		size_t stored = (size_t)c.rows * (1 + ((size_t)cols *
		    pngchannels(c.colourtype) * c.depth + 7) / 8);
		size_t decoded = (size_t)c.rows * cols * (c.depth == 16 ? 8 :
		    4);
		runresult r = run(PNG2KV, {"png2kv"}, claimingpng(c.width,
		    c.height, c.depth, c.colourtype, PNG_INTERLACE_ADAM7,
		    stored));
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "png2kv: libpng: Not enough image data\n");

		long bound = (long)(decoded / 1024) + allowancekb;
#ifdef SANITIZED
		/*
		 * The sanitizer fills the shadow of each block it grants, a
		 * byte for every 8: the pass the data fills and the one
		 * begun after it, as large.
		 */
		bound += (long)(2 * decoded / 8 / 1024);
#endif
		EXPECT_LE(r.maxrss, bound);
	}
}

/* The PNG with a chunk of the given type and data just before IEND. */
static std::string
beforeend(const std::string &png, const char *type, const std::string &data)
{
	return editchunks(png, "IEND", [&](const pngchunk &c) {
		return makechunk(type, data) + makechunk(c.type, c.data);
	});
}

/* Samples that deflate cannot shrink much, for input larger than a block. */
static pngpicture
noisypicture(uint32_t width, uint32_t height)
{
	pngpicture p{};
	uint32_t state = 0x2545f491;

	p.width = width;
	p.height = height;
	p.colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
	p.depth = 16;
	for (size_t k = 0; k < (size_t)width * height * 4; k++) {
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		p.samples.push_back((uint16_t)state);
	}
	return p;
}

static std::string
inputname(inmode mode)
{
	return mode == INFILE ? "file" : mode == INPIPE ? "pipe" :
	    mode == INTRICKLE ? "pipe, a byte at a time" : "socket";
}

/*
 * One program per image on one standard input: each must take its image
 * and nothing after it, however the input arrives, so that a shell loop
 * can split a stream of PNG images.
 */
TEST(png2kv, ReadsImagesBackToBack)
{
	auto format = [](const char *tag) {
		for (const pngformat &f : formats)
			if (std::string(f.tag) == tag)
				return f;
		abort();
	};
	const std::string rgb = writepng(makepicture(format("rgb8"), 5, 3,
	    false));
	const std::string palette = writepng(makepicture(format("palette4trns"),
	    9, 4, false));
	const std::string grey = writepng(makepicture(format("grey1"), 13, 2,
	    false));
	const std::string interlaced = writepng(makepicture(format("rgba16"),
	    11, 9, true));
	const std::string texts = beforeend(beforeend(writepng(makepicture(
	    format("greyalpha8"), 4, 4, false)), "tEXt",
	    std::string("Comment\0after the image data", 28)), "zTXt",
	    std::string("Title\0\0\x78\x9c\x4b\x4c\x2b\x49\x2d\x52\xf0"
	    "\x74\x71\x0c\x01\x00\x13\xdf\x03\x55", 25));
	/* Each row wider than the stream block, in more than a block. */
	const std::string wide = writepng(noisypicture(KVBLOCKSIZE / 8 + 3, 2));
	const std::string large = writepng(noisypicture(300, 200));
	static const struct {
		const char *name;
		std::vector<const std::string *> images;
		bool trickles;	/* small enough to arrive a byte at a time */
	} cases[] = {
		{"two of different types", {&rgb, &palette}, true},
		{"three of different types", {&grey, &interlaced, &palette},
		    true},
		{"16-bit interlaced, then RGB", {&interlaced, &rgb}, true},
		{"palette with tRNS, twice", {&palette, &palette}, true},
		{"text chunks after the image data", {&texts, &rgb}, true},
		{"rows wider than the block", {&wide, &grey}, false},
		{"a large image, then a small one", {&large, &rgb}, false},
	};

	ASSERT_GT(large.size(), 2 * KVBLOCKSIZE);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string input;
		std::vector<std::string> expected;
		std::vector<invocation> programs;
		for (const std::string *png : c.images) {
			runresult alone = run(PNG2KV, {"png2kv"}, *png);
			ASSERT_EQ(alone.status, 0) << alone.err;
			expected.push_back(alone.out);
			input += *png;
			programs.push_back({PNG2KV, {"png2kv"}, OUTPIPE});
		}
		const off_t used = (off_t)input.size();
		input += "trailing bytes, never read";

		for (inmode mode : {INFILE, INPIPE, INTRICKLE, INSOCKET}) {
			if (mode == INTRICKLE && !c.trickles)
				continue;
			SCOPED_TRACE(inputname(mode));
			std::vector<runresult> r = runseries(programs, input,
			    mode);
			for (size_t i = 0; i < r.size(); i++) {
				SCOPED_TRACE("image " + std::to_string(i + 1));
				EXPECT_EQ(r[i].signal, 0);
				EXPECT_EQ(r[i].status, 0);
				EXPECT_EQ(r[i].err, "");
				EXPECT_TRUE(r[i].out == expected[i])
				    << "the outputs differ";
			}
			EXPECT_EQ(r.back().consumed, used);
		}
	}
}
