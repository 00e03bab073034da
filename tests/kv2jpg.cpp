/*
 * Tests the kv2jpg program by running it on kv images built by the test helpers and checking its
 * exit status, standard error, standard output and how much input it consumed. Its output is
 * compared byte for byte with a JPEG made here through libjpeg from the same composited rows, or
 * with what cjpeg writes for the PPM that kv2ppm makes over the same background. Other tests
 * decode the output and check its pixels, and check that bad command lines are refused before any
 * input is read. The last tests cover bad headers, truncated input, unwritable output and the
 * JPEGMEM bound on memory for optimised and progressive coding.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>
#include <jerror.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jpegutil.h"
#include "tests/testutil.h"

// Red, green and blue at 16 bits each, the form compositedrows takes for a background.
typedef std::array<uint16_t, 3> colour;

static const colour white = {65535, 65535, 65535};
static const colour black = {0, 0, 0};

/* What libjpeg makes of 8-bit RGB rows with kv2jpg's parameters. */
static std::string
reference(uint32_t width, uint32_t height, const std::string &rgb,
    int quality, bool optimise)
{
	struct jpeg_compress_struct object;
	struct jpeg_error_mgr manager;
	char *buffer = nullptr;
	size_t size = 0;
	// open_memstream collects everything libjpeg writes into a malloc'd buffer, so the reference
	// never touches a file.
	FILE *out = open_memstream(&buffer, &size);

	EXPECT_NE(out, nullptr);
	object.err = jpeg_std_error(&manager);
	jpeg_create_compress(&object);
	jpeg_stdio_dest(&object, out);
	object.image_width = width;
	object.image_height = height;
	object.input_components = 3;
	// The colour space must be set before jpeg_set_defaults, because the defaults are chosen from
	// it.
	object.in_color_space = JCS_RGB;
	// Defaults come first because jpeg_set_defaults resets optimize_coding and the quantisation
	// tables that the next two steps set.
	jpeg_set_defaults(&object);
	if (optimise)
		object.optimize_coding = TRUE;
	// TRUE forces baseline tables with entries clamped to 255, which matters at low qualities such
	// as 0; cjpegbytes passes -baseline for the same reason.
	jpeg_set_quality(&object, quality, TRUE);
	jpeg_start_compress(&object, TRUE);
	// Rows are packed at 3 bytes a pixel, so row y starts at y * width * 3; with width 37, row 2
	// starts at byte 222.
	for (uint32_t y = 0; y < height; y++) {
		JSAMPROW rows[1] = {
		    (JSAMPROW)&rgb[(size_t)y * width * 3]};
		jpeg_write_scanlines(&object, rows, 1);
	}
	jpeg_finish_compress(&object);
	jpeg_destroy_compress(&object);
	// buffer and size are only settled once fclose flushes the stream, so both are read after it
	// and after jpeg_finish_compress has written the last bytes.
	fclose(out);

	std::string data(buffer, size);
	free(buffer);
	return data;
}

/* Translucent colours over every alpha from 0 to 65535. */
static pixel
translucent(uint32_t x, uint32_t y)
{
	pixel p = patternpixel(x, y);

	// Steps of 977 and 6151 spread alpha over the whole 16-bit range; at x = 1, y = 1 it is 7128.
	p[3] = (uint16_t)((x * 977 + y * 6151) % 65536);
	// Diagonals are forced fully transparent and fully opaque. Where x + y is a multiple of both
	// 11 and 13, as at 0, 0, the later opaque check wins.
	if ((x + y) % 11 == 0)
		p[3] = 0;
	if ((x + y) % 13 == 0)
		p[3] = 65535;
	return p;
}

// One command line and the background, quality and -o flag that the reference encoder must use to
// produce the same bytes.
struct kv2jpgcommand {
	const char *name;
	std::vector<std::string> args;
	colour background;	/* what the output must be made with */
	int quality;
	bool optimise;
};

