#include "common/colourmanage.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <lcms2.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/colourutil.h"
#include "tests/jpegutil.h"
#include "tests/pngutil.h"
#include "tests/testutil.h"

/* The samples of a kelvorin image: 4 a pixel, rows top first. */
static std::vector<uint16_t>
samplesof(const std::string &kv, uint32_t *width = nullptr,
    uint32_t *height = nullptr)
{
	std::vector<uint16_t> s;
	size_t i;

	if (kv.size() < 16)
		return s;
	if (width != nullptr)
		*width = (uint32_t)(unsigned char)kv[8] << 24 |
		    (unsigned char)kv[9] << 16 | (unsigned char)kv[10] << 8 |
		    (unsigned char)kv[11];
	if (height != nullptr)
		*height = (uint32_t)(unsigned char)kv[12] << 24 |
		    (unsigned char)kv[13] << 16 | (unsigned char)kv[14] << 8 |
		    (unsigned char)kv[15];
	for (i = 16; i + 1 < kv.size(); i += 2)
		s.push_back((uint16_t)((unsigned char)kv[i] << 8 |
		    (unsigned char)kv[i + 1]));
	return s;
}

/*
 * The largest difference of any colour sample from expected (3 a pixel);
 * every alpha must be alpha[i], or opaque where that is empty.
 */
static long
worst(const std::string &kv, const std::vector<double> &expected,
    const std::vector<uint16_t> &alpha = {})
{
	std::vector<uint16_t> s = samplesof(kv);
	long most = 0;
	size_t i;

	EXPECT_EQ(s.size(), expected.size() / 3 * 4);
	if (s.size() != expected.size() / 3 * 4)
		return 65535;
	for (i = 0; i < s.size(); i++) {
		if (i % 4 == 3) {
			EXPECT_EQ(s[i], alpha.empty() ? 65535 : alpha[i / 4]);
			continue;
		}
		most = std::max(most, lround(fabs(s[i] -
		    expected[i / 4 * 3 + i % 4])));
	}
	return most;
}

/* The bound on every sample: 0.2 % of full scale. */
static const long bound = 131;
/*
 * What matrix and curves keep to, by the steps of the encoding table:
 * 27 for half a step at the top, 1 for rounding, a few more for the
 * profile's 16-bit fixed-point colorants.
 */
static const long matrixbound = 33;

/*
 * RGB samples, 0 to 1, through a profile's curve and matrix into sRGB,
 * as 16-bit values: the profile's meaning worked out in double precision.
 */
static std::vector<double>
expectedrgb(const std::vector<double> &rgb, const double xy[8],
    double exponent)
{
	std::vector<double> out;
	double m[3][3], lin[3];
	size_t i;
	int r;

	tosrgb(xy, m);
	for (i = 0; i + 2 < rgb.size(); i += 3) {
		for (r = 0; r < 3; r++)
			lin[r] = exponent > 0 ? pow(rgb[i + r], exponent) :
			    srgbdecode(rgb[i + r]);
		for (r = 0; r < 3; r++)
			out.push_back(65535 * srgbencode(m[r][0] * lin[0] +
			    m[r][1] * lin[1] + m[r][2] * lin[2]));
	}
	return out;
}

/* A picture whose samples cover the range, saturated colours among them. */
static pngpicture
picture(int type, int depth, uint32_t width, uint32_t height)
{
	std::mt19937 random(12345);
	pngpicture p{};
	int channels = pngchannels(type);
	uint32_t top = (1u << depth) - 1;

	p.width = width;
	p.height = height;
	p.colourtype = type;
	p.depth = depth;
	for (uint32_t i = 0; i < width * height; i++) {
		for (int c = 0; c < channels; c++) {
			uint32_t v = random() % (top + 1);
			/* A third of the pixels lie on the gamut's edge. */
			if (i % 3 == 0 && c < 3)
				v = c == (int)(i / 3 % 3) ? top - v % 8 : v % 8;
			p.samples.push_back((uint16_t)v);
		}
	}
	return p;
}

/* The picture's colour samples, 0 to 1, grey spread to RGB. */
static std::vector<double>
unitrgb(const pngpicture &p)
{
	std::vector<double> rgb;
	int channels = pngchannels(p.colourtype);
	double top = (1 << p.depth) - 1;

	for (size_t i = 0; i < p.samples.size(); i += channels)
		for (int c = 0; c < 3; c++)
			rgb.push_back(p.samples[i + (channels < 3 ? 0 : c)] /
			    top);
	return rgb;
}

