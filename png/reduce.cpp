#include "png/reduce.h"

#include <string.h>

#include <bit>

#include <png.h>

#include "common/common.h"

/*
 * The plain reference: each pixel's samples compared one by one. A 16-bit
 * sample is v x 257 when its two bytes are equal.
 */
static unsigned
traitsplain(const unsigned char *p, size_t count)
{
	unsigned broken = 0;
	size_t i;
	int k;

	for (i = 0; i < count; i++, p += 8) {
		if (p[0] != p[2] || p[1] != p[3] || p[0] != p[4] ||
		    p[1] != p[5])
			broken |= NOTGREY;
		if (p[6] != 0xff || p[7] != 0xff)
			broken |= NOTOPAQUE;
		for (k = 0; k < 8; k += 2)
			if (p[k] != p[k + 1])
				broken |= NOTEIGHT;
	}
	return broken;
}

/*
 * A pixel is one 64-bit word, whatever the byte order: shifted by a byte,
 * each sample's high byte meets its low one; shifted by a sample, red
 * meets green and green blue. Nothing but XOR, OR and AND gathered over the
 * row, with no branch, which compilers turn into vector code; every pixel
 * is looked at, as the row is read from memory anyway.
 */
static const bool little = std::endian::native == std::endian::little;
#define EIGHTMASK	0x00ff00ff00ff00ffull
#define GREYMASK	(little ? 0x00000000ffffffffull : 0x0000ffffffff0000ull)
#define ALPHAMASK	(little ? 0xffff000000000000ull : 0x000000000000ffffull)

static inline __attribute__((always_inline)) unsigned
traitswordsbody(const unsigned char *p, size_t count)
{
	uint64_t pairs = 0, channels = 0, alpha = ~0ull, w;
	unsigned broken = 0;
	size_t i;

	for (i = 0; i < count; i++) {
		memcpy(&w, p + i * 8, 8);
		pairs |= w ^ (w >> 8);
		channels |= w ^ (w >> 16);
		alpha &= w;
	}
	if ((pairs & EIGHTMASK) != 0)
		broken |= NOTEIGHT;
	if ((channels & GREYMASK) != 0)
		broken |= NOTGREY;
	if ((alpha & ALPHAMASK) != ALPHAMASK)
		broken |= NOTOPAQUE;
	return broken;
}

static unsigned
traitswords(const unsigned char *p, size_t count)
{
	return traitswordsbody(p, count);
}

#if defined(__x86_64__)
static __attribute__((target("avx2"))) unsigned
traitsavx2(const unsigned char *p, size_t count)
{
	return traitswordsbody(p, count);
}
#endif

const struct traitsvariant traitsvariants[] = {
	{"plain", traitsplain, anycpu},
	{"words", traitswords, anycpu},
#if defined(__x86_64__)
	{"avx2", traitsavx2, cpuhasavx2},
#endif
};
const size_t ntraitsvariants = sizeof traitsvariants /
    sizeof traitsvariants[0];

static traitsfn *
traitschoice(void)
{
	static traitsfn *chosen;
	size_t i;

	if (chosen == nullptr)
		for (i = 0; i < ntraitsvariants; i++)
			if (traitsvariants[i].supported())
				chosen = traitsvariants[i].run;
	return chosen;
}

void
starttraits(struct imagetraits *t)
{
	t->grey = t->opaque = t->eight = true;
	t->greydepth = 1;
	t->ncolours = 0;
	memset(t->slots, 0xff, sizeof t->slots);
}

/*
 * The depth at which an 8-bit grey value is exact: png2kv widens a sample
 * of depth d by repeating its bits, so that only the multiples of
 * 255 / (2^d - 1) come back.
 */
static int
greydepthof(unsigned v)
{
	if (v % 255 == 0)
		return 1;
	if (v % 85 == 0)
		return 2;
	if (v % 17 == 0)
		return 4;
	return 8;
}

/* Its index in the colours, added when new; -1 where 256 are there. */
static int
findcolour(struct imagetraits *t, uint32_t colour)
{
	unsigned slot = (colour * 2654435761u) >> 23;
	int16_t index;

	while ((index = t->slots[slot]) != -1) {
		if (t->colours[index] == colour)
			return index;
		slot = (slot + 1) & 511;
	}
	if (t->ncolours == 256)
		return -1;
	t->colours[t->ncolours] = colour;
	t->slots[slot] = (int16_t)t->ncolours;
	return t->ncolours++;
}

static void
indexrow(struct imagetraits *t, const unsigned char *p, uint32_t width,
    unsigned char *indices)
{
	uint32_t x, colour, last = 0;
	int index = -1;

	for (x = 0; x < width; x++, p += 8) {
		colour = (uint32_t)p[0] << 24 | (uint32_t)p[2] << 16 |
		    (uint32_t)p[4] << 8 | p[6];
		/* Runs of one colour are common where there are few. */
		if (index == -1 || colour != last) {
			if ((index = findcolour(t, colour)) == -1) {
				t->ncolours = -1;
				return;
			}
			last = colour;
		}
		indices[x] = (unsigned char)index;
	}
}

