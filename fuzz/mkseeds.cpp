/*
 * mkseeds folder
 * Writes the fuzzers' first inputs, made by the tests' own fixture code,
 * into folder/kv, folder/png and folder/jpeg. They are small, so that the
 * fuzzer spends its time mutating rather than decoding, and each shows
 * the fuzzer a feature that random bytes would take long to find.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "tests/colourutil.h"
#include "tests/jpegutil.h"
#include "tests/pngutil.h"
#include "tests/testutil.h"

static std::string folder;

static void
save(const char *kind, const std::string &name, const std::string &data)
{
	std::string dir = folder + "/" + kind;
	std::string path = dir + "/" + name;
	FILE *f;

	if (mkdir(dir.c_str(), 0777) < 0 && errno != EEXIST) {
		perror(dir.c_str());
		exit(1);
	}
	if ((f = fopen(path.c_str(), "wb")) == nullptr ||
	    fwrite(data.data(), 1, data.size(), f) != data.size() ||
	    fclose(f) != 0) {
		perror(path.c_str());
		exit(1);
	}
}

static void
kvseeds(void)
{
	static const struct {
		uint32_t width, height;
	} sizes[] = {{0, 0}, {1, 1}, {3, 5}, {7, 2}, {0, 5}, {5, 0}};

	for (const auto &s : sizes)
		save("kv", "image-" + std::to_string(s.width) + "x" +
		    std::to_string(s.height), kvimage(s.width, s.height,
		    patternpixel));
	/* Every kind of pixel a compositor tells apart. */
	save("kv", "alphas", kvimage(4, 1, [](uint32_t x, uint32_t) {
		static const pixel p[] = {{0, 0, 0, 0}, {65535, 0, 0, 65535},
		    {1234, 40000, 65535, 32768}, {65535, 65535, 65535, 1}};
		return p[x];
	}));
	/*
	 * What kv2png -r tells apart: grey of 2 bits, a few colours with
	 * alpha, and more colours than a palette holds, all of 8 bits.
	 */
	save("kv", "grey-levels", kvimage(8, 2, [](uint32_t x, uint32_t y) {
		uint16_t v = (uint16_t)((x + y) % 4 * 0x5555);
		return pixel{v, v, v, 65535};
	}));
	save("kv", "few-colours", kvimage(5, 3, [](uint32_t x, uint32_t y) {
		static const pixel p[] = {{65535, 0, 0, 65535},
		    {0, 0x8080, 0, 0}, {0x1212, 0x3434, 0x5656, 0x7878}};
		return p[(x + y) % 3];
	}));
	save("kv", "eight-bits", kvimage(17, 16, [](uint32_t x, uint32_t y) {
		return pixel{(uint16_t)(x * 15 * 257), (uint16_t)(y * 16 * 257),
		    0x4242, 65535};
	}));
	/* Claims that the data does not back, and empty images of any width. */
	save("kv", "claim-huge", kvheader(4294967295u, 4294967295u) +
	    std::string(64, '\x7f'));
	save("kv", "claim-wide-empty", kvheader(4294967295u, 0));
	save("kv", "claim-tall-empty", kvheader(0, 4294967295u));
	save("kv", "claim-short", kvheader(65536, 65536) +
	    std::string(100, '\0'));
	save("kv", "header-cut", kvheader(2, 2).substr(0, 11));
}

static std::string
pngname(const pngpicture &p, const char *extra)
{
	return "type" + std::to_string(p.colourtype) + "-depth" +
	    std::to_string(p.depth) + (p.interlaced ? "-interlaced" : "") +
	    extra;
}

static pngpicture
pngof(int type, int depth, bool interlaced)
{
	pngpicture p = {};

	p.width = 9;
	p.height = 5;
	p.colourtype = type;
	p.depth = depth;
	p.interlaced = interlaced;
	int channels = pngchannels(type);
	uint32_t top = (1u << depth) - 1;
	for (uint32_t i = 0; i < p.width * p.height * channels; i++)
		p.samples.push_back((uint16_t)(i * 2654435761u >> 7) & top);
	if (type == PNG_COLOR_TYPE_PALETTE)
		for (uint32_t i = 0; i <= top; i++)
			p.palette.push_back({(uint8_t)(i * 37), (uint8_t)(i * 91),
			    (uint8_t)(255 - i)});
	return p;
}