static std::vector<uint16_t>
alphaof(const pngpicture &p)
{
	std::vector<uint16_t> alpha;
	int channels = pngchannels(p.colourtype);

	for (size_t i = channels - 1; i < p.samples.size(); i += channels)
		alpha.push_back((uint16_t)(p.depth == 8 ? p.samples[i] * 257 :
		    p.samples[i]));
	return alpha;
}

/* A decoded JPEG's 8-bit RGB samples, 0 to 1. */
static std::vector<double>
unitrgb(const jpegdecoded &d)
{
	std::vector<double> rgb;

	for (unsigned char c : d.rgb)
		rgb.push_back(c / 255.0);
	return rgb;
}

struct matrixcase {
	const char *name;
	const double *xy;
	double exponent;
};

static const matrixcase matrixcases[] = {
	{"Display P3", p3xy, 0},
	{"ProPhoto with gamma 1.8", rommxy, 1.8},
	{"sRGB itself", srgbxy, 0},
};

/*
 * Matrix-and-curves profiles on JPEG and on PNG of 8 and 16 bits, alpha
 * among them: every sample where the matrices and curves say, and an
 * sRGB image where it was.
 */
TEST(colourmanage, ConvertsMatrixProfilesAsTheyMeanIt)
{
	const jpegsettings settings = {40, 24, JCS_YCbCr, 95, 1, 1, false};

	for (const matrixcase &c : matrixcases) {
		SCOPED_TRACE(c.name);
		const std::string profile = rgbprofile(c.xy, c.exponent);
		jpegsettings s = settings;
		s.markers = iccsegments(profile, 65519);
		const std::string jpeg = jpegimage(s);
		const jpegdecoded decoded = jpegdecode(jpeg);
		runresult r = run(JPG2KV, {"jpg2kv", "-c"}, jpeg);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_LE(worst(r.out, expectedrgb(unitrgb(decoded), c.xy,
		    c.exponent)), matrixbound);
		/* sRGB stays within the encoding table's steps. */
		if (c.xy == srgbxy) {
			EXPECT_LE(worst(r.out, expectedrgb(unitrgb(decoded),
			    srgbxy, 0)), 28);
		}

		for (int depth : {8, 16}) {
			for (int type : {PNG_COLOR_TYPE_RGB,
			    PNG_COLOR_TYPE_RGB_ALPHA}) {
				SCOPED_TRACE(depth);
				SCOPED_TRACE(type);
				pngpicture p = picture(type, depth, 48, 20);
				const std::string png = withchunks(writepng(p),
				    {iccpchunk(profile)});
				r = run(PNG2KV, {"png2kv", "-c"}, png);
				EXPECT_EQ(r.status, 0);
				EXPECT_EQ(r.err, "");
				std::vector<uint16_t> alpha;
				if (type == PNG_COLOR_TYPE_RGB_ALPHA)
					alpha = alphaof(p);
				EXPECT_LE(worst(r.out, expectedrgb(unitrgb(p),
				    c.xy, c.exponent), alpha), matrixbound);
			}
		}
	}
}

/*
 * 16-bit samples on the edge of wide gamuts, where lcms2's optimised
 * transform errs most, against its exact one.
 */
TEST(colourmanage, KeepsToTheExactTransformOnWideGamuts)
{
	cmsHPROFILE srgb = cmsCreate_sRGBProfile();

	for (const matrixcase &c : matrixcases) {
		SCOPED_TRACE(c.name);
		const std::string profile = rgbprofile(c.xy, c.exponent);
		cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(),
		    (cmsUInt32Number)profile.size());
		cmsHTRANSFORM exact = cmsCreateTransform(from, TYPE_RGB_16,
		    srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
		    cmsFLAGS_NOOPTIMIZE);
		ASSERT_NE(exact, nullptr);
		pngpicture p = picture(PNG_COLOR_TYPE_RGB, 16, 64, 64);
		/* Greens and greens with a little red or blue. */
		for (size_t i = 0; i < p.samples.size(); i += 3) {
			p.samples[i + 1] = (uint16_t)(65535 - p.samples[i + 1] %
			    4096);
			p.samples[i] %= 8192;
			p.samples[i + 2] %= 8192;
		}
		std::vector<uint16_t> out(p.samples.size());
		cmsDoTransform(exact, p.samples.data(), out.data(),
		    (cmsUInt32Number)(p.samples.size() / 3));
		std::vector<double> expected(out.begin(), out.end());
		runresult r = run(PNG2KV, {"png2kv", "-c"},
		    withchunks(writepng(p), {iccpchunk(profile)}));
		EXPECT_EQ(r.err, "");
		EXPECT_LE(worst(r.out, expected), matrixbound);
		cmsDeleteTransform(exact);
		cmsCloseProfile(from);
	}
	cmsCloseProfile(srgb);
}

