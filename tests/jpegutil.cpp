/*
 * Builds JPEG test images with libjpeg into memory, writes Exif APP1 data with its TIFF
 * directories, and rewrites finished datastreams by walking their markers: adding fill bytes,
 * repeating the last scan, or changing the size the frame header claims. jpegdecode reads a stream
 * back through libjpeg's stdio source, keeping warnings and any fatal message instead of printing
 * them or exiting. widened and turned then give the output the tests expect from the programs:
 * 16-bit samples with an opaque alpha, and the pixels reoriented as an Exif orientation says.
 */
#include "tests/jpegutil.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "tests/testutil.h"

static int
components(J_COLOR_SPACE space)
{
	// An unknown space gets two components, so the test images include a two-component kind.
	switch (space) {
	case JCS_GRAYSCALE:
		return 1;
	case JCS_CMYK:
	case JCS_YCCK:
		return 4;
	case JCS_UNKNOWN:
		return 2;
	default:
		return 3;
	}
}

static J_COLOR_SPACE
inputspace(J_COLOR_SPACE space)
{
	// YCCK is fed to the compressor as CMYK, which it converts itself; every space not listed
	// takes RGB input.
	switch (space) {
	case JCS_GRAYSCALE:
		return JCS_GRAYSCALE;
	case JCS_CMYK:
	case JCS_YCCK:
		return JCS_CMYK;
	case JCS_UNKNOWN:
		return JCS_UNKNOWN;
	default:
		return JCS_RGB;
	}
}

uint8_t
patternsample(uint32_t x, uint32_t y, int c)
{
	// The sum wraps modulo 256 through the cast; for example x 1, y 1, c 0 gives 37 + 91 + 0 + 1 *
	// 13 = 141.
	return (uint8_t)(x * 37 + y * 91 + c * 85 + (x * y) % 7 * 13);
}

std::string
jpegimage(const jpegsettings &settings, const samplesource &source)
{
	struct jpeg_compress_struct object;
	struct jpeg_error_mgr manager;
	char *buffer = nullptr;
	size_t size = 0;
	FILE *out;
	int n = components(settings.space);

	// open_memstream grows buffer as libjpeg writes; buffer and size are only final after the
	// fclose at the end, and buffer is freed once copied.
	out = open_memstream(&buffer, &size);
	check(out != nullptr, "open_memstream");
	object.err = jpeg_std_error(&manager);
	jpeg_create_compress(&object);
	jpeg_stdio_dest(&object, out);
	object.image_width = settings.width;
	object.image_height = settings.height;
	object.input_components = n;
	object.in_color_space = inputspace(settings.space);
	jpeg_set_defaults(&object);
	// jpeg_set_colorspace sets each component's sampling factors, so the factors chosen here are
	// set after it; only the first component takes settings' factors.
	jpeg_set_colorspace(&object, settings.space);
	// The Adobe marker only matters for four-component images, whose transform it records.
	if (n == 4)
		object.write_Adobe_marker = settings.adobe;
	jpeg_set_quality(&object, settings.quality, TRUE);
	object.comp_info[0].h_samp_factor = settings.hsampling;
	object.comp_info[0].v_samp_factor = settings.vsampling;
	for (int c = 1; c < n; c++)
		object.comp_info[c].h_samp_factor =
		    object.comp_info[c].v_samp_factor = 1;
	std::vector<jpeg_scan_info> scans;
	// Each jpeg_scan_info is components in scan, their indexes, Ss, Se, Ah, Al: one DC scan over
	// all n components, then one AC scan of coefficients 1 to 63 per component; scans must live
	// until compression ends.
	if (settings.progressive && settings.spectral) {
		/* The DC coefficients of every component, then each one's AC. */
		scans.push_back({n, {0, 1, 2, 3}, 0, 0, 0, 0});
		for (int c = 0; c < n; c++)
			scans.push_back({1, {c}, 1, 63, 0, 0});
		object.scan_info = scans.data();
		object.num_scans = (int)scans.size();
	} else if (settings.progressive)
		jpeg_simple_progression(&object);
	object.arith_code = settings.arithmetic;
	object.restart_interval = settings.restartinterval;
	// The JFIF header is kept only where the defaults wrote one and settings ask for it.
	object.write_JFIF_header = object.write_JFIF_header && settings.jfif;
	jpeg_start_compress(&object, TRUE);
	// Markers go after jpeg_start_compress and before the first scanline, the only place libjpeg
	// accepts them, so they follow SOI and the library's own headers.
	for (const auto &[code, data] : settings.markers)
		jpeg_write_marker(&object, code, (const JOCTET *)data.data(),
		    (unsigned int)data.size());

	std::vector<JSAMPLE> row((size_t)settings.width * n);
	JSAMPROW rows[1] = {row.data()};
	for (uint32_t y = 0; y < settings.height; y++) {
		for (uint32_t x = 0; x < settings.width; x++)
			for (int c = 0; c < n; c++)
				row[(size_t)x * n + c] = source(x, y, c);
		jpeg_write_scanlines(&object, rows, 1);
	}
	jpeg_finish_compress(&object);
	jpeg_destroy_compress(&object);
	check(fclose(out) == 0, "fclose");

	std::string data(buffer, size);
	free(buffer);
	return data;
}