void
scanrow(struct imagetraits *t, const unsigned char *row, uint32_t width,
    unsigned char *indices)
{
	unsigned broken = traitschoice()(row, width);
	uint32_t x;

	if (broken & NOTGREY)
		t->grey = false;
	if (broken & NOTOPAQUE)
		t->opaque = false;
	if (broken & NOTEIGHT)
		t->eight = false;
	/* The colours met stay: held indices still refer to them. */
	if (!t->eight)
		t->ncolours = -1;
	if (t->grey && t->eight)
		for (x = 0; x < width && t->greydepth < 8; x++) {
			int depth = greydepthof(row[(size_t)x * 8]);
			if (depth > t->greydepth)
				t->greydepth = depth;
		}
	if (t->ncolours >= 0)
		indexrow(t, row, width, indices);
}

bool
stillfits(const struct imagetraits *first, const struct imagetraits *again)
{
	if ((first->grey && !again->grey) ||
	    (first->opaque && !again->opaque) ||
	    (first->eight && !again->eight))
		return false;
	if (first->grey && first->eight && again->greydepth > first->greydepth)
		return false;
	if (first->ncolours < 0)
		return true;
	return again->ncolours >= 0 && again->ncolours <= first->ncolours &&
	    memcmp(first->colours, again->colours,
	    (size_t)again->ncolours * sizeof again->colours[0]) == 0;
}

static void
choosepalette(const struct imagetraits *t, struct pngtype *type)
{
	int i, at = 0, pass;
	uint32_t c;

	/* tRNS can stop after the last entry that is not opaque: those first. */
	type->ntransparent = 0;
	for (pass = 0; pass < 2; pass++)
		for (i = 0; i < t->ncolours; i++) {
			c = t->colours[i];
			if (((c & 0xff) != 0xff) != (pass == 0))
				continue;
			type->palette[at][0] = c >> 24;
			type->palette[at][1] = c >> 16;
			type->palette[at][2] = c >> 8;
			type->alpha[at] = c;
			type->remap[i] = (unsigned char)at;
			if (pass == 0)
				type->ntransparent++;
			at++;
		}
	type->ncolours = t->ncolours;
}

void
choosetype(const struct imagetraits *t, struct pngtype *type)
{
	int depth = t->eight ? 8 : 16, bits, indexbits;

	if (t->grey && t->opaque) {
		type->colourtype = PNG_COLOR_TYPE_GRAY;
		if (t->eight)
			depth = t->greydepth;
		bits = depth;
	} else if (t->grey) {
		type->colourtype = PNG_COLOR_TYPE_GRAY_ALPHA;
		bits = depth * 2;
	} else if (t->opaque) {
		type->colourtype = PNG_COLOR_TYPE_RGB;
		bits = depth * 3;
	} else {
		type->colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
		bits = depth * 4;
	}
	type->depth = depth;
	type->ncolours = type->ntransparent = 0;
	if (t->ncolours < 0)
		return;
	for (indexbits = 1; (1 << indexbits) < t->ncolours; indexbits *= 2)
		;
	if (indexbits < bits) {
		type->colourtype = PNG_COLOR_TYPE_PALETTE;
		type->depth = indexbits;
		choosepalette(t, type);
	}
}

/* What a grey value of 8 bits is divided by at the type's depth. */
static unsigned
greystep(const struct pngtype *type)
{
	return 255 / ((1u << type->depth) - 1);
}

/*
 * One template for both layouts: a sample of size bytes (1 or 2), its high
 * byte first, four to a pixel.
 */
template <size_t size> static void
encodepixels(const struct pngtype *type, const unsigned char *in,
    uint32_t width, unsigned char *out)
{
	const size_t pixel = 4 * size;
	size_t x, n = width;
	unsigned step;

	if (type->depth == 16) {
		/* From 16-bit samples only, which are copied whole. */
		switch (type->colourtype) {
		case PNG_COLOR_TYPE_GRAY:
			for (x = 0; x < n; x++)
				memcpy(out + x * 2, in + x * pixel, 2);
			break;
		case PNG_COLOR_TYPE_GRAY_ALPHA:
			for (x = 0; x < n; x++) {
				memcpy(out + x * 4, in + x * pixel, 2);
				memcpy(out + x * 4 + 2, in + x * pixel + 6, 2);
			}
			break;
		case PNG_COLOR_TYPE_RGB:
			for (x = 0; x < n; x++)
				memcpy(out + x * 6, in + x * pixel, 6);
			break;
		default:
			memcpy(out, in, n * 8);
		}
		return;
	}
	switch (type->colourtype) {
	case PNG_COLOR_TYPE_GRAY:
		if ((step = greystep(type)) == 1)
			for (x = 0; x < n; x++)
				out[x] = in[x * pixel];
		else
			for (x = 0; x < n; x++)
				out[x] = in[x * pixel] / step;
		break;
	case PNG_COLOR_TYPE_GRAY_ALPHA:
		for (x = 0; x < n; x++) {
			out[x * 2] = in[x * pixel];
			out[x * 2 + 1] = in[x * pixel + 3 * size];
		}
		break;
	case PNG_COLOR_TYPE_RGB:
		for (x = 0; x < n; x++) {
			out[x * 3] = in[x * pixel];
			out[x * 3 + 1] = in[x * pixel + size];
			out[x * 3 + 2] = in[x * pixel + 2 * size];
		}
		break;
	default:
		if (size == 1)
			memcpy(out, in, n * 4);
		else
			narrowpixels(in, n, out);
	}
}

