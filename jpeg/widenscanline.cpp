#include "jpeg/widenscanline.h"

#include <stddef.h>
#include <stdint.h>

#include "common/common.h"

/*
 * libjpeg-turbo's SIMD colour converters write a row whose address is a
 * multiple of 32 with non-temporal stores, which go around the cache, so
 * that widening the row then reads it back from memory: on a 5120 x 2880
 * photograph that made jpg2kv a quarter slower than with the row 16 bytes
 * off. Keep it off, whatever the allocator hands out.
 */
unsigned char *
newscanline(uint32_t width)
{
	unsigned char *room;

	/* No JPEG is wider than 65500 pixels, so the sum cannot wrap. */
	room = (unsigned char *)xreallocarray(nullptr, (size_t)width + 32,
	    SCANLINEPIXEL);
	return room + ((16 - ((uintptr_t)room & 31)) & 31);
}

void
widenscanline(const unsigned char *scanline, uint32_t width,
    unsigned char *row)
{
#ifdef JCS_ALPHA_EXTENSIONS
	widen(scanline, (size_t)width * 4, row);
#else
	widenrgb(scanline, width, row);
#endif
}

void
widenrgb(const unsigned char *rgb, uint32_t width, unsigned char *row)
{
	size_t i;

	/* v × 257 is the byte v twice, in either byte order. */
	for (i = 0; i < width; i++) {
		unsigned char *out = row + i * 8;
		const unsigned char *in = rgb + i * 3;

		out[0] = out[1] = in[0];
		out[2] = out[3] = in[1];
		out[4] = out[5] = in[2];
		out[6] = out[7] = 0xff;
	}
}