TEST(kv2jpg, WritesTheLibrarysDatastream)
{
	const uint32_t width = 37, height = 21;
	const std::string input = kvimage(width, height, translucent);
	const colour orange = {65535, 32896, 0};
	// The expected values show the parsing: 3 hex digits give 8-bit channels (000 is black), 12
	// digits give 16-bit channels (8000 is 32768), and ff8000 gives green 0x80 scaled to 32896.
	// The default is quality 85 on white, and a quality may carry a leading blank and sign.
	const kv2jpgcommand cases[] = {
		{"defaults", {"kv2jpg"}, white, 85, false},
		{"double dash", {"kv2jpg", "--"}, white, 85, false},
		{"lowest quality", {"kv2jpg", "-q", "0"}, white, 0, false},
		{"highest quality", {"kv2jpg", "-q100"}, white, 100, false},
		{"black", {"kv2jpg", "-b", "000"}, black, 85, false},
		{"long colour", {"kv2jpg", "-bffff80000000"},
		    {65535, 32768, 0}, 85, false},
		{"optimised", {"kv2jpg", "-o"}, white, 85, true},
		{"cluster -ob000", {"kv2jpg", "-ob000"}, black, 85, true},
		{"cluster -oq50", {"kv2jpg", "-oq50"}, white, 50, true},
		{"everything", {"kv2jpg", "-q", "60", "-o", "-b", "ff8000"},
		    orange, 60, true},
		{"last quality wins", {"kv2jpg", "-q", "10", "-q", "90"}, white,
		    90, false},
		{"last colour wins", {"kv2jpg", "-b", "fff", "-b", "000"}, black,
		    85, false},
		{"a leading sign and blank", {"kv2jpg", "-q", " +7"}, white, 7,
		    false},
	};

	for (const kv2jpgcommand &c : cases) {
		SCOPED_TRACE(c.name);
		std::string rows = compositedrows(width, height, translucent,
		    c.background.data());
		std::string expected = reference(width, height, rows,
		    c.quality, c.optimise);
		// Bytes after the image are appended and must be ignored, since the output still has to
		// match with status 0.
		runresult r = run(KV2JPG, c.args, input + "trailing");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		// EXPECT_TRUE reports a mismatch in one short line instead of printing both binary
		// datastreams.
		EXPECT_TRUE(r.out == expected) << "the datastreams differ";
	}
}

/* What cjpeg writes for the PPM that kv2ppm makes over background. */
static std::string
cjpegbytes(const std::string &input, const char *background,
    const std::vector<std::string> &options)
{
	// kv2ppm composites over the same background, so cjpeg encodes the same picture that kv2jpg
	// sees.
	runresult ppm = run(KV2PPM, {"kv2ppm", "-b", background}, input);
	std::vector<std::string> args = {"cjpeg", "-baseline"};

	EXPECT_EQ(ppm.status, 0);
	args.insert(args.end(), options.begin(), options.end());
	runresult r = run(CJPEG, args, ppm.out);
	EXPECT_EQ(r.status, 0) << r.err;
	return r.out;
}

// Joins arguments with single spaces for trace messages; an empty list gives an empty string.
static std::string
joined(const std::vector<std::string> &args)
{
	std::string s;

	for (const std::string &a : args)
		s += (s.empty() ? "" : " ") + a;
	return s;
}

/*
 * The frame header's marker (SOF0 for baseline, SOF2 for progressive) and
 * the first component's sampling factors, horizontal in the high nibble.
 */
static void
expectframe(const std::string &jpeg, bool progressive, int sampling)
{
	// If the offset is that of the marker's 0xFF, the marker, length, precision, height, width,
	// component count and first component id take 11 bytes, so the sampling byte is at sof + 11.
	size_t sof = jpegsegment(jpeg, progressive ? 0xc2 : 0xc0);

	ASSERT_NE(sof, std::string::npos) << "no frame header of that kind";
	ASSERT_GT(jpeg.size(), sof + 11);
	EXPECT_EQ((unsigned char)jpeg[sof + 11], sampling);
}

/*
 * Every combination of -p, -s, -o and -q is cjpeg's encoding of the same
 * picture, on sizes that end in partial blocks and MCUs of every sampling
 * and over a background that shows through.
 */