/* Grey profiles on grey images, of every depth and importer. */
TEST(colourmanage, ConvertsGreyAsItsCurveSays)
{
	const std::string profile = greyprofile(1.8);
	std::vector<double> grey;

	jpegsettings s = {30, 10, JCS_GRAYSCALE, 95, 1, 1, false};
	s.markers = iccsegments(profile, 65519);
	const std::string jpeg = jpegimage(s);
	runresult r = run(JPG2KV, {"jpg2kv", "-c"}, jpeg);
	EXPECT_EQ(r.err, "");
	EXPECT_LE(worst(r.out, expectedrgb(unitrgb(jpegdecode(jpeg)), srgbxy,
	    1.8)), matrixbound);

	for (int depth : {8, 16}) {
		for (int type : {PNG_COLOR_TYPE_GRAY,
		    PNG_COLOR_TYPE_GRAY_ALPHA}) {
			SCOPED_TRACE(depth);
			SCOPED_TRACE(type);
			pngpicture p = picture(type, depth, 40, 12);
			r = run(PNG2KV, {"png2kv", "-c"},
			    withchunks(writepng(p), {iccpchunk(profile)}));
			EXPECT_EQ(r.err, "");
			std::vector<uint16_t> alpha;
			if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
				alpha = alphaof(p);
			EXPECT_LE(worst(r.out, expectedrgb(unitrgb(p), srgbxy,
			    1.8), alpha), matrixbound);
		}
	}
}

static std::string
fixedchunk(const char *type, const std::vector<double> &values)
{
	std::string data;

	for (double v : values) {
		uint32_t u = (uint32_t)lround(v * 100000);
		for (int shift = 24; shift >= 0; shift -= 8)
			data += (char)(u >> shift & 0xff);
	}
	return makechunk(type, data);
}

/*
 * PNG's own colour chunks: gAMA and cHRM as calibrated RGB, sRGB as sRGB
 * already, an iCCP before them all.
 */
TEST(colourmanage, TakesPngColourChunksAsCalibratedRgb)
{
	const pngpicture p = picture(PNG_COLOR_TYPE_RGB, 8, 32, 16);
	const std::string png = writepng(p);
	const std::string p3 = fixedchunk("cHRM", std::vector<double>(p3xy,
	    p3xy + 8));
	const std::string gamma18 = fixedchunk("gAMA", {1 / 1.8});
	const std::string gamma22 = fixedchunk("gAMA", {0.45455});
	const std::string srgb = makechunk("sRGB", std::string(1, '\0'));
	const std::string asstored = run(PNG2KV, {"png2kv"}, png).out;
	struct {
		const char *name;
		std::vector<std::string> chunks;
		const double *xy;	/* null: as stored */
		double exponent;
	} cases[] = {
		{"gAMA and cHRM", {gamma18, p3}, p3xy, 1.8},
		{"gAMA alone", {gamma22}, srgbxy, 1 / 0.45455},
		{"cHRM alone: sRGB's curve", {p3}, p3xy, 0},
		{"sRGB, with gAMA", {srgb, gamma22}, nullptr, 0},
		{"iCCP first", {iccpchunk(rgbprofile(rommxy, 1.8)), gamma22},
		    rommxy, 1.8},
		{"none", {}, nullptr, 0},
		/* libpng drops all three, and says so. */
		{"sRGB, with gAMA and cHRM that contradict it", {srgb, gamma18,
		    p3}, nullptr, 0},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		runresult r = run(PNG2KV, {"png2kv", "-c"},
		    withchunks(png, c.chunks));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err.find("png2kv"), std::string::npos);
		if (c.xy == nullptr)
			EXPECT_TRUE(r.out == asstored);
		else
			EXPECT_LE(worst(r.out, expectedrgb(unitrgb(p), c.xy,
			    c.exponent)), matrixbound);
		/* Without -c, nothing changes. */
		EXPECT_TRUE(run(PNG2KV, {"png2kv"}, withchunks(png,
		    c.chunks)).out == asstored);
	}
}

