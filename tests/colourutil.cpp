/*
 * Builds colour test fixtures with lcms2: ICC profiles as bytes, the PNG iCCP chunk and JPEG APP2
 * segments that carry them, sRGB's transfer curves, and a matrix from one set of RGB
 * chromaticities to sRGB. Every profile builder passes its new profile handle to saved, which
 * serialises and closes it, so callers only ever hold bytes. The table profiles fill a CLUT by
 * sampling a transform from sRGB into Lab. tosrgb builds a D50-adapted matrix for each space
 * through tod50 and joins them with inverse and product.
 */
#include "tests/colourutil.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <lcms2.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/pngutil.h"
#include "tests/testutil.h"

const double srgbxy[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15,
    0.06};
const double p3xy[8] = {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150,
    0.060};
const double rommxy[8] = {0.3457, 0.3585, 0.7347, 0.2653, 0.1596, 0.8404,
    0.0366, 0.0001};

// Calls cmsSaveProfileToMem twice: first with no buffer to learn the size, then into a string of
// that size. Closes the profile, so the caller's handle is dead afterwards.
static std::string
saved(cmsHPROFILE profile)
{
	cmsUInt32Number size = 0;
	std::string bytes;

	check(profile != nullptr, "profile");
	check(cmsSaveProfileToMem(profile, nullptr, &size) != 0, "profile size");
	bytes.resize(size);
	check(cmsSaveProfileToMem(profile, bytes.data(), &size) != 0,
	    "profile");
	cmsCloseProfile(profile);
	return bytes;
}

static cmsToneCurve *
curveof(double exponent)
{
	// Parametric type 4 takes gamma, a, b, c, d: (aX + b)^gamma from X = d up, cX below, which
	// with these values is sRGB's decoding curve.
	static const double srgbcurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055,
	    1 / 12.92, 0.04045};

	// Any exponent above 0 gives a pure power curve; 0 or a negative one gives sRGB's.
	return exponent > 0 ? cmsBuildGamma(nullptr, exponent) :
	    cmsBuildParametricToneCurve(nullptr, 4, srgbcurve);
}

std::string
rgbprofile(const double xy[8], double exponent)
{
	cmsCIExyY white = {xy[0], xy[1], 1};
	cmsCIExyYTRIPLE primaries = {{xy[2], xy[3], 1}, {xy[4], xy[5], 1},
	    {xy[6], xy[7], 1}};
	cmsToneCurve *curve = curveof(exponent);
	cmsToneCurve *curves[3] = {curve, curve, curve};
	cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);

	cmsFreeToneCurve(curve);
	return saved(profile);
}

std::string
greyprofile(double exponent)
{
	cmsToneCurve *curve = curveof(exponent);
	cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);

	cmsFreeToneCurve(curve);
	return saved(profile);
}

/*
 * The CLUT's sampler: inks (4 inputs) or RGB (3), 0 to 65535, to Lab as
 * the PCS encodes it.
 */
struct sampling {
	// sRGB as doubles in 0 to 1, to Lab as doubles.
	cmsHTRANSFORM tolab;
	// 4 reads the last input as K and darkens the other three by it; 3 reads RGB alone.
	int inputs;
};

static int
sampletable(const cmsUInt16Number in[], cmsUInt16Number out[], void *data)
{
	const struct sampling *s = (const struct sampling *)data;
	// Worked example with four inputs: C = 0 and K = 32768 give k about 0.5, so red is 0.5, then
	// 0.25 once squared.
	double rgb[3], k = s->inputs == 4 ? 1 - in[3] / 65535.0 : 1;
	cmsCIELab lab;
	int c;

	for (c = 0; c < 3; c++) {
		rgb[c] = s->inputs == 4 ? (1 - in[c] / 65535.0) * k :
		    1 - in[c] / 65535.0;
		rgb[c] *= rgb[c];
	}
	cmsDoTransform(s->tolab, rgb, &lab, 1);
	cmsFloat2LabEncoded(out, &lab);
	// Nonzero lets lcms2 go on to the next grid node.
	return 1;
}

static std::string
tableprofile(int inputs, int points)
{
	cmsHPROFILE srgb = cmsCreate_sRGBProfile();
	cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
	struct sampling s = {cmsCreateTransform(srgb, TYPE_RGB_DBL, lab,
	    TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE),
	    inputs};
	cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
	cmsPipeline *table = cmsPipelineAlloc(nullptr, inputs, 3);
	cmsStage *clut = cmsStageAllocCLut16bit(nullptr, points, inputs, 3,
	    nullptr);

	check(s.tolab != nullptr && clut != nullptr, "table profile");
	// Visits each of points^inputs nodes, passing the node's 16-bit coordinates to sampletable.
	cmsStageSampleCLut16bit(clut, sampletable, &s, 0);
	/* mAB holds curves around the table, identities here. */
	cmsPipelineInsertStage(table, cmsAT_BEGIN,
	    cmsStageAllocToneCurves(nullptr, inputs, nullptr));
	cmsPipelineInsertStage(table, cmsAT_END, clut);
	cmsPipelineInsertStage(table, cmsAT_END,
	    cmsStageAllocToneCurves(nullptr, 3, nullptr));
	// A version 4 profile, whose AToB0 tag carries the curves, CLUT and curves of the pipeline.
	cmsSetProfileVersion(profile, 4.3);
	cmsSetDeviceClass(profile, inputs == 4 ? cmsSigOutputClass :
	    cmsSigDisplayClass);
	cmsSetColorSpace(profile, inputs == 4 ? cmsSigCmykData :
	    cmsSigRgbData);
	cmsSetPCS(profile, cmsSigLabData);
	cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
	cmsWriteTag(profile, cmsSigAToB0Tag, table);
	// Only the new profile goes on to saved; the pipeline, the transform and the two helper
	// profiles are released here.
	cmsPipelineFree(table);
	cmsDeleteTransform(s.tolab);
	cmsCloseProfile(lab);
	cmsCloseProfile(srgb);
	return saved(profile);
}