TEST(kv2jpg, WritesCjpegsBytes)
{
	// Without -s the frame must show 0x22, the same as 420; each name maps to cjpeg's
	// horizontal-by-vertical factors.
	static const struct {
		const char *name;	/* kv2jpg's -s, null for none */
		const char *factors;	/* cjpeg's -sample, null for none */
		int sampling;		/* of luminance in the frame header */
	} samplings[] = {
		{nullptr, nullptr, 0x22},
		{"444", "1x1", 0x11},
		{"422", "2x1", 0x21},
		{"420", "2x2", 0x22},
	};
	// Widths and heights that are not multiples of 8 or 16, down to one pixel, leave partial
	// blocks and MCUs.
	static const struct {
		uint32_t width;
		uint32_t height;
		const char *background;
	} images[] = {
		{37, 21, "fff"},
		{17, 9, "3a7"},
		{1, 1, "ff8000"},
	};
	static const char *const qualities[] = {"0", "60", "100"};

	for (const auto &image : images) {
		const std::string input = kvimage(image.width, image.height,
		    translucent);
		/* Each quality with and without -o and -p, each sampling. */
		for (size_t i = 0; i < 3 * 2 * 2 * 4; i++) {
			// i is decoded as mixed-radix digits: i / 16 picks the quality, bit 3 picks -o, bit 2
			// picks -p, and the low two bits pick the sampling. For i = 29 that is quality 60 with
			// -o, -p and 444.
			const char *quality = qualities[i / 16];
			bool optimise = i / 8 % 2 == 1, progressive = i / 4 % 2 == 1;
			const auto &sampling = samplings[i % 4];
			std::vector<std::string> args = {"kv2jpg", "-b",
			    image.background, "-q", quality};
			std::vector<std::string> options = {"-quality",
			    quality};
			if (optimise) {
				args.push_back("-o");
				options.push_back("-optimize");
			}
			if (progressive) {
				args.push_back("-p");
				options.push_back("-progressive");
			}
			if (sampling.name != nullptr) {
				args.insert(args.end(), {"-s", sampling.name});
				options.insert(options.end(),
				    {"-sample", sampling.factors});
			}
			SCOPED_TRACE(joined(args) + " on " +
			    std::to_string(image.width) + " x " +
			    std::to_string(image.height));
			runresult r = run(KV2JPG, args, input);
			ASSERT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(r.out == cjpegbytes(input,
			    image.background, options)) <<
			    "differs from cjpeg " << joined(options);
			// Matching cjpeg alone does not show which frame type and sampling were used, so the
			// header is checked as well.
			expectframe(r.out, progressive, sampling.sampling);
		}
	}
}

/* -p and -s are scanned as the other options are. */
TEST(kv2jpg, ScansProgressionAndSamplingAsTheOthers)
{
	// The cases show that -s takes the rest of a cluster or the next argument as its value, that
	// the last -s wins, and that -s 420 and no -s both match cjpeg's default.
	const std::string input = kvimage(23, 19, translucent);
	const struct {
		std::vector<std::string> args;
		std::vector<std::string> cjpeg;
	} cases[] = {
		{{"kv2jpg", "-ps444"}, {"-progressive", "-sample", "1x1"}},
		{{"kv2jpg", "-s", "422", "-p"},
		    {"-sample", "2x1", "-progressive"}},
		{{"kv2jpg", "-pos", "444"},
		    {"-progressive", "-optimize", "-sample", "1x1"}},
		{{"kv2jpg", "-pq", "70", "-s444"},
		    {"-progressive", "-quality", "70", "-sample", "1x1"}},
		{{"kv2jpg", "-s444", "-s", "420"}, {}},
		{{"kv2jpg", "-s", "420"}, {}},
		{{"kv2jpg", "-s", "422", "-s444"}, {"-sample", "1x1"}},
		{{"kv2jpg", "-p", "-p", "--"}, {"-progressive"}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(joined(c.args));
		// Quality 85 is kv2jpg's default and is passed to cjpeg explicitly.
		std::vector<std::string> options = {"-quality", "85"};
		options.insert(options.end(), c.cjpeg.begin(), c.cjpeg.end());
		runresult r = run(KV2JPG, c.args, input);
		ASSERT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == cjpegbytes(input, "fff", options)) <<
		    "differs from cjpeg " << joined(options);
	}
}

