#ifndef COMMON_COLOURMANAGE_H_
#define COMMON_COLOURMANAGE_H_

#include <stddef.h>
#include <stdint.h>

/*
 * Conversion of the importers' decoded rows from the colours that the
 * image describes into sRGB (lcms2's own sRGB, relative colorimetric, no
 * black point compensation), as 16-bit kelvorin samples.
 */

enum colourkind {
	COLOURNONE,	/* rows are not converted */
	COLOURGREY,	/* R, G and B alike; R is converted */
	COLOURRGB,
	COLOURCMYK	/* 8-bit inks, 4 bytes a pixel */
};

/* What the rows are converted from; COLOURNONE until a prepare succeeds. */
extern enum colourkind colourkind;

/*
 * What lcms2 needs of the system before confinement: the profiles that it
 * makes carry the time, and the C library reads the time zone for that
 * once, from a file.
 */
void	colourstart(void);

/*
 * Prepares the conversion from an ICC profile of length bytes that must
 * describe the kind of image given, whose samples have depth bits (8 or
 * 16); inverted, for CMYK, says that the samples are 255 less the inks,
 * as Adobe stores them. Where the profile is broken, does not fit, or
 * lcms2 refuses it, it warns "colour profile not used: REASON" and leaves
 * colourkind COLOURNONE. The profile is not needed afterwards.
 */
void	colourfromprofile(const unsigned char *, size_t, enum colourkind,
	    int, bool);

/*
 * The same from PNG's calibrated RGB: a white point and red, green and
 * blue primaries as x, y pairs (null: sRGB's), and the exponent of the
 * decoding curve (0: sRGB's curve).
 */
void	colourfromchromaticities(const double *, double, int);

/*
 * A reason in the warning's words, for an importer's own checks of the
 * profile's data.
 */
void	colournotused(const char *);

/*
 * count pixels of 8-bit samples, stride bytes apart (3, or 4 with alpha
 * or padding in the fourth), converted into kelvorin pixels; the alpha of
 * a stride of 4 is widened, else opaque. CMYK takes a stride of 4.
 */
void	colourrow(const unsigned char *, uint32_t, size_t, unsigned char *);

/* The same from kelvorin pixels, alpha kept; in and out may be the same. */
void	colourrow16(const unsigned char *, uint32_t, unsigned char *);

/*
 * What lcms2 may allocate, less the profile's own length: a hostile
 * profile can claim tables far larger than itself.
 */
#define COLOURMEMORY	((size_t)64 << 20)

#endif
