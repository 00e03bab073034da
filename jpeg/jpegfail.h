#ifndef JPEG_JPEGFAIL_H_
#define JPEG_JPEGFAIL_H_

#include <stdio.h>
#include <jpeglib.h>

/* The most scans that jpegbound lets an image have. */
#define MAXSCANS	500
/* libjpeg's bound on its whole-image buffers when JPEGMEM does not set one. */
#define MAXMEMORY	(1L << 30)
/*
 * The decoding that jpegbound lets the scans of a multi-scan image cost,
 * counted in blocks decoded in one scan: a floor, one block for every
 * BYTESPERDECODE bytes of the memory bound, so that the largest image it
 * allows, at 128 bytes a block, may be gone over 8 times; and DECODESPERBYTE
 * more for every byte of the datastream that libjpeg has read, as a
 * photograph's scans bring their data, while a hostile file does the same
 * work from next to nothing: a 150-megapixel progressive photograph from
 * cjpeg needed 11 a byte, and a hostile file may cost about what as many
 * bytes of a photograph do. A Huffman-coded block that refines AC
 * coefficients counts one more for every REFINEBAND coefficients of its
 * band or part of them, an arithmetic-coded one ARITHWEIGHT, and each
 * restart interval RESTARTWEIGHT more, as they can take that much longer to
 * decode from next to no data; and every block of the image TOUCHWEIGHT
 * once, for clearing the buffers.
 */
#define BYTESPERDECODE	16
#define DECODESPERBYTE	32
/*
 * The decoding that every image may have within the default budget, as
 * passes over its own blocks: more than a progressive photograph as
 * libjpeg writes it needs (about 24 at 4:2:0 and 28 in greyscale, and
 * TOUCHWEIGHT more).
 */
#define PASSESALLOWED	48
/*
 * An arithmetic-coded block took 175 ns to decode past the end of its data,
 * and 130 in a photograph, where a Huffman-coded one without data took 5
 * (djpeg, a claim of 4096 x 4096 in 200 empty scans; 24 megapixels at
 * 4:2:0 from jpegtran -arithmetic -progressive). A byte of its
 * data allows ARITHWEIGHT / ARITHBYTE times as much as a Huffman-coded one:
 * djpeg decoded such a photograph at 0.2 us a byte, and a Huffman-coded one
 * at 0.09.
 */
#define ARITHWEIGHT	64
#define ARITHBYTE	8
#define REFINEBAND	6
#define RESTARTWEIGHT	4
#define TOUCHWEIGHT	16

/*
 * The bytes that the source has handed to libjpeg, of all the images that
 * the process has read; the budget counts those that libjpeg has used.
 */
extern unsigned long long jpeghanded;

/* libjpeg's error_exit; never returns to the library. */
[[noreturn]] void jpegfail(j_common_ptr);

/*
 * Bounds what an image may cost a decompression object once it exists:
 * its scans to MAXSCANS, its whole-image buffers to what JPEGMEM allows,
 * else to MAXMEMORY, and the blocks that its scans decode to that bound
 * over BYTESPERDECODE, or PASSESALLOWED over its own blocks where that is
 * more and within the default, and DECODESPERBYTE more for every byte read;
 * a bound of 0 lifts both.
 */
void	jpegbound(j_decompress_ptr);

/*
 * Has libjpeg-turbo look up the CPU's SIMD support, which it does on first
 * use, on ARM by reading /proc/cpuinfo: before confinement, which would
 * refuse the file.
 */
void	jpegsimd(void);

#endif