struct kv2jpgrefusal {
	const char *name;
	std::vector<std::string> args;
	std::string err;
};

TEST(kv2jpg, RefusesBadCommandLinesBeforeReading)
{
	const std::string usage = "usage: kv2jpg [-b colour] [-o] [-p] "
	    "[-q quality] [-s sampling]\n";
	// Each value is judged as soon as it is scanned, so the first bad option decides the message:
	// a bad quality before an extra operand gives the strtonum error, and a bad sampling before a
	// bad quality gives the usage line. The usage line names the program as argv[0] gives it.
	const kv2jpgrefusal cases[] = {
		{"quality too large", {"kv2jpg", "-q", "101"},
		    "kv2jpg: strtonum '101': too large\n"},
		{"quality too small", {"kv2jpg", "-q", "-1"},
		    "kv2jpg: strtonum '-1': too small\n"},
		{"quality not a number", {"kv2jpg", "-q", "x"},
		    "kv2jpg: strtonum 'x': invalid\n"},
		{"quality with a trailing blank", {"kv2jpg", "-q", "50 "},
		    "kv2jpg: strtonum '50 ': invalid\n"},
		{"quality empty", {"kv2jpg", "-q", ""},
		    "kv2jpg: strtonum '': invalid\n"},
		{"-qo takes o as the quality", {"kv2jpg", "-qo"},
		    "kv2jpg: strtonum 'o': invalid\n"},
		{"the value is judged before the operand",
		    {"kv2jpg", "-q", "500", "extra"},
		    "kv2jpg: strtonum '500': too large\n"},
		{"the first bad value ends it", {"kv2jpg", "-q", "x", "-b", "z"},
		    "kv2jpg: strtonum 'x': invalid\n"},
		{"bad colour", {"kv2jpg", "-b", "zzz"}, usage},
		{"colour with a hash", {"kv2jpg", "-b", "#fff"}, usage},
		{"-bo takes o as the colour", {"kv2jpg", "-bo"}, usage},
		{"-b without a value", {"kv2jpg", "-b"}, usage},
		{"-q without a value", {"kv2jpg", "-o", "-q"}, usage},
		{"an operand", {"kv2jpg", "-b", "fff", "extra"}, usage},
		{"after a double dash", {"kv2jpg", "--", "-q", "50"}, usage},
		{"a lone dash", {"kv2jpg", "-"}, usage},
		{"an unknown letter", {"kv2jpg", "-x"}, usage},
		{"--x", {"kv2jpg", "--x"}, usage},
		{"sampling 411", {"kv2jpg", "-s", "411"}, usage},
		{"sampling empty", {"kv2jpg", "-p", "-s", ""}, usage},
		{"sampling 4444", {"kv2jpg", "-s", "4444"}, usage},
		{"sampling 44", {"kv2jpg", "-s44"}, usage},
		{"sampling as cjpeg writes it", {"kv2jpg", "-s", "1x1"}, usage},
		{"sampling with a blank", {"kv2jpg", "-s", " 444"}, usage},
		{"sampling with a trailing blank", {"kv2jpg", "-s", "420 "},
		    usage},
		{"-s without a value", {"kv2jpg", "-p", "-s"}, usage},
		{"-sp takes p as the sampling", {"kv2jpg", "-sp"}, usage},
		{"-s444q50 takes the rest as the sampling",
		    {"kv2jpg", "-s444q50"}, usage},
		{"a bad sampling before a bad quality",
		    {"kv2jpg", "-s", "411", "-q", "500"}, usage},
		{"a bad quality before a bad sampling",
		    {"kv2jpg", "-q", "500", "-s", "411"},
		    "kv2jpg: strtonum '500': too large\n"},
		{"-p takes no value", {"kv2jpg", "-p", "444"}, usage},
		{"called by another name", {"./jpg", "-x"},
		    "usage: ./jpg [-b colour] [-o] [-p] [-q quality] "
		    "[-s sampling]\n"},
	};

	for (const kv2jpgrefusal &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = run(KV2JPG, c.args, kvimage(2, 2, patternpixel));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.out, "");
		// consumed of 0 shows that a refusal happens before any of the standard input is read.
		EXPECT_EQ(r.consumed, 0);
	}
}

