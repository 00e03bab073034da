#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <png.h>

#include "common/colourmanage.h"
#include "common/common.h"
#include "common/exif.h"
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
	int storedtype;		/* the colour type as stored */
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
	image->storedtype = png_get_color_type(png, info);
	png_read_update_info(png, info);
	image->pixelbytes = png_get_channels(png, info) *
	    png_get_bit_depth(png, info) / 8;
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

/* Pixel x of row y, where the passes of an interlaced image hold it. */
static const unsigned char *
imagepixel(const struct decodedimage *image, uint32_t x, uint32_t y)
{
	int pass;

	if (image->rows != nullptr)
		return image->rows[y] + (size_t)x * image->pixelbytes;
	for (pass = 0; !PNG_ROW_IN_INTERLACE_PASS(y, pass) ||
	    !PNG_COL_IN_INTERLACE_PASS(x, pass); pass++)
		;
	return image->passes[pass] + (size_t)(y >> PNG_PASS_ROW_SHIFT(pass)) *
	    image->passrowbytes[pass] + (size_t)(x >> PNG_PASS_COL_SHIFT(pass)) *
	    image->pixelbytes;
}

/*
 * Output row y of the image turned by orientation 2 to 8, as EXIF means
 * them, gathered from the decoded image into pixels of its own format.
 * Turning needs no image beyond the decoded one, at the price of reading
 * it a pixel at a time where it is transposed.
 */
static void
turnedrow(const struct decodedimage *image, uint32_t width, uint32_t height,
    int orientation, uint32_t y, unsigned char *out)
{
	const unsigned char *from = nullptr;
	uint32_t x, n, sx, sy;
	size_t size = image->pixelbytes;
	bool transposes = orientation >= 5;

	n = transposes ? height : width;
	if (!transposes) {
		sy = orientation == 3 || orientation == 4 ? height - 1 - y : y;
		from = imagerow(image, sy);
	}
	for (x = 0; x < n; x++) {
		if (transposes) {
			sx = orientation == 7 || orientation == 8 ?
			    width - 1 - y : y;
			sy = orientation == 6 || orientation == 7 ?
			    height - 1 - x : x;
			memcpy(out + x * size, imagepixel(image, sx, sy), size);
		} else {
			sx = orientation == 2 || orientation == 3 ?
			    width - 1 - x : x;
			memcpy(out + x * size, from + sx * size, size);
		}
	}
}

/* The orientation that an eXIf chunk records; 1 where there is none. */
static int
pngorientation(png_structp png, png_infop info)
{
	png_uint_32 length;
	png_bytep exif;

	if (png_get_eXIf_1(png, info, &length, &exif) == 0)
		return 1;
	return tifforientation(exif, length);
}

/*
 * Whether libpng refused an iCCP chunk, which it says only in a warning,
 * printed as its own warning function prints it.
 */
static bool iccprefused;

static void
pngwarning(png_structp, png_const_charp message)
{
	if (strncmp(message, "iCCP", 4) == 0)
		iccprefused = true;
	fprintf(stderr, "libpng warning: %s\n", message);
}

/*
 * Prepares the conversion into sRGB from what the image says of its
 * colours: an ICC profile first; none where it says it is sRGB; else
 * gAMA and cHRM, as calibrated RGB.
 */
