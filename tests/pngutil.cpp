/*
 * Builds and takes apart PNG data for the tests. writepng packs a pngpicture's samples into rows
 * and hands them to libpng's writer, which appends the file to a string. readpng runs a string
 * back through libpng's reader and returns the rows. claimingpng assembles a file by hand from
 * makechunk and makeihdr, with compressed zeros as its image data. pngchunks walks a file's chunks
 * and checks each CRC, and every libpng error ends in harnessfail, which aborts.
 */
#include "tests/pngutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

/*
 * A fixture that libpng refuses to write or read back is a broken harness,
 * and there is no way back into the test from here without a jump buffer.
 */
[[noreturn]] static void
harnessfail(png_structp, png_const_charp message)
{
	fprintf(stderr, "pngutil: libpng: %s\n", message);
	// libpng's error callback must not return, and no jump buffer is armed, so the process ends
	// here.
	abort();
}

int
pngchannels(int colourtype)
{
	switch (colourtype) {
	case PNG_COLOR_TYPE_GRAY:
	case PNG_COLOR_TYPE_PALETTE:
		return 1;
	case PNG_COLOR_TYPE_GRAY_ALPHA:
		return 2;
	case PNG_COLOR_TYPE_RGB:
		return 3;
	// RGB_ALPHA and any unrecognised type both land here.
	default:
		return 4;
	}
}

// The io pointer is the std::string that writepng registers, and each call appends libpng's next
// piece of output to it.
static void
appendwrite(png_structp png, png_bytep data, size_t length)
{
	((std::string *)png_get_io_ptr(png))->append((const char *)data,
	    length);
}

// Output goes to a string, so there is nothing to flush.
static void
noflush(png_structp)
{
}

/* One row packed at the picture's depth, most significant bits first. */
static std::vector<uint8_t>
packrow(const pngpicture &p, uint32_t y)
{
	// Samples in one row, for example width 5 RGB gives 15; the row then takes (15 * depth + 7) /
	// 8 bytes.
	size_t count = (size_t)p.width * pngchannels(p.colourtype);
	const uint16_t *s = p.samples.data() + y * count;
	// The row starts zeroed, which the |= packing below relies on.
	std::vector<uint8_t> row((count * p.depth + 7) / 8);

	for (size_t i = 0; i < count; i++) {
		// Sixteen-bit samples are stored big-endian, high byte first.
		if (p.depth == 16) {
			row[2 * i] = s[i] >> 8;
			row[2 * i + 1] = s[i] & 0xff;
		} else if (p.depth == 8)
			row[i] = (uint8_t)s[i];
		else {
			size_t bit = i * p.depth;
			// Depth 2, sample 3: bit is 6, so the shift is 8 - 2 - 6 = 0 and the sample fills the
			// low bits of byte 0; sample 0 shifts by 6 into the top bits.
			row[bit / 8] |= s[i] << (8 - p.depth - bit % 8);
		}
	}
	return row;
}

std::string
writepng(const pngpicture &p)
{
	std::string out;
	png_structp png;
	png_infop info;

	png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
	    harnessfail, nullptr);
	info = png_create_info_struct(png);
	if (png == nullptr || info == nullptr)
		harnessfail(png, "cannot create the write object");
	// Must come before png_write_info, which starts producing output.
	png_set_write_fn(png, &out, appendwrite, noflush);
	png_set_IHDR(png, info, p.width, p.height, p.depth, p.colourtype,
	    p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
	    PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);

	std::vector<png_color> palette;
	for (const std::array<uint8_t, 3> &e : p.palette)
		palette.push_back({e[0], e[1], e[2]});
	if (!palette.empty())
		png_set_PLTE(png, info, palette.data(), (int)palette.size());
	if (!p.palettealpha.empty())
		png_set_tRNS(png, info, p.palettealpha.data(),
		    (int)p.palettealpha.size(), nullptr);
	if (p.transparent) {
		png_color_16 colour{};
		// gray and red both take element 0, so one array serves grey and RGB pictures.
		colour.gray = p.transparentcolour[0];
		colour.red = p.transparentcolour[0];
		colour.green = p.transparentcolour[1];
		colour.blue = p.transparentcolour[2];
		png_set_tRNS(png, info, nullptr, 0, &colour);
	}

	// Every row is packed before writing, since png_write_image takes the whole image at once.
	std::vector<std::vector<uint8_t>> rows;
	std::vector<png_bytep> pointers;
	for (uint32_t y = 0; y < p.height; y++)
		rows.push_back(packrow(p, y));
	for (std::vector<uint8_t> &row : rows)
		pointers.push_back(row.data());

	png_write_info(png, info);
	/* png_write_image takes care of the interlace passes. */
	png_write_image(png, pointers.data());
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return out;
}

std::string
pngsignature(void)
{
	return std::string("\x89PNG\r\n\x1a\n", 8);
}

static void
append32(std::string &s, uint32_t value)
{
	// Big-endian, as PNG wants: 13 becomes 00 00 00 0D.
	for (int shift = 24; shift >= 0; shift -= 8)
		s += (char)(value >> shift & 0xff);
}

static uint32_t
chunkcrc(const std::string &type, const std::string &data)
{
	// The CRC covers type and data but not the length field.
	uLong crc = crc32(0, Z_NULL, 0);

	crc = crc32(crc, (const Bytef *)type.data(), type.size());
	return crc32(crc, (const Bytef *)data.data(), data.size());
}

std::string
makechunk(const std::string &type, const std::string &data)
{
	std::string s;

	append32(s, data.size());
	s += type + data;
	append32(s, chunkcrc(type, data));
	return s;
}

