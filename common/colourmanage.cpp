#include "common/colourmanage.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include "common/common.h"

enum colourkind colourkind = COLOURNONE;

/*
 * Matrix and curves, the kind of profile that nearly every RGB and grey
 * image carries, are not handed to lcms2's transforms: its optimised ones
 * resample a 16-bit input into a coarse table and err by up to 5.5 % of
 * full scale near the edge of the gamut (and its grey one by 0.5 %), and
 * its exact one (cmsFLAGS_NOOPTIMIZE) costs far more than decoding. Here
 * each input code is linearised exactly, once, through the profile's own
 * curves as lcms2 evaluates them (linear[]); a pixel then costs three
 * reads of those, the profile's matrix followed by the inverse of sRGB's
 * in one product (matrix[]), and three reads of sRGB's encoding curve
 * (encoded[]), tabulated by the bits of the linear value as a float: its
 * exponent, from 2^-16 to 1, and the top ENCODEBITS bits of its mantissa,
 * each entry the encoding of the middle of its step. A step is 2^-9 of
 * the value, so half of one moves the encoding by at most 2^-10 / 2.4 of
 * itself, 27 of 65535 at the top; below 2^-16 everything encodes as about
 * 2^-17, at most 13 of 65535 off; float's own errors are about 1e-7. All
 * well inside 0.2 % of full scale (131) of the exact transform, which
 * tests/colourmanage.cpp holds it to. The table is 16 KiB, and made from
 * 8193 evaluations of the curve where 65536 evenly spaced ones took 2 ms.
 */
#define ENCODEBITS	9
#define ENCODEBINADES	16
#define ENCODESHIFT	(23 - ENCODEBITS)
#define ENCODEBASE	((127 - ENCODEBINADES) << ENCODEBITS)
#define ENCODELAST	(ENCODEBINADES << ENCODEBITS)

static float linear[3][65536];
static float matrix[3][3];
static unsigned char encoded[ENCODELAST + 1][2];	/* big-endian */

/*
 * 8-bit samples take a shorter way: each code's share of all three
 * linear outputs, through the product matrix, so that a pixel is the sum
 * of three reads. Generic vectors of four floats, which the compiler
 * lowers to whatever the machine has; on x86-64, SSE2. Each share is
 * bounded, which only wild matrices reach, as they are clamped to the
 * gamut all the same.
 */
typedef float floats4 __attribute__((vector_size(16)));
typedef int32_t ints4 __attribute__((vector_size(16)));

static floats4 shares[3][256];

#define SHAREBOUND	((float)(1 << 20))

/*
 * Tables (CMYK, and RGB or grey described by tables) go to lcms2: a
 * transform for 4 bytes a pixel, and for RGB and grey of 8 bits another
 * for 3, as jpg2kv holds an image to turn it (lcms2 cannot be told to
 * change the input's format of a transform that it optimised for 8 bits).
 */
static cmsHTRANSFORM transform, transform3;
static bool inputdeep;			/* 16-bit samples */

static char reason[200];

/*
 * lcms2's allocations, counted through its memory plugin: a block carries
 * its size in a header of 16 bytes, which keeps malloc's alignment.
 */
static size_t allocated, budget;

#define HEADER	16

static void *
cmsalloc(cmsContext, cmsUInt32Number size)
{
	unsigned char *block;

	if (size > budget - allocated ||
	    (block = (unsigned char *)malloc(HEADER + (size_t)size)) ==
	    nullptr)
		return nullptr;
	allocated += size;
	memcpy(block, &size, sizeof size);
	return block + HEADER;
}

static void
cmsfree(cmsContext, void *p)
{
	cmsUInt32Number size;
	unsigned char *block;

	if (p == nullptr)
		return;
	block = (unsigned char *)p - HEADER;
	memcpy(&size, block, sizeof size);
	allocated -= size;
	free(block);
}

static void *
cmsrealloc(cmsContext context, void *p, cmsUInt32Number size)
{
	cmsUInt32Number old;
	void *q;

	if (p == nullptr)
		return cmsalloc(context, size);
	memcpy(&old, (unsigned char *)p - HEADER, sizeof old);
	if ((q = cmsalloc(context, size)) == nullptr)
		return nullptr;
	memcpy(q, p, old < size ? old : size);
	cmsfree(context, p);
	return q;
}

static cmsPluginMemHandler memoryplugin = {
	{cmsPluginMagicNumber, 2060, cmsPluginMemHandlerSig, nullptr},
	cmsalloc, cmsfree, cmsrealloc, nullptr, nullptr, nullptr
};

