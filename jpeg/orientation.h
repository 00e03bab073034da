#ifndef JPEG_ORIENTATION_H_
#define JPEG_ORIENTATION_H_

#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

/*
 * Has the decompression object keep the data of the first APP1 segment
 * that holds EXIF as it reads the segments; before jpeg_read_header.
 */
void	keepexif(j_decompress_ptr);

/*
 * The orientation that the kept EXIF data records, 1 to 8; 1, the image
 * as stored, where there was none or it was broken.
 */
int	keptorientation(void);

/* 1 to 4 keep the width and the height; 5 to 8 swap them. */
#define TRANSPOSES(orientation)	((orientation) >= 5)

/* A kelvorin row of width pixels, right to left. */
void	mirrorrow(unsigned char *, uint32_t);

/*
 * Room for the whole decoded image, 3 bytes a pixel, bounded together with
 * libjpeg's own whole-image buffers; between jpeg_read_header and
 * jpeg_start_decompress. Past the bound, the run ends as jpegfail ends it
 * for the library's buffers.
 */
JSAMPARRAY	holdimage(j_decompress_ptr);

/*
 * Keeps the row that jpeg_read_scanlines has just delivered, in the space
 * that scanlinespace chose, as 8-bit RGB.
 */
void	holdrow(j_decompress_ptr, JSAMPARRAY, const unsigned char *);

/*
 * Writes the held image as orientation 3 to 8 turns it, every row of it
 * in kelvorin pixels; before jpeg_finish_decompress, which frees it.
 */
void	writeturned(j_decompress_ptr, JSAMPARRAY, int);

#endif
