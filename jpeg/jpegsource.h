#ifndef JPEG_JPEGSOURCE_H_
#define JPEG_JPEGSOURCE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

/*
 * Where a JPEG datastream ends, followed byte by byte as the bytes arrive,
 * in whatever pieces: libjpeg's own way of finding markers, so that the
 * end found here is the EOI that the library stops at. Outside a segment
 * with a length, an SOI other than the first can only begin the next
 * image: the image ends before it, as a file cut short there would, and
 * the fill bytes before the SOI's own 0xFF are the image's.
 */
enum scanstate {
	SCANFIRST,	/* the first byte: SOI's 0xFF, or no JPEG at all */
	SCANFIRSTCODE,	/* after it: SOI's own code, the image's start */
	SCANSEARCH,	/* entropy-coded data or garbage: looking for 0xFF */
	SCANMARKER,	/* after 0xFF: the marker code, or more fill */
	SCANLENGTH1,	/* a segment's length, high byte */
	SCANLENGTH2,	/* its low byte */
	SCANSKIP,	/* inside the segment */
	SCANEND,	/* the EOI marker has passed */
	SCANCUT		/* the next image's SOI came first, and is not ours */
};

struct jpegscan {
	enum scanstate state;
	uint32_t count;	/* the length's high byte, then the bytes to skip */
};

void	 startscan(struct jpegscan *);
/*
 * Follows the next n bytes and returns how many belong to the image: all
 * of them; those up to and including its EOI marker (SCANEND); those before
 * the next image's SOI marker (SCANCUT); 0 once the end has passed. One
 * fewer than n in any other state: the last byte is a marker's 0xFF, whose
 * code decides whose it is. It is followed again, with what comes after
 * it; at the end of the input it is the image's.
 */
size_t	 scanbytes(struct jpegscan *, const unsigned char *, size_t);
/* How many of the bytes that come next belong to the image for certain. */
size_t	 scansure(const struct jpegscan *);

/*
 * libjpeg's source manager on standard input, through the stream layer:
 * the image up to its EOI marker, or up to the next image's SOI, is
 * consumed, and nothing after it. Should the run end before the image was
 * read to its end (jpeg_finish_decompress), at a failure, the rest of the
 * image is consumed at exit, so that the next run starts at the next one.
 */
void	 jpegsource(j_decompress_ptr);

/*
 * For a marker processor in place of libjpeg's, on jpegsource, which
 * never suspends: the length of the segment's data, read from its first
 * two bytes, which count themselves; then its next bytes, copied, or
 * skipped where the place to copy them to is null. The same bytes are
 * taken in the same pieces as libjpeg's own skipping takes them.
 */
size_t	 segmentlength(j_decompress_ptr);
void	 segmentbytes(j_decompress_ptr, unsigned char *, size_t);

#endif