/* lcms2's first complaint becomes the warning's reason; it never exits. */
static void
cmslog(cmsContext, cmsUInt32Number, const char *text)
{
	size_t i;

	if (reason[0] != '\0')
		return;
	snprintf(reason, sizeof reason, "lcms2: %s", text);
	/* Its messages quote signatures from the profile's bytes. */
	for (i = 0; reason[i] != '\0'; i++)
		if ((unsigned char)reason[i] < ' ' ||
		    (unsigned char)reason[i] > '~')
			reason[i] = '?';
}

void
colourstart(void)
{
	tzset();
}

void
colournotused(const char *why)
{
	warn("colour profile not used: %s", why);
}

/* Ends a failed preparation: the reason lcms2 gave, else why. */
static void
refuse(const char *why)
{
	colournotused(reason[0] != '\0' ? reason : why);
	colourkind = COLOURNONE;
}

static cmsContext
newcontext(size_t profilelength)
{
	budget = COLOURMEMORY > profilelength ? COLOURMEMORY - profilelength :
	    0;
	reason[0] = '\0';
	/* The context itself is malloc's; all that follows is counted. */
	cmsContext context = cmsCreateContext(&memoryplugin, nullptr);
	if (context != nullptr)
		cmsSetLogErrorHandlerTHR(context, cmslog);
	return context;
}

/* m, 3 x 3, inverted; false where it is singular. */
static bool
invert(const double m[3][3], double out[3][3])
{
	double det;
	int r, c;

	for (r = 0; r < 3; r++)
		for (c = 0; c < 3; c++)
			out[c][r] = m[(r + 1) % 3][(c + 1) % 3] *
			    m[(r + 2) % 3][(c + 2) % 3] -
			    m[(r + 1) % 3][(c + 2) % 3] *
			    m[(r + 2) % 3][(c + 1) % 3];
	det = m[0][0] * out[0][0] + m[0][1] * out[1][0] + m[0][2] * out[2][0];
	if (!(fabs(det) > 1e-12))
		return false;
	for (r = 0; r < 3; r++)
		for (c = 0; c < 3; c++)
			out[r][c] /= det;
	return true;
}

static const cmsTagSignature colorants[3] = {cmsSigRedColorantTag,
    cmsSigGreenColorantTag, cmsSigBlueColorantTag};
static const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag,
    cmsSigBlueTRCTag};

/* An RGB profile's colorants as the columns of a matrix to XYZ. */
static bool
readcolorants(cmsHPROFILE profile, double m[3][3])
{
	const cmsCIEXYZ *xyz;
	int c;

	for (c = 0; c < 3; c++) {
		if ((xyz = (const cmsCIEXYZ *)cmsReadTag(profile,
		    colorants[c])) == nullptr)
			return false;
		m[0][c] = xyz->X;
		m[1][c] = xyz->Y;
		m[2][c] = xyz->Z;
	}
	return true;
}

/* A curve's values at every input code, as lcms2 evaluates it. */
static void
tabulate(const cmsToneCurve *curve, float *table, int depth, bool lstar)
{
	uint32_t n = depth == 16 ? 65536 : 256, i;
	float v, l;

	for (i = 0; i < n; i++) {
		v = cmsEvalToneCurveFloat(curve, (float)i / (float)(n - 1));
		if (lstar) {
			/* A grey profile on Lab: the curve gives L* / 100. */
			l = (v * 100 + 16) / 116;
			v = l > 6.0f / 29 ? l * l * l :
			    (l - 16.0f / 116) * 3 * (6.0f / 29) * (6.0f / 29);
		}
		/*
		 * Wild parametric curves may give what no table holds; the
		 * result is clamped to 0 to 1 in the end all the same.
		 */
		if (v != v)
			v = 0;
		table[i] = v < -4 ? -4 : v > 4 ? 4 : v;
	}
}

/*
 * The sRGB side: its matrix inverted, and its encoding curve tabulated.
 * The curve is built once; only the matrix depends on the input.
 */