/*
 * CMYK through a table profile: lcms2's own transform of the 8-bit inks,
 * inverted where Adobe's marker says so, and not the naive formula.
 */
TEST(colourmanage, ConvertsInksThroughTheirTable)
{
	const std::string profile = cmykprofile(9);
	cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(),
	    (cmsUInt32Number)profile.size());
	cmsHPROFILE srgb = cmsCreate_sRGBProfile();

	for (bool adobe : {true, false}) {
		SCOPED_TRACE(adobe ? "Adobe's marker" : "no Adobe marker");
		jpegsettings s = {24, 16, JCS_CMYK, 95, 1, 1, false};
		s.adobe = adobe;
		s.markers = iccsegments(profile, 65519);
		const std::string jpeg = jpegimage(s);
		const jpegdecoded inks = jpegdecode(jpeg, JCS_CMYK);
		cmsHTRANSFORM t = cmsCreateTransform(from, adobe ?
		    TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb, TYPE_RGB_16,
		    INTENT_RELATIVE_COLORIMETRIC, 0);
		ASSERT_NE(t, nullptr);
		std::vector<uint16_t> out((size_t)s.width * s.height * 3);
		cmsDoTransform(t, inks.rgb.data(), out.data(),
		    s.width * s.height);
		cmsDeleteTransform(t);

		runresult r = run(JPG2KV, {"jpg2kv", "-c"}, jpeg);
		EXPECT_EQ(r.err, "");
		EXPECT_LE(worst(r.out, std::vector<double>(out.begin(),
		    out.end())), bound);
		/* The table darkens: far from the formula's colours. */
		EXPECT_GT(worst(run(JPG2KV, {"jpg2kv"}, jpeg).out,
		    std::vector<double>(out.begin(), out.end())), 4000);
	}
	cmsCloseProfile(srgb);
	cmsCloseProfile(from);
}

/*
 * A profile in many segments, in any order, among other APP2 segments,
 * converts as it does in one; a profile past one segment's room too.
 */
TEST(colourmanage, PutsTogetherAProfileInShuffledSegments)
{
	const std::string profile = rgbprofile(p3xy, 0);
	const std::string large = cmykprofile(11);
	jpegsettings s = {20, 12, JCS_YCbCr, 95, 1, 1, false};

	s.markers = iccsegments(profile, 65519);
	const std::string whole = run(JPG2KV, {"jpg2kv", "-c"},
	    jpegimage(s)).out;
	std::vector<std::pair<int, std::string>> segments =
	    iccsegments(profile, 97);
	ASSERT_GT(segments.size(), 4u);
	std::mt19937 random(7);
	std::shuffle(segments.begin(), segments.end(), random);
	segments.insert(segments.begin() + 2, {0xe2,
	    std::string("FPXR\0\0\0\1\0\0\0\0", 12)});
	s.markers = segments;
	runresult r = run(JPG2KV, {"jpg2kv", "-c"}, jpegimage(s));
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(r.out == whole);
	EXPECT_FALSE(r.out == run(JPG2KV, {"jpg2kv"}, jpegimage(s)).out);

	ASSERT_GT(large.size(), 65519u);
	jpegsettings k = {20, 12, JCS_CMYK, 95, 1, 1, false};
	k.markers = iccsegments(large, 65519);
	std::swap(k.markers[0], k.markers[1]);
	r = run(JPG2KV, {"jpg2kv", "-c"}, jpegimage(k));
	EXPECT_EQ(r.err, "");
	EXPECT_FALSE(r.out == run(JPG2KV, {"jpg2kv"}, jpegimage(k)).out);
}