// Root mean square of byte differences over a's length; for a = {10, 20} and b = {13, 16} the
// squares add to 25, and the square root of 12.5 is about 3.54.
static double
rmserror(const std::string &a, const std::string &b)
{
	double sum = 0;

	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		double d = (double)(unsigned char)a[i] - (unsigned char)b[i];
		sum += d * d;
	}
	return std::sqrt(sum / (double)a.size());
}

static pixel
transparent(uint32_t x, uint32_t y)
{
	// Alpha 0 everywhere, so the composited picture is the background alone.
	pixel p = patternpixel(x, y);

	p[3] = 0;
	return p;
}

TEST(kv2jpg, DecodesToTheCompositedImage)
{
	const uint32_t width = 45, height = 29;

	/* Transparent pixels vanish into the background, whatever colour. */
	static const struct {
		const char *option;
		unsigned char value;
	} backgrounds[] = {{nullptr, 255}, {"-b000", 0}, {"-b808080", 128}};
	for (const auto &b : backgrounds) {
		SCOPED_TRACE(b.option != nullptr ? b.option : "white");
		std::vector<std::string> args = {"kv2jpg"};
		if (b.option != nullptr)
			args.push_back(b.option);
		runresult r = run(KV2JPG, args, kvimage(width, height,
		    transparent));
		ASSERT_EQ(r.status, 0);
		jpegdecoded d = jpegdecode(r.out);
		EXPECT_EQ(d.error, "");
		EXPECT_EQ(d.width, width);
		EXPECT_EQ(d.height, height);
		ASSERT_EQ(d.rgb.size(), (size_t)width * height * 3);
		// A tolerance of 2 allows for lossy coding of a flat image.
		for (size_t i = 0; i < d.rgb.size(); i++)
			ASSERT_LE(std::abs((unsigned char)d.rgb[i] - b.value), 2)
			    << "at sample " << i;
	}

	/* -o changes only the entropy coding. */
	const std::string input = kvimage(width, height, translucent);
	runresult plain = run(KV2JPG, {"kv2jpg"}, input);
	runresult optimised = run(KV2JPG, {"kv2jpg", "-o"}, input);
	ASSERT_EQ(plain.status, 0);
	ASSERT_EQ(optimised.status, 0);
	// Optimised Huffman tables change the bytes but must decode to identical pixels.
	EXPECT_NE(plain.out, optimised.out);
	EXPECT_TRUE(jpegdecode(plain.out).rgb == jpegdecode(optimised.out).rgb);

	/* A higher quality comes closer to the composited input. */
	const std::string truth = compositedrows(width, height, translucent,
	    white.data());
	// The initial value is far above any error, so only the later comparisons constrain anything.
	double previous = 1e9;
	for (const char *quality : {"5", "50", "95"}) {
		SCOPED_TRACE(quality);
		runresult r = run(KV2JPG, {"kv2jpg", "-q", quality}, input);
		ASSERT_EQ(r.status, 0);
		double error = rmserror(jpegdecode(r.out).rgb, truth);
		EXPECT_LT(error, previous);
		previous = error;
	}
}

struct kv2jpgfailure {
	const char *name;
	std::string input;
	outmode mode;
	std::string err;
	bool emptyout;
	// consumed may not exceed this; emptyout says whether standard output must stay empty.
	off_t mostread;	/* how far into the input it may read */
};

