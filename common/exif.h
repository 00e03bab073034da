#ifndef COMMON_EXIF_H_
#define COMMON_EXIF_H_

#include <stddef.h>

/*
 * The orientation that EXIF data records in tag 0x0112 of its IFD0: 1 to
 * 8. Where it records none, another value, or its structure is broken, 1:
 * the image as stored. tifforientation takes the TIFF structure itself, as
 * PNG's eXIf chunk holds it; exiforientation a JPEG's APP1 segment's data,
 * which has "Exif\0\0" first.
 */
int	tifforientation(const unsigned char *, size_t);
int	exiforientation(const unsigned char *, size_t);

#endif
