#include "jpeg/orientation.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <jerror.h>

#include "common/colourmanage.h"
#include "common/common.h"
#include "common/exif.h"
#include "jpeg/jpegsource.h"
#include "jpeg/widenscanline.h"

/*
 * The data of the first APP1 segment that holds EXIF: a segment's length
 * is 16 bits and counts its own two bytes.
 */
static unsigned char exif[0xffff - 2];
static size_t exiflength;
static bool exiffound;

/*
 * libjpeg's APP1 processor in place of its own, which skips the segment:
 * the same bytes are taken from the source in the same pieces, so the
 * input is read as without it. libjpeg's saving of markers would allocate
 * room for every APP1 segment that the data claims, as long as the image
 * lasts; this keeps one, in room of its own.
 */
static boolean
readapp1(j_decompress_ptr object)
{
	size_t length = segmentlength(object);

	if (exiffound) {
		segmentbytes(object, nullptr, length);
		return TRUE;
	}
	segmentbytes(object, exif, length);
	exiflength = length;
	exiffound = exiflength >= 6 && memcmp(exif, "Exif\0\0", 6) == 0;
	return TRUE;
}

void
keepexif(j_decompress_ptr object)
{
	jpeg_set_marker_processor(object, JPEG_APP0 + 1, readapp1);
}

int
keptorientation(void)
{
	return exiffound ? exiforientation(exif, exiflength) : 1;
}

void
mirrorrow(unsigned char *row, uint32_t width)
{
	unsigned char pixel[8];
	unsigned char *left = row;
	unsigned char *right = row + ((size_t)width - 1) * 8;

	for (; left < right; left += 8, right -= 8) {
		memcpy(pixel, left, 8);
		memcpy(left, right, 8);
		memcpy(right, pixel, 8);
	}
}

JSAMPARRAY
holdimage(j_decompress_ptr object)
{
	uint64_t size = (uint64_t)object->image_width *
	    object->image_height * 3;
	long bound = object->mem->max_memory_to_use;

	/*
	 * Past the bound alone, the image is refused before it is allocated,
	 * as libjpeg refuses its own buffers. Allocated by libjpeg, it then
	 * counts among what the library has allocated when it sizes its
	 * whole-image buffers in jpeg_start_decompress, which must fit in
	 * what is left; where they do not, its pages have not been touched.
	 */
	if (bound != 0 && size > (uint64_t)bound)
		ERREXIT(object, JERR_NO_BACKING_STORE);
	return (*object->mem->alloc_sarray)((j_common_ptr)object, JPOOL_IMAGE,
	    object->image_width * 3, object->image_height);
}

void
holdrow(j_decompress_ptr object, JSAMPARRAY held,
    const unsigned char *scanline)
{
	JSAMPROW row = held[object->output_scanline - 1];
	const unsigned char *sample;
	size_t i;

	static unsigned char *converted;

	if (colourkind == COLOURCMYK) {
		/*
		 * The held image is 8-bit RGB: the profile's conversion is
		 * rounded to it, one row at a time.
		 */
		if (converted == nullptr)
			converted = (unsigned char *)xreallocarray(nullptr,
			    object->image_width, 8);
		colourrow(scanline, object->image_width, 4, converted);
		for (i = 0; i < (size_t)object->image_width * 3; i++) {
			sample = converted + i / 3 * 8 + i % 3 * 2;
			row[i] = (unsigned char)(((sample[0] << 8 | sample[1]) *
			    255u + 32767u) / 65535u);
		}
		return;
	}
	if (object->out_color_space == JCS_CMYK) {
		cmykrgb(scanline, object->image_width, row);
		return;
	}
	if (SCANLINEPIXEL == 3) {
		memcpy(row, scanline, (size_t)object->image_width * 3);
		return;
	}
	for (i = 0; i < object->image_width; i++)
		memcpy(row + i * 3, scanline + i * SCANLINEPIXEL, 3);
}

/* An 8-bit RGB pixel as a kelvorin one, opaque. */
static inline void
putpixel(unsigned char *out, const unsigned char *in)
{
	out[0] = out[1] = in[0];
	out[2] = out[3] = in[1];
	out[4] = out[5] = in[2];
	out[6] = out[7] = 0xff;
}

/*
 * Output rows made at a time when the image is transposed. On a 6000 x
 * 4000 photograph turned by 6, bands of 8 and 32 took 10 and 18 % more
 * processor time than 16 (whose band of 256 KiB stays in the cache beside
 * the lines of the held rows that it reads), and a band of kelvorin pixels
 * or a row at a time half as much again.
 */
#define BAND	16

void
writeturned(j_decompress_ptr object, JSAMPARRAY held, int orientation)
{
	uint32_t width = object->image_width, height = object->image_height;
	uint32_t x, y, k, n, column;
	const unsigned char *in;
	unsigned char *row, *band, *out;
	size_t size;
	bool leftward, downward;
	/* A held CMYK image was converted as it was held. */
	bool converts = colourkind == COLOURRGB || colourkind == COLOURGREY;

	if (!TRANSPOSES(orientation)) {
		/* 3 and 4 are upside down; 3 is mirrored as well. */
		row = (unsigned char *)xreallocarray(nullptr, width, 8);
		for (y = height; y-- > 0;) {
			if (converts) {
				colourrow(held[y], width, 3, row);
				if (orientation == 3)
					mirrorrow(row, width);
			} else if (orientation == 4) {
				widenrgb(held[y], width, row);
			} else {
				in = held[y];
				for (x = 0; x < width; x++)
					putpixel(row + (size_t)x * 8,
					    in + (size_t)(width - 1 - x) * 3);
			}
			xfwrite(row, 2, (size_t)width * 4, stdout);
		}
		return;
	}

	/*
	 * Output row y holds column y of the held image, or column width - 1
	 * - y for 7 and 8; its pixels run down the held rows for 5 and 8, up
	 * them for 6 and 7. A band of output rows is made at a time, from
	 * a few bytes of each held row, as opaque RGBA pixels that widen
	 * then doubles; a row at a time would read each held row, a page
	 * apart, once for every pixel of the output.
	 */
	size = xrowsize(height, 4);
	band = (unsigned char *)xreallocarray(nullptr, BAND, size);
	row = (unsigned char *)xreallocarray(nullptr, height, 8);
	leftward = orientation == 7 || orientation == 8;
	downward = orientation == 5 || orientation == 8;
	for (y = 0; y < width; y += n) {
		n = width - y < BAND ? width - y : BAND;
		for (x = 0; x < height; x++) {
			in = held[downward ? x : height - 1 - x];
			for (k = 0; k < n; k++) {
				column = leftward ? width - 1 - y - k : y + k;
				out = band + k * size + (size_t)x * 4;
				memcpy(out, in + (size_t)column * 3, 3);
				out[3] = 0xff;
			}
		}
		for (k = 0; k < n; k++) {
			if (converts)
				colourrow(band + k * size, height, 4, row);
			else
				widen(band + k * size, size, row);
			xfwrite(row, 2, (size_t)height * 4, stdout);
		}
	}
}