std::string
jpegwiththumbnail(const std::string &data, const std::string &thumbnail)
{
	const std::string exif("Exif\0\0", 6);
	size_t length = 2 + exif.size() + thumbnail.size();

	check(length <= 0xffff, "thumbnail too large");
	// The length counts its own two bytes, the six of "Exif\0\0" and the data: 300 bytes of data
	// give 308, written 0x01 0x34. The segment goes right after SOI.
	return data.substr(0, 2) + "\xff\xe1" + (char)(length >> 8) +
	    (char)(length & 0xff) + exif + thumbnail + data.substr(2);
}

exifentry
orientationentry(uint16_t orientation)
{
	return {0x0112, 3, 1, orientation};
}

/* value as 2 or 4 bytes in the byte order of the TIFF structure. */
static std::string
tiffbytes(bool bigendian, uint32_t value, int size)
{
	std::string s;

	// For example 0x0112 as 2 bytes is 01 12 in big-endian order and 12 01 in little-endian order.
	for (int i = 0; i < size; i++) {
		int shift = bigendian ? (size - 1 - i) * 8 : i * 8;
		s += (char)(value >> shift & 0xff);
	}
	return s;
}

static std::string
tiffdirectory(bool bigendian, const std::vector<exifentry> &entries,
    uint32_t next)
{
	// A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next directory, 0
	// for none.
	std::string s = tiffbytes(bigendian, (uint32_t)entries.size(), 2);

	for (const exifentry &e : entries) {
		s += tiffbytes(bigendian, e.tag, 2);
		s += tiffbytes(bigendian, e.type, 2);
		s += tiffbytes(bigendian, e.count, 4);
		// A SHORT with one or two values sits in the first two of the four value bytes, padded
		// with zeros.
		if (e.type == 3 && e.count <= 2)
			s += tiffbytes(bigendian, e.value, 2) + std::string(2,
			    '\0');
		else
			s += tiffbytes(bigendian, e.value, 4);
	}
	return s + tiffbytes(bigendian, next, 4);
}