/* A profile's bytes laid out by hand: header, tag table, tags' data. */
static std::string
rawprofile(const char *space, const std::vector<std::pair<std::string,
    std::string>> &tags)
{
	std::string header(128, '\0'), table, data;
	auto be32 = [](uint32_t v) {
		std::string s;
		for (int shift = 24; shift >= 0; shift -= 8)
			s += (char)(v >> shift & 0xff);
		return s;
	};
	size_t offset = 128 + 4 + 12 * tags.size();

	header.replace(8, 4, be32(0x02100000));
	header.replace(12, 4, "mntr");
	header.replace(16, 4, space);
	header.replace(20, 4, "XYZ ");
	header.replace(36, 4, "acsp");
	header.replace(68, 12, be32(0xf6d6) + be32(0x10000) + be32(0xd32d));
	for (const auto &[signature, bytes] : tags) {
		table += signature + be32((uint32_t)(offset + data.size())) +
		    be32((uint32_t)bytes.size());
		data += bytes;
		while (data.size() % 4 != 0)
			data += '\0';
	}
	std::string all = header + be32((uint32_t)tags.size()) + table + data;
	return all.replace(0, 4, be32((uint32_t)all.size()));
}

static std::string
be(uint32_t v, int bytes)
{
	std::string s;

	for (int i = bytes - 1; i >= 0; i--)
		s += (char)(v >> (8 * i) & 0xff);
	return s;
}

/* Broken, hostile and unfitting profiles, for an RGB image. */
static std::vector<std::pair<std::string, std::string>>
badprofiles(void)
{
	const std::string xyz = "XYZ " + be(0, 4) + be(0x6000, 4) +
	    be(0x3000, 4) + be(0x1000, 4);
	const std::string gamma = "curv" + be(0, 4) + be(1, 4) + be(0x1cd, 2);
	std::vector<std::pair<std::string, std::string>> tags = {
	    {"rXYZ", xyz}, {"gXYZ", xyz}, {"bXYZ", xyz}, {"rTRC", gamma},
	    {"gTRC", gamma}, {"bTRC", gamma}};
	std::mt19937 random(99);
	std::string noise(600, '\0');

	for (char &c : noise)
		c = (char)random();
	const std::string p3 = rgbprofile(p3xy, 0);
	auto with = [&](const char *signature, const std::string &bytes) {
		std::vector<std::pair<std::string, std::string>> t = tags;
		for (auto &tag : t)
			if (tag.first == signature)
				tag.second = bytes;
		return rawprofile("RGB ", t);
	};
	auto tableof = [&](int inputs, int points) {
		std::string lut = "mft2" + be(0, 4) + (char)inputs + '\3' +
		    (char)points + '\0';
		for (int i = 0; i < 9; i++)
			lut += be(i % 4 == 0 ? 0x10000 : 0, 4);
		return lut + be(2, 2) + be(2, 2) + std::string(64, '\x55');
	};
	std::string manytags = rawprofile("RGB ", tags);
	manytags.replace(128, 4, be(0xffffffff, 4));
	std::string pastend = rawprofile("RGB ", tags);
	pastend.replace(128 + 4 + 4, 4, be(0x7ffffff0, 4));

	return {
		{"random bytes", noise},
		{"cut short", p3.substr(0, p3.size() / 2)},
		{"the header alone", p3.substr(0, 128)},
		{"a CMYK profile", cmykprofile(5)},
		{"a grey profile", greyprofile(2.2)},
		{"a Lab profile", rawprofile("Lab ", {})},
		{"a tag table that claims 2^32 - 1 tags", manytags},
		{"a tag past the end", pastend},
		{"no colorants", rawprofile("RGB ", {{"rTRC", gamma}})},
		{"a curve that claims 2^32 - 1 entries", with("gTRC", "curv" +
		    be(0, 4) + be(0xffffffff, 4) + be(0x1234, 2))},
		{"a table of 255 points in 15 dimensions", rawprofile("RGB ",
		    {{"A2B0", tableof(15, 255)}})},
		{"a table of 255 points in 3 dimensions, cut short",
		    rawprofile("RGB ", {{"A2B0", tableof(3, 255)}})},
		{"a table of 40 points in 4 dimensions", rawprofile("RGB ",
		    {{"A2B0", tableof(4, 40)}})},
	};
}

/*
 * Whatever is wrong with the profile or its chunks, the image comes out as
 * stored, with status 0 and one line that says why.
 */