static bool
preparesrgb(cmsContext context, double tosrgb[3][3])
{
	static bool encodedready;
	cmsHPROFILE srgb;
	cmsToneCurve *inverse;
	double m[3][3];
	uint32_t i, bits;
	float v;
	bool ok;

	if ((srgb = cmsCreate_sRGBProfileTHR(context)) == nullptr)
		return false;
	ok = readcolorants(srgb, m) && invert(m, tosrgb);
	if (ok && !encodedready) {
		inverse = cmsReverseToneCurve((const cmsToneCurve *)cmsReadTag(
		    srgb, cmsSigRedTRCTag));
		ok = inverse != nullptr;
		for (i = 0; ok && i <= ENCODELAST; i++) {
			/* The middle of the step, or 1 itself. */
			bits = (i + ENCODEBASE) << ENCODESHIFT;
			if (i < ENCODELAST)
				bits |= 1 << (ENCODESHIFT - 1);
			memcpy(&v, &bits, sizeof v);
			v = cmsEvalToneCurveFloat(inverse, v);
			v = v < 0 ? 0 : v > 1 ? 1 : v;
			v = v * 65535 + 0.5f;
			encoded[i][0] = (unsigned char)((unsigned)v >> 8);
			encoded[i][1] = (unsigned char)((unsigned)v & 0xff);
		}
		if (inverse != nullptr)
			cmsFreeToneCurve(inverse);
		encodedready = ok;
	}
	cmsCloseProfile(srgb);
	return ok;
}

/*
 * Matrix and curves, as lcms2 would use them: not where the profile has
 * a table that lcms2 would take for a relative colorimetric input first.
 */
static bool
ismatrixshaper(cmsHPROFILE profile)
{
	static const cmsTagSignature tables[] = {cmsSigAToB0Tag,
	    cmsSigAToB1Tag, cmsSigDToB0Tag, cmsSigDToB1Tag};

	for (cmsTagSignature t : tables)
		if (cmsIsTag(profile, t))
			return false;
	return cmsIsMatrixShaper(profile);
}

static float
share(float v)
{
	if (v != v)
		return 0;
	return v < -SHAREBOUND ? -SHAREBOUND : v > SHAREBOUND ? SHAREBOUND : v;
}

/* The tables of the kernel from a matrix-shaper profile. */
static bool
preparematrixshaper(cmsContext context, cmsHPROFILE profile,
    enum colourkind kind, int depth)
{
	double in[3][3] = {}, tosrgb[3][3];
	const cmsToneCurve *curve;
	const cmsCIEXYZ *d50 = cmsD50_XYZ();
	uint32_t n = depth == 16 ? 65536 : 256;
	int r, c, k, channels = kind == COLOURGREY ? 1 : 3;

	if (kind == COLOURGREY) {
		/* Grey is the white point's XYZ times the curve's value. */
		in[0][0] = d50->X;
		in[1][0] = d50->Y;
		in[2][0] = d50->Z;
	} else if (!readcolorants(profile, in)) {
		return false;
	}
	for (c = 0; c < channels; c++) {
		curve = (const cmsToneCurve *)cmsReadTag(profile,
		    kind == COLOURGREY ? cmsSigGrayTRCTag : trcs[c]);
		if (curve == nullptr)
			return false;
		tabulate(curve, linear[c], depth, kind == COLOURGREY &&
		    cmsGetPCS(profile) == cmsSigLabData);
	}
	for (; c < 3; c++)
		memset(linear[c], 0, n * sizeof linear[c][0]);
	if (!preparesrgb(context, tosrgb))
		return false;
	for (r = 0; r < 3; r++) {
		for (c = 0; c < 3; c++) {
			double v = 0;
			for (k = 0; k < 3; k++)
				v += tosrgb[r][k] * in[k][c];
			matrix[r][c] = (float)v;
		}
	}
	if (depth == 8)
		for (c = 0; c < 3; c++)
			for (k = 0; k < 256; k++)
				for (r = 0; r < 4; r++)
					shares[c][k][r] = r == 3 ? 0 :
					    share(matrix[r][c] * linear[c][k]);
	return true;
}

/* lcms2's transform, for what is not matrix and curves. */
static bool
preparetransform(cmsContext context, cmsHPROFILE profile,
    enum colourkind kind, int depth, bool inverted)
{
	uint16_t probe = 1;
	bool little = *(unsigned char *)&probe == 1;
	cmsUInt32Number in, out;
	cmsHPROFILE srgb;