TEST(kv2jpg, Failures)
{
	const std::string image = kvimage(20, 10, patternpixel);
	// A header that claims one dimension past the limit, followed by as many 8-byte pixels as that
	// dimension holds.
	const std::string toowide = kvheader(JPEG_MAX_DIMENSION + 1, 1) +
	    std::string((size_t)(JPEG_MAX_DIMENSION + 1) * 8, '\0');
	const std::string toohigh = kvheader(1, JPEG_MAX_DIMENSION + 1) +
	    std::string((size_t)(JPEG_MAX_DIMENSION + 1) * 8, '\0');
	const std::string empty = "kv2jpg: libjpeg: " +
	    jpegmessage(JERR_EMPTY_IMAGE) + "\n";
	const std::string toobig = "kv2jpg: libjpeg: " +
	    jpegmessage(JERR_IMAGE_TOO_BIG, JPEG_MAX_DIMENSION) + "\n";
	const std::string writing = "kv2jpg: libjpeg: " +
	    jpegmessage(JERR_FILE_WRITE) + "\n";
	const std::string big = kvimage(400, 300, patternpixel);
	const std::string somerows(24, '\0');
	// 2^30 bytes is far more than any of these inputs, so it does not limit reading.
	const off_t any = 1 << 30;
	const kv2jpgfailure cases[] = {
		{"width 0", kvheader(0, 5), OUTPIPE, empty, true, any},
		{"height 0", kvheader(5, 0), OUTPIPE, empty, true, any},
		/* The input is larger than a stdio buffer: no row was read. */
		{"too wide", toowide, OUTPIPE, toobig, true, 4096},
		{"too high", toohigh, OUTPIPE, toobig, true, 4096},
		/* Negative as 32-bit longs, which libjpeg compares. */
		{"width 2^31", kvheader(0x80000000u, 2) + somerows, OUTPIPE,
		    toobig, true, any},
		{"width 2^32 - 1", kvheader(0xffffffffu, 2) + somerows,
		    OUTPIPE, toobig, true, any},
		{"height 2^31", kvheader(3, 0x80000000u) + somerows, OUTPIPE,
		    toobig, true, any},
		{"both 2^32 - 1", kvheader(0xffffffffu, 0xffffffffu) +
		    somerows, OUTPIPE, toobig, true, any},
		/* Empty comes first, as in the library. */
		{"width 0, height 2^32 - 1", kvheader(0, 0xffffffffu), OUTPIPE,
		    empty, true, any},
		{"width 2^31, height 0", kvheader(0x80000000u, 0), OUTPIPE,
		    empty, true, any},
		{"cut inside the pixels", image.substr(0, image.size() - 3),
		    OUTPIPE, "kv2jpg: fread: Unexpected end of file\n", false,
		    any},
		{"short header", image.substr(0, 12), OUTPIPE,
		    "kv2jpg: fread: Unexpected end of file\n", true, any},
		{"wrong magic", "kelvorim" + image.substr(8), OUTPIPE,
		    "kv2jpg: Invalid magic value\n", true, any},
		{"full, small", image, OUTFULL, writing, true, any},
		{"full, large", big, OUTFULL, writing, true, any},
		{"closed", image, OUTCLOSED, writing, true, any},
	};

	for (const kv2jpgfailure &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = run(KV2JPG, {"kv2jpg"}, c.input, c.mode);
		// Even with closed output, the program must exit with status 1 rather than be killed by a
		// signal.
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, c.err);
		if (c.emptyout) {
			EXPECT_EQ(r.out, "");
		}
		EXPECT_LE(r.consumed, c.mostread);
	}
}

/*
 * Only optimised tables need libjpeg's whole-image buffer, about 3 bytes a
 * pixel: JPEGMEM bounds it, and the refusal says how to lift the bound.
 */