std::string
makeihdr(uint32_t width, uint32_t height, int depth, int colourtype,
    int interlace)
{
	std::string data;

	append32(data, width);
	append32(data, height);
	data += (char)depth;
	data += (char)colourtype;
	data += '\0';
	data += '\0';
	data += (char)interlace;
	return makechunk("IHDR", data);
}

std::string
claimingpng(uint32_t width, uint32_t height, int depth, int colourtype,
    int interlace, size_t zeros)
{
	std::string png = pngsignature() + makeihdr(width, height, depth,
	    colourtype, interlace);
	/* In pieces, so that the test process stays small for the child. */
	static const Bytef rows[64 << 10] = {};
	Bytef out[64 << 10];
	std::string data;
	z_stream z{};
	int flush;

	// 2^depth black entries of 3 bytes each: depth 4 gives 48 bytes.
	if (colourtype == PNG_COLOR_TYPE_PALETTE)
		png += makechunk("PLTE", std::string(3 << depth, '\0'));
	if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
		fprintf(stderr, "pngutil: deflateInit failed\n");
		abort();
	}
	do {
		z.next_in = (Bytef *)rows;
		// 150000 zeros go in as 65536, 65536, then 18928, and only the last piece is sent with
		// Z_FINISH; zero zeros make a single finishing pass over no input.
		z.avail_in = zeros < sizeof rows ? zeros : sizeof rows;
		zeros -= z.avail_in;
		flush = zeros == 0 ? Z_FINISH : Z_NO_FLUSH;
		// Drains deflate until it leaves output space unused, meaning it has nothing more to give
		// for this input.
		do {
			z.next_out = out;
			z.avail_out = sizeof out;
			deflate(&z, flush);
			data.append((const char *)out, sizeof out - z.avail_out);
		} while (z.avail_out == 0);
	} while (flush != Z_FINISH);
	deflateEnd(&z);
	// All compressed data goes into one IDAT chunk.
	png += makechunk("IDAT", data);
	return png + makechunk("IEND", "");
}

static uint32_t
get32(const std::string &s, size_t at)
{
	uint32_t value = 0;

	for (size_t i = 0; i < 4; i++)
		value = value << 8 | (uint8_t)s[at + i];
	return value;
}

std::vector<pngchunk>
pngchunks(const std::string &png, size_t *end)
{
	std::vector<pngchunk> chunks;
	// Skips the signature without checking it.
	size_t at = 8;

	// 12 is the length, type and CRC fields around the data.
	while (at + 12 <= png.size()) {
		uint32_t length = get32(png, at);
		// Written as a subtraction so that a huge length cannot wrap the sum; the loop condition
		// keeps the right side from going negative.
		if (length > png.size() - at - 12)
			break;
		pngchunk c;
		c.type = png.substr(at + 4, 4);
		c.data = png.substr(at + 8, length);
		c.crcok = get32(png, at + 8 + length) ==
		    chunkcrc(c.type, c.data);
		chunks.push_back(c);
		at += 12 + length;
		if (c.type == "IEND")
			break;
	}
	*end = at;
	return chunks;
}

struct pngmemoryinput {
	const std::string *data;
	size_t at;
};

static void
memoryread(png_structp png, png_bytep data, size_t length)
{
	pngmemoryinput *in = (pngmemoryinput *)png_get_io_ptr(png);

	// at never passes the size, so the subtraction cannot wrap; png_error ends in harnessfail.
	if (length > in->data->size() - in->at)
		png_error(png, "the PNG ends early");
	memcpy(data, in->data->data() + in->at, length);
	in->at += length;
}

decodedpng
readpng(const std::string &data)
{
	decodedpng d{};
	pngmemoryinput in = {&data, 0};
	png_structp png;
	png_infop info;

	png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
	    harnessfail, nullptr);
	info = png_create_info_struct(png);
	if (png == nullptr || info == nullptr)
		harnessfail(png, "cannot create the read object");
	png_set_read_fn(png, &in, memoryread);
	png_read_info(png, info);
	d.width = png_get_image_width(png, info);
	d.height = png_get_image_height(png, info);
	d.depth = png_get_bit_depth(png, info);
	d.colourtype = png_get_color_type(png, info);
	d.interlace = png_get_interlace_type(png, info);
	// Makes png_read_image run every interlace pass and return whole rows; png_read_update_info
	// then makes png_get_rowbytes match.
	png_set_interlace_handling(png);
	png_read_update_info(png, info);

	size_t rowbytes = png_get_rowbytes(png, info);
	std::vector<uint8_t> image(rowbytes * d.height);
	std::vector<png_bytep> rows;
	for (uint32_t y = 0; y < d.height; y++)
		rows.push_back(image.data() + y * rowbytes);
	png_read_image(png, rows.data());
	png_read_end(png, nullptr);
	png_destroy_read_struct(&png, &info, nullptr);
	d.pixels.assign((const char *)image.data(), image.size());
	return d;
}

void
checkdiagnostic(const std::string &err, const std::string &last, bool warns)
{
	if (!warns) {
		EXPECT_EQ(err, last);
		return;
	}
	// With warns set, at least one warning byte must come before the final line.
	ASSERT_GT(err.size(), last.size());
	EXPECT_EQ(err.substr(err.size() - last.size()), last);
	std::string before = err.substr(0, err.size() - last.size());
	size_t at = 0;
	while (at < before.size()) {
		size_t newline = before.find('\n', at);
		// Each warning line must end in a newline and begin with libpng's prefix.
		ASSERT_NE(newline, std::string::npos) << before;
		EXPECT_EQ(before.compare(at, 16, "libpng warning: "), 0)
		    << before.substr(at, newline - at);
		at = newline + 1;
	}
}
