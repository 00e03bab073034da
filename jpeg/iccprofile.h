#ifndef JPEG_ICCPROFILE_H_
#define JPEG_ICCPROFILE_H_

#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

/*
 * Has the decompression object keep the chunks of an ICC profile that its
 * APP2 segments hold as it reads them; before jpeg_read_header.
 */
void	keepicc(j_decompress_ptr);

/*
 * After jpeg_read_header: prepares the conversion of the image's rows into
 * sRGB from the kept profile where it fits the image (common/colourmanage),
 * warning where there is one that does not; nothing where there is none.
 */
void	useicc(j_decompress_ptr);

/*
 * A decoded row as widenscanline makes it, converted into sRGB where a
 * profile was put to use.
 */
void	outputscanline(const unsigned char *, uint32_t, J_COLOR_SPACE,
	    unsigned char *);

#endif
