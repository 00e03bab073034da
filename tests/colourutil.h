#ifndef TESTS_COLOURUTIL_H_
#define TESTS_COLOURUTIL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

/*
 * Colour fixtures, made with lcms2 by the tests themselves: profiles and
 * the chunks and segments that carry them.
 */

/* White point, then red, green and blue primaries, as x, y pairs. */
extern const double srgbxy[8];
extern const double p3xy[8];	/* Display P3: D65 */
extern const double rommxy[8];	/* ProPhoto: D50 */

/*
 * A matrix-and-curves RGB profile of these chromaticities whose curve is
 * x^exponent, or sRGB's where exponent is 0; as lcms2 saves it.
 */
std::string	rgbprofile(const double xy[8], double exponent);
/* A grey profile on D50 whose curve is x^exponent. */
std::string	greyprofile(double exponent);
/*
 * A CMYK printer profile that is a table alone (A2B0 of points a side),
 * of inks that darken more than the naive formula says: each of R, G, B
 * is ((1 - C)(1 - K))^2 and so on, as sRGB.
 */
std::string	cmykprofile(int points);
/* An RGB display profile that is a table alone, each sample squared. */
std::string	rgbtableprofile(int points);

/* The PNG with chunks put in right after IHDR. */
std::string	withchunks(const std::string &png,
		    const std::vector<std::string> &chunks);
/* An iCCP chunk that holds the profile, compressed. */
std::string	iccpchunk(const std::string &profile);

/*
 * The APP2 segments that carry the profile in chunks of at most size
 * bytes, in order, as jpegsettings' markers take them.
 */
std::vector<std::pair<int, std::string>>	iccsegments(
		    const std::string &profile, size_t size);

/* sRGB's encoding of a linear value, 0 to 1 after clamping. */
double		srgbencode(double);
/* sRGB's decoding curve. */
double		srgbdecode(double);
/*
 * The matrix from linear RGB of these chromaticities to linear sRGB,
 * relative colorimetric: both to XYZ, each white point adapted to D50 by
 * Bradford's transform, the way ICC profiles carry them.
 */
void		tosrgb(const double xy[8], double m[3][3]);

#endif