std::string
exifdata(bool bigendian, const std::vector<exifentry> &ifd0,
    const std::vector<exifentry> &ifd1, const std::string &thumbnail)
{
	std::string tiff = bigendian ? "MM" : "II";
	std::vector<exifentry> second = ifd1;
	/* Offsets count from the TIFF header, which IFD0 follows. */
	uint32_t first = 8, next = first + 2 + 12 * ifd0.size() + 4;

	// The 8-byte header: byte order, 42, and IFD0's offset 8. With three IFD0 entries, IFD1 starts
	// at 8 + 2 + 36 + 4 = 50.
	tiff += tiffbytes(bigendian, 42, 2) + tiffbytes(bigendian, first, 4);
	tiff += tiffdirectory(bigendian, ifd0, ifd1.empty() ? 0 : next);
	if (!ifd1.empty()) {
		/* JPEGInterchangeFormat and its length, as LONGs. */
		uint32_t at = next + 2 + 12 * (ifd1.size() + 2) + 4;
		second.push_back({0x0201, 4, 1, at});
		second.push_back({0x0202, 4, 1, (uint32_t)thumbnail.size()});
		tiff += tiffdirectory(bigendian, second, 0) + thumbnail;
	}
	return std::string("Exif\0\0", 6) + tiff;
}

/* A marker at at, not a stuffed zero; the data may end before it does. */
static bool
markerat(const std::string &data, size_t at)
{
	// 0xFF followed by 0 is a stuffed zero in entropy-coded data, not a marker.
	return at + 1 < data.size() && (unsigned char)data[at] == 0xff &&
	    data[at + 1] != 0;
}

std::string
jpegwithfill(const std::string &data)
{
	std::string s = data.substr(0, 2);
	size_t at = 2;

	while (markerat(data, at)) {
		unsigned char code = data[at + 1];

		// Three 0xFF fill bytes go before every marker after SOI, EOI included, which the standard
		// allows.
		s += "\xff\xff\xff";
		s += data.substr(at, 2);
		at += 2;
		if (code == JPEG_EOI)
			break;
		// RSTn markers have no length; every other marker here is followed by a length that counts
		// its own two bytes.
		if (code < JPEG_RST0 || code > JPEG_RST0 + 7) {
			size_t length = (unsigned char)data[at] << 8 |
			    (unsigned char)data[at + 1];
			s += data.substr(at, length);
			at += length;
		}
		/* After SOS or RSTn, entropy-coded data up to the next marker. */
		if (code == 0xda || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7))
			while (at < data.size() && !markerat(data, at))
				s += data[at++];
	}
	// Whatever follows EOI is kept as it was.
	return s + data.substr(at);
}

/*
 * Offsets of the markers after SOI, up to EOI, passing over entropy-coded
 * data; the datastream has no fill bytes, as libjpeg's compressor writes it.
 */
static std::vector<size_t>
markers(const std::string &data)
{
	std::vector<size_t> found;
	size_t at = 2;

	while (markerat(data, at)) {
		unsigned char code = data[at + 1];
		bool restart = code >= JPEG_RST0 && code <= JPEG_RST0 + 7;

		found.push_back(at);
		at += 2;
		if (code == JPEG_EOI)
			break;
		if (!restart)
			at += (unsigned char)data[at] << 8 |
			    (unsigned char)data[at + 1];
		if (code == 0xda || restart)
			while (at < data.size() && !markerat(data, at))
				at++;
	}
	return found;
}

std::string
jpegwithscans(const std::string &data, size_t scans)
{
	// Relies on markers() seeing no fill bytes, so each offset's next byte is the marker code.
	std::vector<size_t> at = markers(data);
	size_t count = 0, last = 0, end;

	for (size_t i = 0; i < at.size(); i++)
		if ((unsigned char)data[at[i] + 1] == 0xda) {
			count++;
			last = i;
		}
	// The stream must already have between 1 and scans SOS markers; the last one found is copied
	// until there are scans in all.
	check(count > 0 && count <= scans, "jpegwithscans");
	/* The scan goes on through its restart markers. */
	end = last + 1;
	while (end < at.size() && (unsigned char)data[at[end] + 1] >= JPEG_RST0 &&
	    (unsigned char)data[at[end] + 1] <= JPEG_RST0 + 7)
		end++;
	check(end < at.size(), "jpegwithscans: no end of image");

	// The copied scan runs from the last SOS to the first marker after it that is not RSTn,
	// normally EOI; for example 10 scans raised to 12 repeat it twice before EOI.
	const std::string scan = data.substr(at[last], at[end] - at[last]);
	std::string s = data.substr(0, at[end]);
	for (; count < scans; count++)
		s += scan;
	return s + data.substr(at[end]);
}

