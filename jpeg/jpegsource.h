#ifndef JPEG_JPEGSOURCE_H_
#define JPEG_JPEGSOURCE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

/*
 * Where a JPEG datastream ends, followed byte by byte as the bytes arrive,
 * in whatever pieces: libjpeg's own way of finding markers, so that the
 * end found here is the EOI that the library stops at.
 */
enum scanstate {
	SCANSEARCH,	/* entropy-coded data or garbage: looking for 0xFF */
	SCANMARKER,	/* after 0xFF: the marker code, or more fill */
	SCANLENGTH1,	/* a segment's length, high byte */
	SCANLENGTH2,	/* its low byte */
	SCANSKIP,	/* inside the segment */
	SCANEND		/* the EOI marker has passed */
};

struct jpegscan {
	enum scanstate state;
	uint32_t count;	/* the length's high byte, then the bytes to skip */
};

void	 startscan(struct jpegscan *);
/*
 * Follows the next n bytes: all of them belong to the image, or the first
 * ones up to and including its EOI marker. Returns how many belong to it;
 * 0 once the end has passed.
 */
size_t	 scanbytes(struct jpegscan *, const unsigned char *, size_t);
/* How many of the bytes that come next belong to the image for certain. */
size_t	 scansure(const struct jpegscan *);

/*
 * libjpeg's source manager on standard input, through the stream layer:
 * the image up to its EOI marker is consumed, and nothing after it.
 */
void	 jpegsource(j_decompress_ptr);

#endif
