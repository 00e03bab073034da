#ifndef JPEG_EXIF_H_
#define JPEG_EXIF_H_

#include <stddef.h>

/*
 * The orientation that an APP1 segment's data, "Exif\0\0" first, records
 * in tag 0x0112 of its IFD0: 1 to 8. Where it records none, another value,
 * or its structure is broken, 1: the image as stored.
 */
int	exiforientation(const unsigned char *, size_t);

#endif