std::string
cmykprofile(int points)
{
	return tableprofile(4, points);
}

std::string
rgbtableprofile(int points)
{
	return tableprofile(3, points);
}

std::string
withchunks(const std::string &png, const std::vector<std::string> &chunks)
{
	/* The signature and IHDR, whose data is 13 bytes. */
	const size_t at = 8 + 12 + 13;
	std::string out = png.substr(0, at);

	for (const std::string &c : chunks)
		out += c;
	return out + png.substr(at);
}

std::string
iccpchunk(const std::string &profile)
{
	// compressBound is the worst case; compress then sets size to the real length, and the string
	// is cut to it.
	uLongf size = compressBound(profile.size());
	std::string z(size, '\0');

	check(compress((Bytef *)z.data(), &size, (const Bytef *)profile.data(),
	    profile.size()) == Z_OK, "compress");
	z.resize(size);
	// The profile name, its NUL terminator, then compression method 0 (deflate).
	return makechunk("iCCP", std::string("icc\0\0", 5) + z);
}

std::vector<std::pair<int, std::string>>
iccsegments(const std::string &profile, size_t size)
{
	std::vector<std::pair<int, std::string>> segments;
	// Rounds up: a 1000-byte profile with size 400 gives 3 segments of 400, 400 and 200; an empty
	// profile gives none.
	size_t count = (profile.size() + size - 1) / size, i;

	for (i = 0; i < count; i++)
		segments.push_back({0xe2, std::string("ICC_PROFILE\0", 12) +
		    (char)(i + 1) + (char)count + profile.substr(i * size,
		    size)});
	return segments;
}

double
srgbencode(double v)
{
	// Clamps to 0 to 1 first; srgbdecode does not clamp.
	v = v < 0 ? 0 : v > 1 ? 1 : v;
	return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055;
}

double
srgbdecode(double v)
{
	return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
}

/* a = b x c, 3 x 3. */
static void
product(const double b[3][3], const double c[3][3], double a[3][3])
{
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < 3; k++)
			a[r][k] = b[r][0] * c[0][k] + b[r][1] * c[1][k] +
			    b[r][2] * c[2][k];
}

static void
inverse(const double m[3][3], double out[3][3])
{
	// The determinant by expansion along the first row.
	double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
	    m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
	    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);

	// Cyclic index shifts give each cofactor with its sign built in; writing it to out[c][r]
	// transposes it, so out is the adjugate over det.
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			out[c][r] = (m[(r + 1) % 3][(c + 1) % 3] *
			    m[(r + 2) % 3][(c + 2) % 3] -
			    m[(r + 1) % 3][(c + 2) % 3] *
			    m[(r + 2) % 3][(c + 1) % 3]) / det;
}

/* RGB to XYZ under the white of the chromaticities, then to D50. */
static void
tod50(const double xy[8], double m[3][3])
{
	static const double bradford[3][3] = {{0.8951, 0.2664, -0.1614},
	    {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
	double p[3][3], pinv[3][3], s[3], cone[3][3], coneinv[3][3];
	double scale[3][3] = {}, a[3][3], b[3][3];
	const double d50[3] = {0.9642, 1, 0.8249};
	// XYZ of the white with Y = 1; D65's 0.3127, 0.3290 gives about 0.9505, 1, 1.0891.
	double white[3] = {xy[0] / xy[1], 1, (1 - xy[0] - xy[1]) / xy[1]};
	int r, c;

	for (c = 0; c < 3; c++) {
		double x = xy[2 + 2 * c], y = xy[3 + 2 * c];
		p[0][c] = x / y;
		p[1][c] = 1;
		p[2][c] = (1 - x - y) / y;
	}
	// Solving p s = white finds the scale of each primary's column, so that RGB 1, 1, 1 maps to
	// the white.
	inverse(p, pinv);
	for (r = 0; r < 3; r++)
		s[r] = pinv[r][0] * white[0] + pinv[r][1] * white[1] +
		    pinv[r][2] * white[2];
	for (r = 0; r < 3; r++)
		for (c = 0; c < 3; c++)
			p[r][c] *= s[c];
	/* Bradford: scale the cone responses of the white to D50's. */
	memcpy(cone, bradford, sizeof cone);
	inverse(cone, coneinv);
	for (r = 0; r < 3; r++) {
		double from = cone[r][0] * white[0] + cone[r][1] * white[1] +
		    cone[r][2] * white[2];
		double to = cone[r][0] * d50[0] + cone[r][1] * d50[1] +
		    cone[r][2] * d50[2];
		scale[r][r] = to / from;
	}
	// m = coneinv x scale x cone x p.
	product(scale, cone, a);
	product(coneinv, a, b);
	product(b, p, m);
}

void
tosrgb(const double xy[8], double m[3][3])
{
	double from[3][3], to[3][3], toinv[3][3];

	// Both matrices go to D50 XYZ, so inverting sRGB's and applying it after the source's gives
	// the source's RGB in linear sRGB.
	tod50(xy, from);
	tod50(srgbxy, to);
	inverse(to, toinv);
	product(toinv, from, m);
}
