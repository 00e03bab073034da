#include "jpeg/widenscanline.h"

#include <stddef.h>
#include <stdint.h>

#include "common/common.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

	/*
	 * No JPEG is wider than 65500 pixels, so the sum cannot wrap. A
	 * CMYK pixel is 4 bytes, the most that either space takes.
	 */
	room = (unsigned char *)xreallocarray(nullptr, (size_t)width + 32, 4);
	return room + ((16 - ((uintptr_t)room & 31)) & 31);
}

J_COLOR_SPACE
scanlinespace(J_COLOR_SPACE stored)
{
	return stored == JCS_CMYK || stored == JCS_YCCK ? JCS_CMYK :
	    SCANLINESPACE;
}

void
widenscanline(const unsigned char *scanline, uint32_t width,
    J_COLOR_SPACE space, unsigned char *row)
{
	if (space == JCS_CMYK)
		widencmyk(scanline, width, row);
	else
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

/*
 * djpeg computes c × k / 255 + 0.5 in floating point and truncates. c × k
 * is an integer, so the quotient is never exactly halfway and the sum is
 * never rounded across an integer: it is c × k / 255 rounded to nearest,
 * which (x + (x >> 8)) >> 8 with x = c × k + 128 gives for every c and k,
 * in 16 bits. The tests hold every variant to djpeg's formula on every
 * pair.
 */
static inline unsigned char
scalebyk(unsigned int c, unsigned int k)
{
	unsigned int x = c * k + 128;

	return (unsigned char)((x + (x >> 8)) >> 8);
}

static void
cmykplain(const unsigned char *cmyk, size_t width, unsigned char *row)
{
	size_t i;

	for (i = 0; i < width; i++) {
		unsigned char *out = row + i * 8;
		const unsigned char *in = cmyk + i * 4;

		out[0] = out[1] = scalebyk(in[0], in[3]);
		out[2] = out[3] = scalebyk(in[1], in[3]);
		out[4] = out[5] = scalebyk(in[2], in[3]);
		out[6] = out[7] = 0xff;
	}
}

void
cmykrgb(const unsigned char *cmyk, uint32_t width, unsigned char *rgb)
{
	size_t i;

	for (i = 0; i < width; i++) {
		rgb[i * 3] = scalebyk(cmyk[i * 4], cmyk[i * 4 + 3]);
		rgb[i * 3 + 1] = scalebyk(cmyk[i * 4 + 1], cmyk[i * 4 + 3]);
		rgb[i * 3 + 2] = scalebyk(cmyk[i * 4 + 2], cmyk[i * 4 + 3]);
	}
}

#if defined(__x86_64__)
#define AVX2	__attribute__((target("avx2")))

/*
 * Both take a pixel's four samples as 16-bit lanes, K copied into all
 * four, and scale them as scalebyk does; K times K is then covered by 255,
 * and every lane's byte is put into its high byte too.
 */
static void
cmyksse2(const unsigned char *cmyk, size_t width, unsigned char *row)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i half = _mm_set1_epi16(128);
	const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
	__m128i v, p[2];
	size_t i;
	int h;

	for (i = 0; width - i >= 4; i += 4) {
		v = _mm_loadu_si128((const __m128i *)(cmyk + i * 4));
		p[0] = _mm_unpacklo_epi8(v, zero);
		p[1] = _mm_unpackhi_epi8(v, zero);
		for (h = 0; h < 2; h++) {
			__m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(
			    p[h], 0xff), 0xff);
			__m128i x = _mm_add_epi16(_mm_mullo_epi16(p[h], k), half);

			x = _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)),
			    8);
			x = _mm_or_si128(x, opaque);
			_mm_storeu_si128((__m128i *)(row + i * 8 + h * 16),
			    _mm_or_si128(x, _mm_slli_epi16(x, 8)));
		}
	}
	cmykplain(cmyk + i * 4, width - i, row + i * 8);
}

static AVX2 void
cmykavx2(const unsigned char *cmyk, size_t width, unsigned char *row)
{
	const __m256i half = _mm256_set1_epi16(128);
	const __m256i opaque = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0,
	    255, 0, 0, 0, 255, 0, 0, 0);
	size_t i;
	int h;

	for (i = 0; width - i >= 8; i += 8)
		for (h = 0; h < 2; h++) {
			__m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(
			    (const __m128i *)(cmyk + i * 4 + h * 16)));
			__m256i k = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(
			    p, 0xff), 0xff);
			__m256i x = _mm256_add_epi16(_mm256_mullo_epi16(p, k),
			    half);

			x = _mm256_srli_epi16(_mm256_add_epi16(x,
			    _mm256_srli_epi16(x, 8)), 8);
			x = _mm256_or_si256(x, opaque);
			_mm256_storeu_si256((__m256i *)(row + i * 8 + h * 32),
			    _mm256_or_si256(x, _mm256_slli_epi16(x, 8)));
		}
	cmyksse2(cmyk + i * 4, width - i, row + i * 8);
}
#endif

const struct widenvariant cmykvariants[] = {
	{"plain", cmykplain, anycpu},
#if defined(__x86_64__)
	{"sse2", cmyksse2, anycpu},
	{"avx2", cmykavx2, cpuhasavx2},
#endif
};
const size_t ncmykvariants = sizeof cmykvariants / sizeof cmykvariants[0];

void
widencmyk(const unsigned char *cmyk, uint32_t width, unsigned char *row)
{
	static widenfn *chosen;

	if (chosen == nullptr)
		chosen = widenchoice(cmykvariants, ncmykvariants);
	chosen(cmyk, width, row);
}