std::string
jpegclaiming(const std::string &data, uint16_t width, uint16_t height)
{
	std::string s = data;
	size_t sof = std::string::npos;

	// npos is the largest size_t, so min keeps the earliest frame header found among baseline,
	// extended, progressive and arithmetic kinds.
	for (unsigned char code : {0xc0, 0xc1, 0xc2, 0xc9, 0xca})
		sof = std::min(sof, jpegsegment(data, code));
	check(sof != std::string::npos, "jpegclaiming: no frame header");
	// A frame header holds marker, length and precision in its first five bytes, then height and
	// width, each big-endian.
	s[sof + 5] = (char)(height >> 8);
	s[sof + 6] = (char)(height & 0xff);
	s[sof + 7] = (char)(width >> 8);
	s[sof + 8] = (char)(width & 0xff);
	return s;
}

/* The decoder's state, outside the frame that longjmp returns to. */
struct decoding {
	struct jpeg_error_mgr manager;
	jmp_buf refused;
	// Where refuse and collectmessage put the text; reached through client_data.
	jpegdecoded *result;
};

/* Collects what the library's output_message would write to stderr. */
static void
collectmessage(j_common_ptr object)
{
	decoding *d = (decoding *)object->client_data;
	char text[JMSG_LENGTH_MAX];

	(*object->err->format_message)(object, text);
	// Replaces the library's printing, one line per warning.
	d->result->warnings += text;
	d->result->warnings += '\n';
}

/*
 * The test has to survive the library's refusal to report it; returning to
 * the library is not allowed, so the way back is the library's own
 * documented one.
 */
static void
refuse(j_common_ptr object)
{
	decoding *d = (decoding *)object->client_data;
	char text[JMSG_LENGTH_MAX];

	(*object->err->format_message)(object, text);
	// The message is stored before the jump; rows already read stay in rgb.
	d->result->error = text;
	longjmp(d->refused, 1);
}

static void
decodestream(decoding *d, j_decompress_ptr object, J_COLOR_SPACE space)
{
	std::string *rgb = &d->result->rgb;

	jpeg_read_header(object, TRUE);
	d->result->width = object->image_width;
	d->result->height = object->image_height;
	object->out_color_space = space;
	jpeg_start_decompress(object);

	size_t stride = (size_t)object->output_width *
	    object->output_components;
	while (object->output_scanline < object->output_height) {
		size_t at = rgb->size();
		// The pointer into rgb is taken after the resize, which may move the string's storage.
		rgb->resize(at + stride);
		JSAMPROW rows[1] = {(JSAMPROW)&(*rgb)[at]};
		check(jpeg_read_scanlines(object, rows, 1) == 1,
		    "jpeg_read_scanlines");
	}
	jpeg_finish_decompress(object);
}

/* Nothing local here changes after setjmp, so nothing is lost by longjmp. */
static void
trydecode(decoding *d, j_decompress_ptr object, J_COLOR_SPACE space)
{
	// A refusal returns here with 1, ending decodestream; jpegdecode then destroys the object as
	// on success.
	if (setjmp(d->refused) == 0)
		decodestream(d, object, space);
}