	/* Kelvorin samples are big-endian; so are PNG's 16-bit ones. */
	out = little ? TYPE_RGBA_16_SE : TYPE_RGBA_16;
	if (kind == COLOURCMYK)
		in = inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
	else if (depth == 16)
		in = out;
	else
		in = TYPE_RGBA_8;
	if (kind == COLOURGREY)
		in = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) |
		    BYTES_SH(T_BYTES(in)) | EXTRA_SH(3) |
		    ENDIAN16_SH(T_ENDIAN16(in));
	if ((srgb = cmsCreate_sRGBProfileTHR(context)) == nullptr)
		return false;
	/*
	 * The default transform: for CMYK what every peer applies to the
	 * 8-bit inks; a table profile is already a table.
	 */
	transform = cmsCreateTransformTHR(context, profile, in, srgb, out,
	    INTENT_RELATIVE_COLORIMETRIC, 0);
	if (transform != nullptr && kind != COLOURCMYK && depth == 8)
		transform3 = cmsCreateTransformTHR(context, profile,
		    (in & ~(cmsUInt32Number)EXTRA_SH(7)) | EXTRA_SH(T_EXTRA(in) -
		    1), srgb, out, INTENT_RELATIVE_COLORIMETRIC, 0);
	cmsCloseProfile(srgb);
	return transform != nullptr && (transform3 != nullptr ||
	    kind == COLOURCMYK || depth == 16);
}

static const char *
kindname(enum colourkind kind)
{
	return kind == COLOURGREY ? "a grey" : kind == COLOURRGB ? "an RGB" :
	    "a CMYK";
}

static enum colourkind
profilekind(cmsHPROFILE profile)
{
	switch (cmsGetColorSpace(profile)) {
	case cmsSigGrayData:
		return COLOURGREY;
	case cmsSigRgbData:
		return COLOURRGB;
	case cmsSigCmykData:
		return COLOURCMYK;
	default:
		return COLOURNONE;
	}
}

/* Prepares from an open profile; false with the reason where it fails. */
static bool
prepare(cmsContext context, cmsHPROFILE profile, enum colourkind kind,
    int depth, bool inverted)
{
	enum colourkind has = profilekind(profile);
	static char mismatch[80];

	if (has != kind) {
		snprintf(mismatch, sizeof mismatch, "%s profile on %s image",
		    has == COLOURNONE ? "a profile of another kind" :
		    kindname(has), kindname(kind));
		/* Not lcms2's words: this is the reason. */
		snprintf(reason, sizeof reason, "%s", has == COLOURNONE ?
		    "not a grey, RGB or CMYK profile" : mismatch);
		return false;
	}
	if (cmsGetDeviceClass(profile) == cmsSigLinkClass ||
	    cmsGetDeviceClass(profile) == cmsSigAbstractClass) {
		snprintf(reason, sizeof reason, "not a device's profile");
		return false;
	}
	inputdeep = depth == 16;
	if (kind != COLOURCMYK && ismatrixshaper(profile))
		return preparematrixshaper(context, profile, kind, depth);
	return preparetransform(context, profile, kind, depth, inverted);
}

void
colourfromprofile(const unsigned char *data, size_t length,
    enum colourkind kind, int depth, bool inverted)
{
	cmsContext context;
	cmsHPROFILE profile;

	colourkind = COLOURNONE;
	if ((context = newcontext(length)) == nullptr) {
		refuse("lcms2 could not start");
		return;
	}
	if (length > UINT32_MAX || (profile = cmsOpenProfileFromMemTHR(context,
	    data, (cmsUInt32Number)length)) == nullptr) {
		refuse("lcms2 could not read it");
		return;
	}
	if (!prepare(context, profile, kind, depth, inverted)) {
		refuse("lcms2 could not use it");
		cmsCloseProfile(profile);
		return;
	}
	cmsCloseProfile(profile);
	colourkind = kind;
}

void
colourfromchromaticities(const double *xy, double exponent, int depth)
{
	/* sRGB's: D65, and the primaries of ITU-R BT.709. */
	static const double srgbxy[8] = {0.3127, 0.3290, 0.64, 0.33,
	    0.30, 0.60, 0.15, 0.06};
	static const double srgbcurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055,
	    1 / 12.92, 0.04045};
	cmsContext context;
	cmsHPROFILE profile = nullptr;
	cmsCIExyY white;
	cmsCIExyYTRIPLE primaries;
	cmsToneCurve *curve;

	colourkind = COLOURNONE;
	if (xy == nullptr)
		xy = srgbxy;
	if ((context = newcontext(0)) == nullptr) {
		refuse("lcms2 could not start");
		return;
	}
	white = {xy[0], xy[1], 1};
	primaries = {{xy[2], xy[3], 1}, {xy[4], xy[5], 1}, {xy[6], xy[7], 1}};
	curve = exponent > 0 ? cmsBuildGamma(context, exponent) :
	    cmsBuildParametricToneCurve(context, 4, srgbcurve);
	if (curve != nullptr) {
		cmsToneCurve *curves[3] = {curve, curve, curve};
		profile = cmsCreateRGBProfileTHR(context, &white, &primaries,
		    curves);
		cmsFreeToneCurve(curve);
	}
	if (profile == nullptr || !prepare(context, profile, COLOURRGB,
	    depth, false)) {
		refuse("its chromaticities describe no colours");
		if (profile != nullptr)
			cmsCloseProfile(profile);
		return;
	}
	cmsCloseProfile(profile);
	colourkind = COLOURRGB;
}

