#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <png.h>

#include "common/common.h"
#include "png/pngfail.h"

const char ownname[] = "png2kv";

/*
 * libpng asks for exactly what it needs, so the input is taken in the same
 * pieces: nothing after the IEND chunk is consumed, and an image can follow
 * on the same input. The input ending or failing is libpng's "Read Error".
 */
static void
readpng(png_structp png, png_bytep data, size_t length)
{
	const unsigned char *bytes;
	size_t n;

	while (length > 0) {
		if ((n = peekin(&bytes, length)) == 0)
			png_error(png, "Read Error");
		if (n > length)
			n = length;
		memcpy(data, bytes, n);
		takein(n);
		data += n;
		length -= n;
	}
}

/*
 * The decoded image. A plain image is one block of whole rows. An
 * interlaced one keeps each of its seven passes in a block of its own,
 * taken as the pass begins, because a pass spreads its pixels over the
 * whole image: in one block, the first pass alone would touch every eighth
 * row, eight times the memory that its pixels need. Its rows are put
 * together as they are written.
 */
struct decodedimage {
	png_bytepp rows;	/* a plain image's rows; null when interlaced */
	png_bytep passes[7];	/* each pass's rows; null where it is empty */
	size_t passrowbytes[7];
	uint32_t passcols[7];
	size_t pixelbytes;
	png_bytep row;		/* an interlaced image's row, put together */
};

/*
 * A size the allocator cannot grant is refused at once, before any image
 * data is read, and one it grants costs only the pages that the data fills.
 */
static void
readrows(png_structp png, png_infop info, struct decodedimage *image)
{
	png_bytep block;
	uint32_t height, y;
	size_t rowbytes;

	height = png_get_image_height(png, info);
	rowbytes = png_get_rowbytes(png, info);
	block = (png_bytep)xreallocarray(nullptr, height, rowbytes);
	image->rows = (png_bytepp)xreallocarray(nullptr, height,
	    sizeof *image->rows);
	for (y = 0; y < height; y++)
		image->rows[y] = block + y * rowbytes;
	png_read_image(png, image->rows);
}

/*
 * Without libpng's interlace handling, png_read_row hands out each pass's
 * rows as they are stored, each pass with its own width, and skips the
 * passes that hold no pixel, as this loop does.
 */
static void
readpasses(png_structp png, png_infop info, struct decodedimage *image)
{
	png_bytep block;
	uint32_t width, height, cols, rows, y;
	size_t bytes;
	int pass;

	width = png_get_image_width(png, info);
	height = png_get_image_height(png, info);
	image->rows = nullptr;
	image->pixelbytes = png_get_channels(png, info) *
	    png_get_bit_depth(png, info) / 8;
	for (pass = 0; pass < 7; pass++) {
		cols = PNG_PASS_COLS(width, pass);
		rows = PNG_PASS_ROWS(height, pass);
		image->passes[pass] = nullptr;
		image->passcols[pass] = cols;
		if (cols == 0 || rows == 0)
			continue;
		bytes = xrowsize(cols, image->pixelbytes);
		image->passrowbytes[pass] = bytes;
		/*
		 * png_read_row copies a whole image row's bytes even into a
		 * pass's narrower row. Each row's excess lands on the rows
		 * after it, which are read later; the last one's needs the
		 * room of (width - 1) / cols rows more.
		 */
		block = (png_bytep)xreallocarray(nullptr,
		    (size_t)rows + (width - 1) / cols, bytes);
		image->passes[pass] = block;
		for (y = 0; y < rows; y++)
			png_read_row(png, block + (size_t)y * bytes, nullptr);
	}
	image->row = (png_bytep)xreallocarray(nullptr, width,
	    image->pixelbytes);
}

static void
readimage(png_structp png, png_infop info, struct decodedimage *image)
{
	png_read_info(png, info);
	png_read_update_info(png, info);
	if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE)
		readrows(png, info, image);
	else
		readpasses(png, info, image);
	png_read_end(png, info);
}

/* Copies cols pixels to every 2^shift-th pixel of row, from start on. */
static void
spreadpixels(unsigned char *row, const unsigned char *from, uint32_t cols,
    uint32_t start, int shift, size_t pixelbytes)
{
	uint32_t i;

	/* Sizes known to the compiler make each copy one move. */
	if (pixelbytes == 8)
		for (i = 0; i < cols; i++)
			memcpy(row + (((size_t)i << shift) + start) * 8,
			    from + (size_t)i * 8, 8);
	else
		for (i = 0; i < cols; i++)
			memcpy(row + (((size_t)i << shift) + start) * 4,
			    from + (size_t)i * 4, 4);
}

/*
 * Row y whole. The last pass holds every odd row whole, and each even row
 * is put together from the passes that it meets.
 */
static const unsigned char *
imagerow(const struct decodedimage *image, uint32_t y)
{
	const unsigned char *from;
	int pass;

	if (image->rows != nullptr)
		return image->rows[y];
	if (y & 1)
		return image->passes[6] + (size_t)(y >> 1) *
		    image->passrowbytes[6];
	for (pass = 0; pass < 6; pass++) {
		if (!PNG_ROW_IN_INTERLACE_PASS(y, pass) ||
		    image->passes[pass] == nullptr)
			continue;
		from = image->passes[pass] + (size_t)(y >>
		    PNG_PASS_ROW_SHIFT(pass)) * image->passrowbytes[pass];
		spreadpixels(image->row, from, image->passcols[pass],
		    PNG_PASS_START_COL(pass), PNG_PASS_COL_SHIFT(pass),
		    image->pixelbytes);
	}
	return image->row;
}

/*
 * libpng allocates and clears a block of whatever length one of these
 * chunks claims before it reads a byte of it, so 41 bytes could cost
 * gigabytes. None of them changes the pixels: skipped, they are read in
 * small pieces and only their CRC is checked. The other ancillary chunks
 * are read in bounded pieces already and keep their warnings.
 */
static const png_byte costlychunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL";
#define NCOSTLYCHUNKS	6

int
main(int argc, char *argv[])
{
	png_structp png;
	png_infop info;
	struct decodedimage image;
	uint32_t width, height, y;
	unsigned char *row;
	size_t count;

	programname = argv[0];
	if (argc != 1)
		fail("usage: %s", displayname());
	openin();
	confine();

	png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngfail,
	    nullptr);
	info = png_create_info_struct(png);
	if (png == nullptr || info == nullptr)
		fail("Failed to initialize libpng");
	png_set_read_fn(png, nullptr, readpng);
	png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, costlychunks,
	    NCOSTLYCHUNKS);
	png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
	png_set_expand_gray_1_2_4_to_8(png);
	png_set_gray_to_rgb(png);
	png_set_packing(png);
	png_set_expand(png);
	readimage(png, info, &image);

	width = png_get_image_width(png, info);
	height = png_get_image_height(png, info);
	/* In 32 bits, width * 4 would wrap from a width of 2^30 on. */
	count = (size_t)width * 4;

	row = (unsigned char *)xreallocarray(nullptr, width, 8);
	writeheader(width, height);

	switch (png_get_bit_depth(png, info)) {
	case 8:
		for (y = 0; y < height; y++) {
			widen(imagerow(&image, y), count, row);
			xfwrite(row, 2, count, stdout);
		}
		break;
	case 16:
		/* libpng's 16-bit samples are big-endian, as ours are. */
		for (y = 0; y < height; y++)
			xfwrite(imagerow(&image, y), 2, count, stdout);
		break;
	default:
		fail("Invalid bit-depth");
	}

	png_destroy_read_struct(&png, &info, nullptr);

	return closestream(stdout, "<stdout>");
}