jpegdecoded
jpegdecode(const std::string &data, J_COLOR_SPACE space)
{
	jpegdecoded result{};
	struct jpeg_decompress_struct object;
	decoding d;
	FILE *in;

	/* The same source manager as the programs', so the same warnings. */
	in = tmpfile();
	check(in != nullptr, "tmpfile");
	check(fwrite(data.data(), 1, data.size(), in) == data.size(), "fwrite");
	rewind(in);

	d.result = &result;
	object.err = jpeg_std_error(&d.manager);
	d.manager.error_exit = refuse;
	d.manager.output_message = collectmessage;
	jpeg_create_decompress(&object);
	object.client_data = &d;
	jpeg_stdio_src(&object, in);
	trydecode(&d, &object, space);
	jpeg_destroy_decompress(&object);
	fclose(in);
	return result;
}

std::string
widened(const jpegdecoded &decoded)
{
	std::string s = kvheader(decoded.width, decoded.height);

	for (size_t i = 0; i < decoded.rgb.size(); i += 3) {
		for (size_t c = 0; c < 3; c++) {
			// Times 257 copies the byte into both halves: 0x80 becomes 0x8080; each pixel then
			// gets alpha 0xFFFF.
			uint16_t v = (unsigned char)decoded.rgb[i + c] * 257;
			s += (char)(v >> 8);
			s += (char)(v & 0xff);
		}
		s += "\xff\xff";
	}
	return s;
}

jpegdecoded
turned(const jpegdecoded &decoded, int orientation)
{
	// Orientations 5 to 8 swap the axes first, then mirror and flip apply: 6 is a transpose then a
	// mirror, a quarter turn clockwise. Orientation 1, and 0, give every flag false and leave the
	// pixels as they are.
	const bool transpose = orientation >= 5;
	const bool mirror = orientation == 2 || orientation == 3 ||
	    orientation == 6 || orientation == 7;
	const bool flip = orientation == 3 || orientation == 4 ||
	    orientation == 7 || orientation == 8;
	jpegdecoded t = decoded;

	if (transpose) {
		t.width = decoded.height;
		t.height = decoded.width;
		for (uint32_t y = 0; y < t.height; y++)
			for (uint32_t x = 0; x < t.width; x++)
				t.rgb.replace(((size_t)y * t.width + x) * 3, 3,
				    decoded.rgb,
				    ((size_t)x * decoded.width + y) * 3, 3);
	}
	// The mirror and flip read from a copy, since writing in place would read pixels already
	// moved.
	const jpegdecoded before = t;
	for (uint32_t y = 0; y < t.height; y++)
		for (uint32_t x = 0; x < t.width; x++) {
			uint32_t fromx = mirror ? t.width - 1 - x : x;
			uint32_t fromy = flip ? t.height - 1 - y : y;
			t.rgb.replace(((size_t)y * t.width + x) * 3, 3,
			    before.rgb, ((size_t)fromy * t.width + fromx) * 3,
			    3);
		}
	return t;
}

size_t
jpegsegment(const std::string &data, unsigned char code)
{
	size_t at = 2;

	// Walks length-counted segments from after SOI and stops at SOS, since entropy-coded data has
	// no lengths; the result is the offset of the marker's 0xFF.
	while (at + 4 <= data.size() && (unsigned char)data[at] == 0xff) {
		unsigned char marker = data[at + 1];

		if (marker == code)
			return at;
		if (marker == 0xda)
			break;
		at += 2 + ((unsigned char)data[at + 2] << 8 |
		    (unsigned char)data[at + 3]);
	}
	return std::string::npos;
}

std::string
jpegmessage(int code, int parameter, int second)
{
	struct jpeg_decompress_struct object;
	struct jpeg_error_mgr manager;
	char text[JMSG_LENGTH_MAX];

	// A fresh object gives format_message the library's message table; code and its two parameters
	// fill in the text a failure with that code would print.
	object.err = jpeg_std_error(&manager);
	jpeg_create_decompress(&object);
	manager.msg_code = code;
	manager.msg_parm.i[0] = parameter;
	manager.msg_parm.i[1] = second;
	(*manager.format_message)((j_common_ptr)&object, text);
	jpeg_destroy_decompress(&object);
	return text;
}
