/*
 * Decodes one JPEG from standard input into kelvorin pixels on standard output, optionally turned
 * by its EXIF orientation (-a) and colour-managed by its ICC profile (-c). libjpeg is set up with
 * jpegfail, a bound and the consuming stdin source, and the marker keepers must be in place before
 * jpeg_read_header. Orientations 1 and 2 stream each decoded row out, mirrored for 2; 3 to 8 hold
 * the whole image and write it turned after the last row.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>

#include "common/colourmanage.h"
#include "common/common.h"
#include "jpeg/jpegfail.h"
#include "jpeg/iccprofile.h"
#include "jpeg/jpegsource.h"
#include "jpeg/orientation.h"
#include "jpeg/widenscanline.h"

const char ownname[] = "jpg2kv";

[[noreturn]] static void
showusage(void)
{
	fail("usage: %s [-a] [-c]", displayname());
}

int
main(int argc, char *argv[])
{
	struct jpeg_decompress_struct object;
	struct jpeg_error_mgr manager;
	struct optionscan scan;
	JSAMPROW rows[1];
	JSAMPARRAY held = nullptr;
	uint32_t width, height;
	unsigned char *row, *scanline;
	// Without -a, orientation 1 keeps the image as stored.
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
	jpegsimd();
	if (colours)
		colourstart();
	confine();

	/* In place before the object exists, so that creation fails through it. */
	object.err = jpeg_std_error(&manager);
	manager.error_exit = jpegfail;
	jpeg_create_decompress(&object);
	jpegbound(&object);
	jpegsource(&object);
	// Both keepers must be in place before jpeg_read_header reads the markers.
	if (autoorient)
		keepexif(&object);
	if (colours)
		keepicc(&object);
	jpeg_read_header(&object, TRUE);
	width = object.image_width;
	height = object.image_height;
	if (autoorient)
		orientation = keptorientation();
	if (colours)
		useicc(&object);
	object.out_color_space = scanlinespace(object.jpeg_color_space);
	/* Turned other than about the vertical, the image is held whole. */
	if (orientation > 2)
		held = holdimage(&object);
	jpeg_start_decompress(&object);

	row = (unsigned char *)xreallocarray(nullptr, width, 8);
	scanline = newscanline(width);
	// Orientations 5 to 8 swap the sides: a 6000 x 4000 image turned by 6 is written as 4000 x
	// 6000.
	if (TRANSPOSES(orientation))
		writeheader(height, width);
	else
		writeheader(width, height);

	/*
	 * The source never suspends, so every call delivers its row and
	 * its count need not be looked at; errors end in jpegfail.
	 */
	rows[0] = scanline;
	while (object.output_scanline < object.output_height) {
		jpeg_read_scanlines(&object, rows, 1);
		if (held != nullptr) {
			holdrow(&object, held, scanline);
			continue;
		}
		outputscanline(scanline, width, object.out_color_space, row);
		if (orientation == 2)
			mirrorrow(row, width);
		// Each pixel is four 2-byte samples, so a row of 100 pixels is 800 bytes.
		xfwrite(row, 2, (size_t)width * 4, stdout);
	}
	if (held != nullptr)
		writeturned(&object, held, orientation);

	jpeg_finish_decompress(&object);
	jpeg_destroy_decompress(&object);

	return closestream(stdout, "<stdout>");
}
