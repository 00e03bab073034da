#ifndef TESTS_JPEGUTIL_H_
#define TESTS_JPEGUTIL_H_

#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

/* How a fixture is encoded. */
struct jpegsettings {
	uint32_t width;
	uint32_t height;
	/*
	 * The colour space stored in the datastream: JCS_YCbCr and JCS_RGB
	 * take three samples per pixel, JCS_GRAYSCALE one, JCS_CMYK and
	 * JCS_YCCK four (the source gives C, M, Y and K), JCS_UNKNOWN two,
	 * which no decoder can turn into colours.
	 */
	J_COLOR_SPACE space;
	int quality;
	int hsampling;		/* of the first component; the others are 1 x 1 */
	int vsampling;
	bool progressive;
	bool arithmetic = false;	/* arithmetic coding, not Huffman */
	unsigned int restartinterval = 0;	/* MCUs between RSTn; 0: none */
	/*
	 * With progressive: the scans split the coefficients by frequency
	 * alone, each at full precision, so that none refines another and
	 * any of them may come again without changing the image.
	 */
	bool spectral = false;
	/* libjpeg writes a JFIF APP0 segment first, where the space has one. */
	bool jfif = true;
	/* Marker segments written after it, in order: code, then data. */
	std::vector<std::pair<int, std::string>> markers = {};
	/*
	 * With JCS_CMYK or JCS_YCCK: the Adobe APP14 marker that names the
	 * space. Without it, decoders take four components for CMYK.
	 */
	bool adobe = true;
};

/* Sample c of the pixel at x, y of a fixture's source. */
typedef std::function<uint8_t(uint32_t x, uint32_t y, int c)> samplesource;

/* A sample source that varies every sample with x, y and c. */
uint8_t		patternsample(uint32_t x, uint32_t y, int c);

/* A JPEG datastream made by libjpeg's compressor. */
std::string	jpegimage(const jpegsettings &settings,
		    const samplesource &source = patternsample);

/*
 * The datastream with an APP1 segment after SOI that holds another one
 * whole, EOI included, as an EXIF thumbnail does.
 */
std::string	jpegwiththumbnail(const std::string &data,
		    const std::string &thumbnail);

/*
 * One entry of a TIFF directory. A SHORT of count 1 or 2 is stored in the
 * first two bytes of the entry's value field, anything else as 32 bits.
 */
struct exifentry {
	uint16_t tag;
	uint16_t type;
	uint32_t count;
	uint32_t value;
};

/* Tag 0x0112, Orientation, as cameras write it. */
exifentry	orientationentry(uint16_t orientation);

/*
 * The data of an APP1 EXIF segment: "Exif\0\0", a TIFF header in that byte
 * order, IFD0 with its entries right after it, and, when ifd1 has entries,
 * IFD1 after IFD0, linked from it, and then the thumbnail, which IFD1 then
 * points to.
 */
std::string	exifdata(bool bigendian, const std::vector<exifentry> &ifd0,
		    const std::vector<exifentry> &ifd1 = {},
		    const std::string &thumbnail = "");

/*
 * The datastream of libjpeg's compressor (which writes none) with fill
 * bytes 0xFF before every marker after SOI, RSTn and EOI included.
 */
std::string	jpegwithfill(const std::string &data);

/* The datastream with its last scan repeated until it has scans in all. */
std::string	jpegwithscans(const std::string &data, size_t scans);

/* The datastream with its frame header claiming these dimensions. */
std::string	jpegclaiming(const std::string &data, uint16_t width,
		    uint16_t height);

/*
 * What libjpeg makes of a datastream when asked for RGB, or for CMYK, and
 * nothing else.
 */
struct jpegdecoded {
	uint32_t width;
	uint32_t height;
	std::string rgb;	/* 3 bytes a pixel, or 4 of CMYK; rows top first */
	std::string warnings;	/* as the library writes them to stderr */
	std::string error;	/* the message that ended decoding, else empty */
};

jpegdecoded	jpegdecode(const std::string &data,
		    J_COLOR_SPACE space = JCS_RGB);

/* The kelvorin image that a library decode stands for: v as v × 257. */
std::string	widened(const jpegdecoded &decoded);

/*
 * The decoded image as EXIF orientation 1 to 8 says to show it: 2 mirrors
 * it left to right, 4 top to bottom, 3 both; 5 to 8 transpose it first,
 * and then 6 mirrors it left to right, 8 top to bottom, 7 both.
 */
jpegdecoded	turned(const jpegdecoded &decoded, int orientation);

/*
 * Offset of the marker segment with this code among those before the
 * entropy-coded data (SOS included), found by walking the segment lengths;
 * npos when there is none.
 */
size_t		jpegsegment(const std::string &data, unsigned char code);

/* The library's own text for a message code and its numbers. */
std::string	jpegmessage(int code, int parameter = 0, int second = 0);

#endif