void
encoderow16(const struct pngtype *type, const unsigned char *in,
    uint32_t width, unsigned char *out)
{
	encodepixels<2>(type, in, width, out);
}

void
encoderow8(const struct pngtype *type, const unsigned char *in,
    uint32_t width, unsigned char *out)
{
	encodepixels<1>(type, in, width, out);
}

void
encodeindices(const struct pngtype *type, const struct imagetraits *t,
    const unsigned char *indices, uint32_t width, unsigned char *out)
{
	unsigned step;
	uint32_t x;

	if (type->colourtype == PNG_COLOR_TYPE_PALETTE) {
		for (x = 0; x < width; x++)
			out[x] = type->remap[indices[x]];
		return;
	}
	/* Otherwise only grey can beat the palette: its red is the value. */
	step = greystep(type);
	for (x = 0; x < width; x++)
		out[x] = (t->colours[indices[x]] >> 24) / step;
}

void
narrowpixels(const unsigned char *in, size_t count, unsigned char *out)
{
	size_t i;

	for (i = 0; i < count * 4; i++)
		out[i] = in[i * 2];
}

void
starthold(struct heldimage *h, uint32_t width, uint32_t height)
{
	h->block = nullptr;
	h->form = HELDINDICES;
	h->width = width;
	h->height = height;
	h->rows = h->capacity = 0;
}

static void
reallocheld(struct heldimage *h, uint32_t capacity, enum heldform form)
{
	h->block = (unsigned char *)xreallocarray(h->block, capacity,
	    xrowsize(h->width, form));
	h->capacity = capacity;
}

/*
 * The rows held, widened in place to a larger form. Each pixel lands at or
 * after where it was, so going from the last one back, nothing is
 * overwritten before it has been read.
 */
static void
reform(struct heldimage *h, const struct imagetraits *t, enum heldform form)
{
	size_t i, n = (size_t)h->rows * h->width;
	unsigned char *b;
	uint32_t c;
	int k;

	if (h->capacity > 0)
		reallocheld(h, h->capacity, form);
	b = h->block;
	if (h->form == HELDINDICES)
		for (i = n; i-- > 0;) {
			c = t->colours[b[i]];
			for (k = 0; k < 4; k++) {
				if (form == HELDEIGHT)
					b[i * 4 + k] = c >> (24 - 8 * k);
				else
					b[i * 8 + k * 2] = b[i * 8 + k * 2 +
					    1] = c >> (24 - 8 * k);
			}
		}
	else
		for (i = n * 4; i-- > 0;)
			b[i * 2] = b[i * 2 + 1] = b[i];
	h->form = form;
}

void
holdrow(struct heldimage *h, const struct imagetraits *t,
    const unsigned char *row, const unsigned char *indices)
{
	enum heldform form = t->ncolours >= 0 ? HELDINDICES : t->eight ?
	    HELDEIGHT : HELDSIXTEEN;
	unsigned char *to;

	if (form > h->form)
		reform(h, t, form);
	/* Doubled: a block of untouched pages costs nothing. */
	if (h->rows == h->capacity)
		reallocheld(h, h->capacity == 0 ? 1 : h->capacity >
		    h->height / 2 ? h->height : h->capacity * 2, h->form);
	to = h->block + (size_t)h->rows * h->width * h->form;
	switch (h->form) {
	case HELDINDICES:
		memcpy(to, indices, h->width);
		break;
	case HELDEIGHT:
		narrowpixels(row, h->width, to);
		break;
	case HELDSIXTEEN:
		memcpy(to, row, (size_t)h->width * 8);
		break;
	}
	h->rows++;
}

void
encodeheld(const struct heldimage *h, const struct imagetraits *t,
    const struct pngtype *type, uint32_t y, unsigned char *out)
{
	const unsigned char *row = h->block + (size_t)y * h->width * h->form;

	switch (h->form) {
	case HELDINDICES:
		encodeindices(type, t, row, h->width, out);
		break;
	case HELDEIGHT:
		encoderow8(type, row, h->width, out);
		break;
	case HELDSIXTEEN:
		encoderow16(type, row, h->width, out);
		break;
	}
}