TEST(kv2jpg, OptimisedTablesHoldToJPEGMEM)
{
	const std::string image = kvimage(400, 300, patternpixel);
	auto withjpegmem = [&](const char *value, const char *option) {
		std::vector<std::string> args = {"kv2jpg"};
		if (option != nullptr)
			args.push_back(option);
		// A null value passes the bare name JPEGMEM with no value, which the runs here treat as
		// unbounded.
		return runseries({{KV2JPG, args, OUTPIPE,
		    {value != nullptr ? std::string("JPEGMEM=") + value :
		    "JPEGMEM"}}}, image, INFILE)[0];
	};
	const runresult optimised = withjpegmem(nullptr, "-o");
	const runresult plain = withjpegmem(nullptr, nullptr);
	ASSERT_EQ(optimised.status, 0);
	ASSERT_EQ(plain.status, 0);
	ASSERT_NE(optimised.out, plain.out);

	// JPEGMEM counts thousands of bytes: 100 allows 100000, below the roughly 360000 that 400 x
	// 300 pixels need at 3 bytes each, while 1000 allows 1000000.
	runresult r = withjpegmem("100", "-o");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "kv2jpg: image needs more than 100000 bytes of "
	    "memory; set JPEGMEM to allow more\n");
	EXPECT_EQ(r.out, "");
	r = withjpegmem("1000", "-o");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, optimised.out);
	// Without -o no whole-image buffer is kept, so even 1000 bytes are enough and the output is
	// unchanged.
	r = withjpegmem("1", nullptr);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, plain.out);
}

/*
 * Progressive coding keeps the whole image as coefficients from the start,
 * 128 bytes a block of each component, rounded out to whole MCUs: JPEGMEM
 * bounds that as it bounds -o's, and the bound follows the sampling. Just
 * below means the coefficients alone do not fit; just above leaves 64 kB
 * for the rest of libjpeg's memory, some 40 kB at this width. Without -p
 * and -o nothing is kept, whatever the sampling.
 */
TEST(kv2jpg, ProgressionHoldsToJPEGMEM)
{
	const uint32_t width = 401, height = 299;
	const std::string image = kvimage(width, height, patternpixel);
	/* Blocks of 8 x 8 and of 16 x 8 and 16 x 16 pixels, each of 128 bytes. */
	const size_t blocks = (size_t)(width + 7) / 8 * ((height + 7) / 8);
	const size_t wide = (size_t)(width + 15) / 16 * ((height + 7) / 8);
	const size_t big = (size_t)(width + 15) / 16 * ((height + 15) / 16);
	auto withjpegmem = [&](const std::string &value,
	    std::vector<std::string> args) {
		args.insert(args.begin(), "kv2jpg");
		return runseries({{KV2JPG, args, OUTPIPE,
		    {value.empty() ? "JPEGMEM" : "JPEGMEM=" + value}}}, image,
		    INFILE)[0];
	};
	const struct {
		std::vector<std::string> args;
		size_t bytes;	/* of coefficients; 0: none are kept */
	} cases[] = {
		/* Three components at full resolution. */
		{{"-p", "-s", "444"}, 3 * blocks * 128},
		/* Luminance in whole MCUs, two blocks for each chroma block. */
		{{"-op", "-s", "422"}, (2 * wide + 2 * wide) * 128},
		{{"-p"}, (4 * big + 2 * big) * 128},
		{{"-s", "420", "-p"}, (4 * big + 2 * big) * 128},
		{{"-s", "444"}, 0},
		{{"-s", "422"}, 0},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(joined(c.args));
		const runresult unbounded = withjpegmem("", c.args);
		ASSERT_EQ(unbounded.status, 0);
		// Without -p or -o the tightest bound, 1000 bytes, must still give the unbounded output.
		if (c.bytes == 0) {
			runresult r = withjpegmem("1", c.args);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(r.out == unbounded.out);
			continue;
		}
		// below rounds down, so it falls short of the coefficients; for 444, 744192 bytes give
		// 744, that is 744000, and above is 809, adding 1 to undo the rounding and 64 for the
		// rest.
		const size_t below = c.bytes / 1000, above = below + 1 + 64;
		runresult r = withjpegmem(std::to_string(below), c.args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "kv2jpg: image needs more than " +
		    std::to_string(below * 1000) + " bytes of memory; set "
		    "JPEGMEM to allow more\n");
		EXPECT_EQ(r.out, "");
		r = withjpegmem(std::to_string(above), c.args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == unbounded.out);
	}
}