TEST(colourmanage, LeavesTheImageAsStoredWhereTheProfileFails)
{
	const jpegsettings settings = {16, 8, JCS_YCbCr, 90, 1, 1, false};
	const std::string p3 = rgbprofile(p3xy, 0);
	const std::string asstored = run(JPG2KV, {"jpg2kv"},
	    jpegimage(settings)).out;
	const std::string prefix = "jpg2kv: colour profile not used: ";
	std::vector<std::pair<std::string, std::vector<std::pair<int,
	    std::string>>>> cases;
	std::vector<std::pair<int, std::string>> three = iccsegments(p3, 200);

	ASSERT_EQ(three.size(), 3u);
	for (const auto &[name, profile] : badprofiles())
		cases.push_back({name, iccsegments(profile, 65519)});
	auto renumbered = [&](size_t i, int number, int count) {
		std::vector<std::pair<int, std::string>> s = three;
		s[i].second[12] = (char)number;
		s[i].second[13] = (char)count;
		return s;
	};
	cases.push_back({"a chunk numbered 0", renumbered(1, 0, 3)});
	cases.push_back({"a chunk numbered past the count",
	    renumbered(1, 4, 3)});
	cases.push_back({"counts that disagree", renumbered(2, 3, 4)});
	cases.push_back({"a chunk twice", renumbered(2, 2, 3)});
	cases.push_back({"a chunk missing", {three[0], three[2]}});

	for (const auto &[name, segments] : cases) {
		SCOPED_TRACE(name);
		jpegsettings s = settings;
		s.markers = segments;
		runresult r = run(JPG2KV, {"jpg2kv", "-c"}, jpegimage(s));
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(r.out == asstored);
		EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
	}

	/* A grey image takes no RGB profile. */
	jpegsettings grey = {16, 8, JCS_GRAYSCALE, 90, 1, 1, false};
	grey.markers = iccsegments(p3, 65519);
	runresult r = run(JPG2KV, {"jpg2kv", "-c"}, jpegimage(grey));
	EXPECT_EQ(r.err, prefix + "an RGB profile on a grey image\n");
	EXPECT_TRUE(r.out == run(JPG2KV, {"jpg2kv"}, jpegimage(grey)).out);
}

/*
 * The same in PNG, where libpng refuses some profiles itself and says so
 * first.
 */
TEST(colourmanage, LeavesThePngAsStoredWhereTheProfileFails)
{
	const std::string png = writepng(picture(PNG_COLOR_TYPE_RGB, 8, 8, 4));
	const std::string asstored = run(PNG2KV, {"png2kv"}, png).out;
	const std::string prefix = "png2kv: colour profile not used: ";

	for (const auto &[name, profile] : badprofiles()) {
		SCOPED_TRACE(name);
		runresult r = run(PNG2KV, {"png2kv", "-c"},
		    withchunks(png, {iccpchunk(profile)}));
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(r.out == asstored);
		size_t last = r.err.rfind('\n', r.err.size() - 2);
		last = last == std::string::npos ? 0 : last + 1;
		EXPECT_EQ(r.err.compare(last, prefix.size(), prefix), 0)
		    << r.err;
		/* Lines before it are libpng's. */
		EXPECT_EQ(r.err.substr(0, last).find("png2kv:"),
		    std::string::npos);
	}
}

/* The peak resident KiB of jpg2kv with args, which may warn. */
static long
peakwarning(const std::vector<std::string> &args, const std::string &input)
{
	std::vector<std::string> all = {"peakrss", JPG2KV};

	all.insert(all.end(), args.begin(), args.end());
	runresult r = run(PEAKRSS, all, input);
	EXPECT_EQ(r.status, 0);
	size_t last = r.err.rfind('\n', r.err.size() - 2);
	return strtol(r.err.c_str() + (last == std::string::npos ? 0 :
	    last + 1), nullptr, 10);
}

/*
 * Profiles that claim far more than they hold cost lcms2 no more than its
 * bound, measured against the run without -c.
 */
TEST(colourmanage, BoundsWhatAHostileProfileCosts)
{
	const jpegsettings settings = {16, 8, JCS_YCbCr, 90, 1, 1, false};
	const long plain = peakwarning({"jpg2kv"}, jpegimage(settings));

	for (const auto &[name, profile] : badprofiles()) {
		SCOPED_TRACE(name);
		jpegsettings s = settings;
		s.markers = iccsegments(profile, 65519);
		long kib = peakwarning({"jpg2kv", "-c"}, jpegimage(s));
		EXPECT_GT(kib, 0);
		EXPECT_LT(kib, plain + (long)(COLOURMEMORY >> 10) + 4096);
	}
}

/*
 * With -c each importer still reads exactly one image of a stream, and
 * the next one converts alike.
 */