/* The PNG with a chunk put in after IHDR (8 + 25 bytes in). */
static std::string
withchunk(const std::string &png, const std::string &chunk)
{
	return png.substr(0, 33) + chunk + png.substr(33);
}

static void
pngseeds(void)
{
	static const struct {
		int type;
		std::vector<int> depths;
	} kinds[] = {
		{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
		{PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
		{PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
		{PNG_COLOR_TYPE_RGB, {8, 16}},
		{PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
	};

	for (const auto &k : kinds)
		for (int depth : k.depths)
			for (bool interlaced : {false, true}) {
				pngpicture p = pngof(k.type, depth, interlaced);
				save("png", pngname(p, ""), writepng(p));
			}

	pngpicture p = pngof(PNG_COLOR_TYPE_PALETTE, 4, false);
	p.palettealpha = {0, 128, 255, 7};
	save("png", pngname(p, "-trns"), writepng(p));
	p = pngof(PNG_COLOR_TYPE_GRAY, 8, false);
	p.transparent = true;
	p.transparentcolour = {(uint16_t)p.samples[0], 0, 0};
	save("png", pngname(p, "-trns"), writepng(p));
	p = pngof(PNG_COLOR_TYPE_RGB, 16, true);
	p.transparent = true;
	p.transparentcolour = {p.samples[0], p.samples[1], p.samples[2]};
	save("png", pngname(p, "-trns"), writepng(p));

	std::string plain = writepng(pngof(PNG_COLOR_TYPE_RGB, 8, false));
	save("png", "text", withchunk(plain, makechunk("tEXt",
	    std::string("Comment\0made by mkseeds", 23))));
	save("png", "itxt", withchunk(plain, makechunk("iTXt",
	    std::string("Title\0\0\0en\0Titel\0seeds", 23))));
	save("png", "gamma-chrm", withchunk(withchunk(plain,
	    makechunk("gAMA", std::string("\0\0\xb1\x8f", 4))),
	    makechunk("sRGB", std::string("\0", 1))));
	/* Headers that claim more than the data holds. */
	save("png", "claim-huge", claimingpng(65536, 65536, 8,
	    PNG_COLOR_TYPE_GRAY, 0, 16));
	save("png", "claim-huge-interlaced", claimingpng(65536, 65536, 1,
	    PNG_COLOR_TYPE_GRAY, 1, 16));
	save("png", "claim-wide", claimingpng(1000000, 1, 16,
	    PNG_COLOR_TYPE_RGB_ALPHA, 0, 16));
	/*
	 * The first Adam7 pass of a 65536 x 65536 1-bit image, 2000 of its
	 * 8192 rows: 2 MB of data after inflating, for 2000 rows of the
	 * image, whose whole width a decoder into one block touches.
	 */
	save("png", "interlaced-first-pass", claimingpng(65536, 65536, 1,
	    PNG_COLOR_TYPE_GRAY, 1, 2000 * (1 + 65536 / 8 / 8)));
	/* Two images back to back, as a stream of frames is. */
	save("png", "two-images", plain + plain);

	/*
	 * For png2kv -c: profiles of matrix and curves on RGB of both
	 * depths and on grey, a table profile, and calibrated RGB.
	 */
	save("png", "iccp-p3", withchunk(plain, iccpchunk(rgbprofile(p3xy,
	    0))));
	save("png", "iccp-romm-16", withchunk(writepng(pngof(
	    PNG_COLOR_TYPE_RGB_ALPHA, 16, false)), iccpchunk(rgbprofile(
	    rommxy, 1.8))));
	save("png", "iccp-grey", withchunk(writepng(pngof(PNG_COLOR_TYPE_GRAY,
	    8, true)), iccpchunk(greyprofile(1.8))));
	save("png", "iccp-cmyk-table", withchunk(plain, iccpchunk(
	    cmykprofile(3))));
	std::string chrm;
	for (double v : p3xy)
		for (int shift = 24; shift >= 0; shift -= 8)
			chrm += (char)((uint32_t)(v * 100000 + 0.5) >> shift);
	save("png", "gama-chrm-p3", withchunk(withchunk(plain, makechunk("gAMA",
	    std::string("\0\0\xd9\x04", 4))), makechunk("cHRM", chrm)));
	/* For png2kv -a: eXIf, in both byte orders. */
	save("png", "exif-ii-6", withchunk(plain, makechunk("eXIf",
	    exifdata(false, {orientationentry(6)}).substr(6))));
	save("png", "exif-mm-7-interlaced", withchunk(writepng(pngof(
	    PNG_COLOR_TYPE_RGB, 8, true)), makechunk("eXIf", exifdata(true,
	    {orientationentry(7)}).substr(6))));
}

static void
jpegseeds(void)
{
	static const struct {
		const char *name;
		jpegsettings settings;
	} kinds[] = {
		{"baseline-444", {13, 7, JCS_YCbCr, 85, 1, 1, false}},
		{"baseline-420", {17, 9, JCS_YCbCr, 75, 2, 2, false}},
		{"baseline-422", {16, 8, JCS_YCbCr, 90, 2, 1, false}},
		{"baseline-411", {33, 3, JCS_YCbCr, 50, 4, 1, false}},
		{"grey", {11, 5, JCS_GRAYSCALE, 85, 1, 1, false}},
		{"rgb", {8, 8, JCS_RGB, 95, 1, 1, false}},
		{"cmyk", {5, 5, JCS_CMYK, 85, 1, 1, false}},
		{"progressive-420", {19, 11, JCS_YCbCr, 80, 2, 2, true}},
		{"progressive-grey", {9, 9, JCS_GRAYSCALE, 80, 1, 1, true}},
		{"arithmetic", {12, 6, JCS_YCbCr, 85, 2, 2, false, true}},
		{"arithmetic-progressive", {12, 6, JCS_YCbCr, 85, 1, 1, true,
		    true}},
		{"restarts", {40, 16, JCS_YCbCr, 85, 2, 2, false, false, 1}},
		{"restarts-progressive", {40, 16, JCS_YCbCr, 85, 1, 1, true,
		    false, 2}},
	};

	for (const auto &k : kinds)
		save("jpeg", k.name, jpegimage(k.settings));
	/* Four components, told apart by the Adobe marker or taken for CMYK. */
	for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK})
		for (bool adobe : {true, false})
			for (bool progressive : {false, true}) {
				jpegsettings s = {7, 6, space, 85, 2, 1,
				    progressive};
				s.adobe = adobe;
				save("jpeg", std::string(space == JCS_CMYK ?
				    "four-cmyk" : "four-ycck") + (adobe ? "" :
				    "-unmarked") + (progressive ? "-progressive" :
				    ""), jpegimage(s));
			}
	std::string small = jpegimage({4, 4, JCS_YCbCr, 85, 2, 2, false});
	std::string big = jpegimage({24, 16, JCS_YCbCr, 85, 2, 2, false});
	save("jpeg", "exif-thumbnail", jpegwiththumbnail(big, small));
	save("jpeg", "fill-bytes", jpegwithfill(small));
	save("jpeg", "two-images", small + small);
	/*
	 * Long runs of fill: before a marker of the image, after an image
	 * cut short inside a stuffed 0xFF 0x00, after a frame that fails,
	 * and after garbage, each before the next image, which a look-ahead
	 * that held the run back would wait for on a pipe.
	 */
	const std::string fill(5000, '\xff');
	size_t sos = jpegsegment(small, 0xda);
	if (sos != std::string::npos)
		save("jpeg", "fill-before-sos", small.substr(0, sos) + fill +
		    small.substr(sos));
	std::string noisy = jpegimage({24, 16, JCS_YCbCr, 100, 1, 1, false},
	    [](uint32_t x, uint32_t y, int c) {
		return (uint8_t)((x * 2654435761u ^ y * 40503u ^ c * 97u) >> 5);
	});
	size_t stuffed = noisy.find(std::string("\xff\x00", 2),
	    jpegsegment(noisy, 0xda));
	if (stuffed != std::string::npos)
		save("jpeg", "cut-in-stuffing-fill", noisy.substr(0,
		    stuffed + 1) + fill + small);
	save("jpeg", "failing-then-fill", noisy.substr(0, noisy.size() - 40) +
	    "\xff\x05" + fill + small);
	save("jpeg", "garbage-then-fill", "XY" + fill + small);
	/* Cut inside the entropy-coded data: a warning, then padding. */
	std::string progressive = jpegimage({19, 11, JCS_YCbCr, 80, 2, 2,
	    true});
	save("jpeg", "progressive-cut", progressive.substr(0,
	    progressive.size() * 2 / 3));
	/*
	 * Frames that claim the largest width or height that libjpeg takes,
	 * cut short: the rest is padding, made quickly in one dimension.
	 */
	size_t sof = jpegsegment(small, 0xc0);
	if (sof != std::string::npos) {
		std::string wide = small, tall = small;
		wide[sof + 7] = tall[sof + 5] = '\xff';
		wide[sof + 8] = tall[sof + 6] = '\xdc';
		save("jpeg", "claim-wide", wide.substr(0, wide.size() - 2));
		save("jpeg", "claim-tall", tall.substr(0, tall.size() - 2));
	}
	/*
	 * The limits: more scans than jpg2kv takes, and a progressive image
	 * whose whole-image buffers would pass 1 GiB.
	 */
	jpegsettings repeatable = {16, 16, JCS_YCbCr, 80, 2, 2, true};
	repeatable.spectral = true;
	save("jpeg", "scans-501", jpegwithscans(jpegimage(repeatable), 501));
	/*
	 * Empty arithmetic-coded scans over a claim of 1024 x 1024, past
	 * the budget on the blocks that scans decode from scan 64 on.
	 */
	jpegsettings costly = {16, 16, JCS_YCbCr, 80, 1, 1, true, true};
	costly.spectral = true;
	save("jpeg", "scans-past-budget", jpegwithscans(jpegclaiming(
	    jpegimage(costly), 1024, 1024), 200));
	std::string claimed = jpegclaiming(progressive, 20000, 20000);
	save("jpeg", "progressive-claim-huge", claimed.substr(0,
	    claimed.size() / 2));

	/*
	 * EXIF orientations for jpg2kv -a, in both byte orders: the tag after
	 * another, XMP first and a thumbnail in IFD1, a progressive image,
	 * and a mirrored one, which streams.
	 */
	const int app1 = JPEG_APP0 + 1;
	const exifentry make = {0x010f, 2, 4, 0x43616d00};
	const std::string xmp("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>",
	    41);
	jpegsettings oriented = {13, 7, JCS_YCbCr, 85, 2, 2, false};
	oriented.markers = {{app1, exifdata(false, {make,
	    orientationentry(6)})}};
	save("jpeg", "exif-ii-6", jpegimage(oriented));
	oriented.markers = {{app1, xmp}, {app1, exifdata(true,
	    {orientationentry(3)}, {orientationentry(1)}, small)}};
	save("jpeg", "exif-mm-3-xmp-thumbnail", jpegimage(oriented));
	oriented.markers = {{app1, exifdata(false, {orientationentry(2)})}};
	save("jpeg", "exif-ii-2", jpegimage(oriented));
	jpegsettings turnedprogressive = {11, 9, JCS_YCbCr, 80, 2, 2, true};
	turnedprogressive.markers = {{app1, exifdata(true,
	    {orientationentry(8)})}};
	save("jpeg", "exif-mm-8-progressive", jpegimage(turnedprogressive));

	/*
	 * For jpg2kv -c: a profile of matrix and curves, a grey one, a CMYK
	 * table, and one in chunks, out of order, among FlashPix segments.
	 */
	jpegsettings tagged = {13, 7, JCS_YCbCr, 85, 2, 2, false};
	tagged.markers = iccsegments(rgbprofile(p3xy, 0), 65519);
	save("jpeg", "icc-p3", jpegimage(tagged));
	tagged.markers = iccsegments(rgbprofile(rommxy, 1.8), 150);
	std::swap(tagged.markers[0], tagged.markers[2]);
	tagged.markers.insert(tagged.markers.begin() + 1, {JPEG_APP0 + 2,
	    std::string("FPXR\0\0\0\1\0\0\0\0", 12)});
	save("jpeg", "icc-split", jpegimage(tagged));
	jpegsettings grey = {11, 5, JCS_GRAYSCALE, 85, 1, 1, false};
	grey.markers = iccsegments(greyprofile(2.2), 65519);
	save("jpeg", "icc-grey", jpegimage(grey));
	jpegsettings inks = {5, 5, JCS_CMYK, 85, 1, 1, false};
	inks.markers = iccsegments(cmykprofile(3), 65519);
	save("jpeg", "icc-cmyk", jpegimage(inks));
}

int
main(int argc, char *argv[])
{
	if (argc != 2) {
		fprintf(stderr, "usage: mkseeds folder\n");
		return 2;
	}
	folder = argv[1];
	if (mkdir(folder.c_str(), 0777) < 0 && errno != EEXIST) {
		perror(folder.c_str());
		return 1;
	}
	kvseeds();
	pngseeds();
	jpegseeds();
	return 0;
}