static void
usecolours(png_structp png, png_infop info, int storedtype)
{
	png_charp name;
	png_bytep profile;
	png_uint_32 length;
	png_fixed_point gamma, fixed[8];
	double xy[8];
	int compression, depth, i;
	bool grey = (storedtype & PNG_COLOR_MASK_COLOR) == 0;

	depth = png_get_bit_depth(png, info);
	if (png_get_iCCP(png, info, &name, &compression, &profile,
	    &length) != 0) {
		colourfromprofile(profile, length, grey ? COLOURGREY :
		    COLOURRGB, depth, false);
		return;
	}
	if (iccprefused) {
		colournotused("libpng refused it");
		return;
	}
	/*
	 * libpng's getters answer from what it last read even where it
	 * found the chunks contradicting each other and dropped them all;
	 * the valid flags say what stands.
	 */
	if (png_get_valid(png, info, PNG_INFO_sRGB) != 0 ||
	    png_get_valid(png, info, PNG_INFO_cHRM | PNG_INFO_gAMA) == 0)
		return;
	if (png_get_valid(png, info, PNG_INFO_cHRM) != 0) {
		png_get_cHRM_fixed(png, info, &fixed[0], &fixed[1], &fixed[2],
		    &fixed[3], &fixed[4], &fixed[5], &fixed[6], &fixed[7]);
		for (i = 0; i < 8; i++)
			xy[i] = fixed[i] / 100000.0;
	}
	if (png_get_valid(png, info, PNG_INFO_gAMA) == 0 ||
	    png_get_gAMA_fixed(png, info, &gamma) == 0 || gamma <= 0)
		gamma = 0;
	colourfromchromaticities(png_get_valid(png, info, PNG_INFO_cHRM) ?
	    xy : nullptr, gamma > 0 ? 100000.0 / gamma : 0, depth);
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

[[noreturn]] static void
showusage(void)
{
	fail("usage: %s [-a] [-c]", displayname());
}

/*
 * Row y of the output: the decoded row, or one gathered from the image
 * turned, as kelvorin pixels, converted into sRGB where colours are.
 */
static const unsigned char *
outputrow(const struct decodedimage *image, uint32_t width, uint32_t height,
    int orientation, uint32_t y, unsigned char *gathered, unsigned char *row)
{
	const unsigned char *in;
	uint32_t n = orientation >= 5 ? height : width;

	if (orientation == 1) {
		in = imagerow(image, y);
	} else {
		turnedrow(image, width, height, orientation, y, gathered);
		in = gathered;
	}
	/* libpng's 16-bit samples are big-endian, as ours are. */
	if (image->pixelbytes == 8 && colourkind == COLOURNONE)
		return in;
	if (image->pixelbytes == 8)
		colourrow16(in, n, row);
	else if (colourkind != COLOURNONE)
		colourrow(in, n, 4, row);
	else
		widen(in, (size_t)n * 4, row);
	return row;
}

int
main(int argc, char *argv[])
{
	png_structp png;
	png_infop info;
	struct decodedimage image;
	struct optionscan scan;
	uint32_t width, height, y;
	unsigned char *row, *gathered = nullptr;
	int letter, orientation = 1;
	bool autoorient = false, colours = false;

	programname = argv[0];

	startoptions(&scan, argc, argv);
	while ((letter = nextoption(&scan)) != 0) {
		switch (letter) {
		case 'a':
			autoorient = true;
			break;
		case 'c':
			colours = true;
			break;
		default:
			showusage();
		}
	}
	if (scan.remaining != 0)
		showusage();
	openin();
	if (colours)
		colourstart();
	confine();

	png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngfail,
	    pngwarning);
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
	if (image.pixelbytes != 4 && image.pixelbytes != 8)
		fail("Invalid bit-depth");

	width = png_get_image_width(png, info);
	height = png_get_image_height(png, info);
	if (autoorient)
		orientation = pngorientation(png, info);
	if (colours)
		usecolours(png, info, image.storedtype);

	/* One row as long as the longer side, where the image turns. */
	row = (unsigned char *)xreallocarray(nullptr, orientation >= 5 ?
	    height : width, 8);
	if (orientation != 1)
		gathered = (unsigned char *)xreallocarray(nullptr,
		    orientation >= 5 ? height : width, image.pixelbytes);
	if (orientation >= 5)
		writeheader(height, width);
	else
		writeheader(width, height);
	for (y = 0; y < (orientation >= 5 ? width : height); y++)
		xfwrite(outputrow(&image, width, height, orientation, y,
		    gathered, row), 8, orientation >= 5 ? height : width,
		    stdout);

	png_destroy_read_struct(&png, &info, nullptr);

	return closestream(stdout, "<stdout>");
}