TEST(colourmanage, ReadsOneImageOfMany)
{
	jpegsettings s = {20, 12, JCS_YCbCr, 95, 1, 1, false};
	s.markers = iccsegments(rgbprofile(p3xy, 0), 300);
	const std::string jpeg = jpegimage(s);
	const std::string png = withchunks(writepng(picture(
	    PNG_COLOR_TYPE_RGB_ALPHA, 16, 20, 12)), {iccpchunk(rgbprofile(
	    rommxy, 1.8))});

	for (inmode in : {INFILE, INPIPE}) {
		SCOPED_TRACE(in == INFILE ? "a file" : "a pipe");
		for (const auto &[program, image] : {std::pair(JPG2KV, jpeg),
		    std::pair(PNG2KV, png)}) {
			const std::string one = run(program, {"x", "-c"},
			    image).out;
			std::vector<runresult> r = runseries({{program,
			    {"x", "-c"}, OUTPIPE}, {program, {"x", "-c"},
			    OUTPIPE}}, image + image, in);
			ASSERT_EQ(r.size(), 2u);
			EXPECT_TRUE(r[0].out == one);
			EXPECT_TRUE(r[1].out == one);
			EXPECT_EQ(r[1].err, "");
		}
	}
}

/* A kelvorin image turned by EXIF orientation o, as jpegutil's turned. */
static std::string
turnkv(const std::string &kv, int o)
{
	uint32_t w = 0, h = 0, x, y, sx, sy;
	samplesof(kv, &w, &h);
	bool t = o >= 5;
	std::string out = kvheader(t ? h : w, t ? w : h);

	for (y = 0; y < (t ? w : h); y++) {
		for (x = 0; x < (t ? h : w); x++) {
			uint32_t tx = t ? y : x, ty = t ? x : y;
			sx = o == 2 || o == 3 || o == 7 || o == 8 ? w - 1 - tx :
			    tx;
			sy = o == 3 || o == 4 || o == 6 || o == 7 ? h - 1 - ty :
			    ty;
			out += kv.substr(16 + ((size_t)sy * w + sx) * 8, 8);
		}
	}
	return out;
}

/* Turned and converted is converted and turned, whatever is held. */
TEST(colourmanage, TurnsWhatItConverts)
{
	const jpegdecoded pattern = jpegdecode(jpegimage({5, 3, JCS_RGB, 100,
	    1, 1, false}));

	/* The reference turn against jpegutil's. */
	for (int o = 1; o <= 8; o++)
		ASSERT_TRUE(turnkv(widened(pattern), o) ==
		    widened(turned(pattern, o)));
	/* RGB as a table goes through lcms2's transform, as held too. */
	for (J_COLOR_SPACE space : {JCS_YCbCr, JCS_GRAYSCALE, JCS_CMYK,
	    JCS_RGB}) {
		SCOPED_TRACE(space);
		jpegsettings s = {13, 7, space, 95, 1, 1, false};
		s.markers = iccsegments(space == JCS_CMYK ? cmykprofile(5) :
		    space == JCS_GRAYSCALE ? greyprofile(1.8) :
		    space == JCS_RGB ? rgbtableprofile(5) :
		    rgbprofile(p3xy, 0), 65519);
		for (int o = 2; o <= 8; o++) {
			SCOPED_TRACE(o);
			s.markers.push_back({0xe1, exifdata(true,
			    {orientationentry((uint16_t)o)})});
			const std::string jpeg = jpegimage(s);
			s.markers.pop_back();
			const std::string want = turnkv(run(JPG2KV,
			    {"jpg2kv", "-c"}, jpeg).out, o);
			runresult r = run(JPG2KV, {"jpg2kv", "-a", "-c"}, jpeg);
			EXPECT_EQ(r.err, "");
			/*
			 * RGB and grey are held as stored and converted as
			 * written, exactly; CMYK is held converted, rounded
			 * to 8 bits.
			 */
			if (space != JCS_CMYK) {
				EXPECT_TRUE(r.out == want);
				continue;
			}
			std::vector<uint16_t> w = samplesof(want);
			std::vector<double> expected;
			for (size_t i = 0; i < w.size(); i++)
				if (i % 4 != 3)
					expected.push_back(w[i]);
			EXPECT_LE(worst(r.out, expected), 129);
		}
	}
}
