#include "jpeg/iccprofile.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "common/colourmanage.h"
#include "jpeg/jpegsource.h"
#include "jpeg/widenscanline.h"

/*
 * An APP2 segment of the profile: "ICC_PROFILE\0", the chunk's number
 * from 1, the count of chunks, then the chunk. Chunks may come in any
 * order, so each is kept in a slot of its own, room for the most that a
 * segment can hold, in memory that costs nothing until a chunk is written
 * there; 255 of them bound the profile to 16 MiB, which is all that the
 * format can carry. libjpeg's saving of markers would instead allocate
 * what every segment claims for as long as the image lasts.
 */
#define ICCTAG		"ICC_PROFILE"
#define ICCHEADER	14
#define ICCCHUNK	(0xffff - 2 - ICCHEADER)

static unsigned char chunks[255 * ICCCHUNK];
static size_t chunklength[255];
static bool chunkseen[255];
static int chunkcount;		/* as the first chunk says; 0: none yet */
static const char *broken;	/* why the chunks make no profile */

static boolean
readapp2(j_decompress_ptr object)
{
	unsigned char header[ICCHEADER];
	size_t length = segmentlength(object);
	int number, count;

	if (length < ICCHEADER) {
		segmentbytes(object, nullptr, length);
		return TRUE;
	}
	segmentbytes(object, header, ICCHEADER);
	length -= ICCHEADER;
	if (memcmp(header, ICCTAG, sizeof ICCTAG) != 0 || broken != nullptr) {
		segmentbytes(object, nullptr, length);
		return TRUE;
	}
	number = header[12];
	count = header[13];
	if (chunkcount == 0)
		chunkcount = count;
	if (number == 0)
		broken = "a chunk numbered 0";
	else if (count != chunkcount)
		broken = "its chunks disagree on their count";
	else if (number > count)
		broken = "a chunk numbered past the count";
	else if (chunkseen[number - 1])
		broken = "a chunk twice";
	if (broken != nullptr) {
		segmentbytes(object, nullptr, length);
		return TRUE;
	}
	segmentbytes(object, chunks + (size_t)(number - 1) * ICCCHUNK, length);
	chunklength[number - 1] = length;
	chunkseen[number - 1] = true;
	return TRUE;
}

void
keepicc(j_decompress_ptr object)
{
	jpeg_set_marker_processor(object, JPEG_APP0 + 2, readapp2);
}

void
useicc(j_decompress_ptr object)
{
	enum colourkind kind;
	size_t length;
	int i;

	if (chunkcount == 0 && broken == nullptr)
		return;
	for (i = 0; i < chunkcount && broken == nullptr; i++)
		if (!chunkseen[i])
			broken = "a chunk missing";
	if (broken != nullptr) {
		colournotused(broken);
		return;
	}
	/* Put together in place: each chunk moves down, in order. */
	length = 0;
	for (i = 0; i < chunkcount; i++) {
		memmove(chunks + length, chunks + (size_t)i * ICCCHUNK,
		    chunklength[i]);
		length += chunklength[i];
	}
	switch (object->jpeg_color_space) {
	case JCS_GRAYSCALE:
		kind = COLOURGREY;
		break;
	case JCS_CMYK:
	case JCS_YCCK:
		kind = COLOURCMYK;
		break;
	default:
		kind = COLOURRGB;
	}
	/* Adobe's inks are stored inverted, as widencmyk takes them. */
	colourfromprofile(chunks, length, kind, 8,
	    object->saw_Adobe_marker);
}

void
outputscanline(const unsigned char *scanline, uint32_t width,
    J_COLOR_SPACE space, unsigned char *row)
{
	if (colourkind == COLOURNONE)
		widenscanline(scanline, width, space, row);
	else
		colourrow(scanline, width, space == JCS_CMYK ? 4 :
		    SCANLINEPIXEL, row);
}