/*
 * A linear value's bits shifted to the step of encoded[], less its base,
 * to the index: one test, which photographs nearly always pass, for the
 * samples within the gamut; clamped as lcms2 clamps, negative values (the
 * sign makes the bits negative) to 0, and those past 1 to 1.
 */
static inline unsigned
clampindex(int32_t i)
{
	if ((uint32_t)i <= ENCODELAST)
		return (uint32_t)i;
	return i < 0 ? 0 : ENCODELAST;
}

static inline unsigned
encodeindex(float v)
{
	int32_t bits;

	memcpy(&bits, &v, sizeof bits);
	return clampindex((bits >> ENCODESHIFT) - ENCODEBASE);
}

/* Three encoded samples and an alpha as one kelvorin pixel. */
static inline void
putpixel(unsigned char *q, const ints4 &index, unsigned alpha)
{
	uint16_t e[3];
	uint64_t pixel;
	int c;

	for (c = 0; c < 3; c++)
		memcpy(&e[c], encoded[clampindex(index[c])], 2);
	/* One store: the bytes in memory are those of encoded[] in turn. */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	pixel = (uint64_t)e[0] << 48 | (uint64_t)e[1] << 32 |
	    (uint64_t)e[2] << 16 | alpha * 257;
#else
	pixel = e[0] | (uint64_t)e[1] << 16 | (uint64_t)e[2] << 32 |
	    (uint64_t)(alpha * 257) << 48;
#endif
	memcpy(q, &pixel, 8);
}

static inline void
putlinear(float r, float g, float b, unsigned char *out)
{
	int c;

	for (c = 0; c < 3; c++)
		memcpy(out + 2 * c, encoded[encodeindex(matrix[c][0] * r +
		    matrix[c][1] * g + matrix[c][2] * b)], 2);
}

void
colourrow(const unsigned char *in, uint32_t count, size_t stride,
    unsigned char *out)
{
	const unsigned char *p;
	unsigned char *q;
	uint32_t i;

	if (transform != nullptr) {
		cmsDoTransform(stride == 4 ? transform : transform3, in, out,
		    count);
		for (i = 0, q = out + 6; i < count; i++, q += 8)
			q[0] = q[1] = stride == 4 && colourkind != COLOURCMYK ?
			    in[(size_t)i * 4 + 3] : 0xff;
		return;
	}
	for (i = 0; i < count; i++) {
		p = in + (size_t)i * stride;
		q = out + (size_t)i * 8;
		floats4 sum = shares[0][p[0]] + shares[1][p[1]] +
		    shares[2][p[2]];
		putpixel(q, ((ints4)sum >> ENCODESHIFT) - ENCODEBASE,
		    stride == 4 ? p[3] : 0xff);
	}
}

void
colourrow16(const unsigned char *in, uint32_t count, unsigned char *out)
{
	const unsigned char *p;
	unsigned char *q;
	uint32_t i;
	float r, g, b;

	if (transform != nullptr) {
		/* lcms2 leaves the alpha where it is only in place. */
		if (in != out)
			for (i = 0; i < count; i++)
				memcpy(out + (size_t)i * 8 + 6,
				    in + (size_t)i * 8 + 6, 2);
		cmsDoTransform(transform, in, out, count);
		return;
	}
	for (i = 0; i < count; i++) {
		p = in + (size_t)i * 8;
		q = out + (size_t)i * 8;
		r = linear[0][p[0] << 8 | p[1]];
		g = linear[1][p[2] << 8 | p[3]];
		b = linear[2][p[4] << 8 | p[5]];
		q[6] = p[6];
		q[7] = p[7];
		putlinear(r, g, b, q);
	}
}
