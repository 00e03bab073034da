#ifndef TESTS_JPEGUTIL_H_
#define TESTS_JPEGUTIL_H_

#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

#include <functional>
#include <string>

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

/*
 * Offset of the marker segment with this code among those before the
 * entropy-coded data (SOS included), found by walking the segment lengths;
 * npos when there is none.
 */
size_t		jpegsegment(const std::string &data, unsigned char code);

/* The library's own text for a message code and its one number. */
std::string	jpegmessage(int code, int parameter = 0);

#endif
