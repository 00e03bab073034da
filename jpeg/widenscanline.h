#ifndef JPEG_WIDENSCANLINE_H_
#define JPEG_WIDENSCANLINE_H_

#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

#include "common/common.h"

/*
 * The decoder's output: where the library has them, 4 bytes a pixel with
 * 0xff in the fourth, so that doubling every byte makes a kelvorin pixel,
 * opaque; else plain RGB.
 */
#ifdef JCS_ALPHA_EXTENSIONS
#define SCANLINESPACE	JCS_EXT_RGBA
#define SCANLINEPIXEL	4
#else
#define SCANLINESPACE	JCS_RGB
#define SCANLINEPIXEL	3
#endif

/*
 * What to ask the decoder for, given the image's colour space: CMYK for
 * the four-component spaces, which the library turns into nothing else,
 * else SCANLINESPACE.
 */
J_COLOR_SPACE	scanlinespace(J_COLOR_SPACE);

/*
 * Room for one decoded row of width pixels in either space, placed as
 * decoding likes it.
 */
unsigned char	*newscanline(uint32_t);

/*
 * A decoded row of width pixels to kelvorin, given the space that
 * scanlinespace chose: SCANLINEPIXEL bytes a pixel, or 4 of CMYK.
 */
void	widenscanline(const unsigned char *, uint32_t, J_COLOR_SPACE,
	    unsigned char *);

/* The same from 3 bytes a pixel, as the plain library delivers them. */
void	widenrgb(const unsigned char *, uint32_t, unsigned char *);

/*
 * The same from CMYK, 4 bytes a pixel, turned into RGB as djpeg writes it
 * to a PPM file: each of C, M and Y times K over 255, rounded. The
 * library hands Adobe's inverted samples over as they are stored, so
 * that is what the formula takes.
 */
void	widencmyk(const unsigned char *, uint32_t, unsigned char *);

/* CMYK, 4 bytes a pixel, to 8-bit RGB, 3 bytes a pixel, as widencmyk. */
void	cmykrgb(const unsigned char *, uint32_t, unsigned char *);

/*
 * Every way of doing widencmyk, each taking a count of pixels and giving
 * the same bytes: the plain reference first, the fastest last, which
 * widencmyk runs where the CPU supports it.
 */
extern const struct widenvariant cmykvariants[];
extern const size_t ncmykvariants;

#endif
