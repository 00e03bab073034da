#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <png.h>

#include "common/common.h"
#include "png/pngfail.h"
#include "png/reduce.h"

const char ownname[] = "kv2png";

[[noreturn]] static void
showusage(void)
{
	fail("usage: %s [-f filter] [-r] [-z level]", displayname());
}

/* -1 for all: libpng's own choice, which is its default. */
static int
findfilter(const char *name)
{
	static const struct {
		const char *name;
		int filter;
	} filters[] = {
		{"none", PNG_FILTER_NONE},
		{"sub", PNG_FILTER_SUB},
		{"up", PNG_FILTER_UP},
		{"average", PNG_FILTER_AVG},
		{"paeth", PNG_FILTER_PAETH},
		{"all", -1},
	};

	for (const auto &f : filters)
		if (strcmp(name, f.name) == 0)
			return f.filter;
	showusage();
}

static int
findlevel(const char *text)
{
	const char *message;
	int level;

	level = (int)strtonum(text, 0, 9, &message);
	if (message != nullptr)
		showusage();
	return level;
}

/* The type's chunks before the image data, and the rows it takes. */
static void
describe(png_structp png, png_infop info, uint32_t width, uint32_t height,
    const struct pngtype *type)
{
	png_color palette[256];
	int i;

	png_set_IHDR(png, info, width, height, type->depth, type->colourtype,
	    PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
	    PNG_FILTER_TYPE_BASE);
	if (type->colourtype == PNG_COLOR_TYPE_PALETTE) {
		for (i = 0; i < type->ncolours; i++) {
			palette[i].red = type->palette[i][0];
			palette[i].green = type->palette[i][1];
			palette[i].blue = type->palette[i][2];
		}
		png_set_PLTE(png, info, palette, type->ncolours);
		if (type->ntransparent > 0)
			png_set_tRNS(png, info, type->alpha,
			    type->ntransparent, nullptr);
	}
	png_write_info(png, info);
	/* Rows below 8 bits come one pixel a byte, for libpng to pack. */
	if (type->depth < 8)
		png_set_packing(png);
}

/* A kelvorin row is already a 16-bit RGBA PNG row, byte for byte. */
static void
writeasis(png_structp png, png_infop info, uint32_t width, uint32_t height)
{
	size_t size, n, i;
	unsigned char *rows;
	uint32_t y;

	png_write_info(png, info);
	size = xrowsize(width, 8);
	rows = (unsigned char *)xreallocarray(nullptr, rowbatch(size), size);
	for (y = 0; y < height; y += n) {
		n = xreadrows(rows, size, height - y);
		for (i = 0; i < n; i++)
			png_write_row(png, rows + i * size);
	}
}

/*
 * The type is known once the last pixel has been seen, and IHDR comes
 * first. A file is read twice: once for the type, once for the rows, and
 * the second reading must find what the first did.
 */
static void
writerereading(png_structp png, png_infop info, uint32_t width,
    uint32_t height)
{
	static struct imagetraits first, again;
	struct pngtype type;
	size_t size, n, i;
	unsigned char *rows, *row, *indices, *out;
	const unsigned char *encoded;
	uint32_t y;

	size = xrowsize(width, 8);
	rows = (unsigned char *)xreallocarray(nullptr, rowbatch(size), size);
	indices = (unsigned char *)xreallocarray(nullptr, width, 1);
	out = (unsigned char *)xreallocarray(nullptr, width, 8);
	starttraits(&first);
	for (y = 0; y < height; y += n) {
		n = xreadrows(rows, size, height - y);
		for (i = 0; i < n; i++)
			scanrow(&first, rows + i * size, width, indices);
	}
	choosetype(&first, &type);
	describe(png, info, width, height, &type);

	rewindrows();
	starttraits(&again);
	for (y = 0; y < height; y += n) {
		n = xreadrows(rows, size, height - y);
		for (i = 0; i < n; i++) {
			row = rows + i * size;
			scanrow(&again, row, width, indices);
			if (!stillfits(&first, &again))
				fail("the input changed while it was read");
			encoded = out;
			if (type.colourtype == PNG_COLOR_TYPE_PALETTE)
				encodeindices(&type, &again, indices, width,
				    out);
			else if (type.depth == 16 &&
			    type.colourtype == PNG_COLOR_TYPE_RGB_ALPHA)
				encoded = row;
			else
				encoderow16(&type, row, width, out);
			png_write_row(png, encoded);
		}
	}
}

/* A pipe's image is held until its last pixel, as compactly as it allows. */
static void
writeheld(png_structp png, png_infop info, uint32_t width, uint32_t height)
{
	static struct imagetraits traits;
	struct heldimage held;
	struct pngtype type;
	size_t size, n, i;
	unsigned char *rows, *indices, *out;
	uint32_t y;

	size = xrowsize(width, 8);
	rows = (unsigned char *)xreallocarray(nullptr, rowbatch(size), size);
	indices = (unsigned char *)xreallocarray(nullptr, width, 1);
	starttraits(&traits);
	starthold(&held, width, height);
	for (y = 0; y < height; y += n) {
		n = xreadrows(rows, size, height - y);
		for (i = 0; i < n; i++) {
			scanrow(&traits, rows + i * size, width, indices);
			holdrow(&held, &traits, rows + i * size, indices);
		}
	}
	choosetype(&traits, &type);
	describe(png, info, width, height, &type);
	out = (unsigned char *)xreallocarray(nullptr, width, 8);
	for (y = 0; y < height; y++) {
		encodeheld(&held, &traits, &type, y, out);
		png_write_row(png, out);
	}
}

int
main(int argc, char *argv[])
{
	struct optionscan scan;
	png_structp png;
	png_infop info;
	uint32_t width, height;
	const char *value;
	int letter, level = -1, filter = -1;
	bool reduce = false;

	programname = argv[0];
	startoptions(&scan, argc, argv);
	while ((letter = nextoption(&scan)) != 0) {
		switch (letter) {
		case 'f':
			if ((value = optionvalue(&scan)) == nullptr)
				showusage();
			filter = findfilter(value);
			break;
		case 'r':
			reduce = true;
			break;
		case 'z':
			if ((value = optionvalue(&scan)) == nullptr)
				showusage();
			level = findlevel(value);
			break;
		default:
			showusage();
		}
	}
	if (scan.remaining != 0)
		showusage();
	confine();

	readheader(&width, &height);

	png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngfail,
	    nullptr);
	info = png_create_info_struct(png);
	if (png == nullptr || info == nullptr)
		fail("Failed to initialize libpng");
	png_init_io(png, stdout);
	/* Also where -r chooses later: dimensions are refused before rows. */
	png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_RGB_ALPHA,
	    PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
	    PNG_FILTER_TYPE_BASE);
	if (level != -1)
		png_set_compression_level(png, level);
	if (filter != -1)
		png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);

	if (!reduce)
		writeasis(png, info, width, height);
	else if (seekablerows())
		writerereading(png, info, width, height);
	else
		writeheld(png, info, width, height);

	/* No info object: nothing but IEND may follow the image data. */
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, nullptr);

	return closestream(stdout, "<stdout>");
}
