#include "jpeg/jpegfail.h"

#include <stdio.h>
#include <stdlib.h>
#include <jerror.h>

#include "common/common.h"

void
jpegfail(j_common_ptr object)
{
	/*
	 * libjpeg keeps nothing on disk: an image whose whole-image buffers
	 * exceed max_memory_to_use ends here, before they are allocated.
	 */
	if (object->err->msg_code == JERR_NO_BACKING_STORE)
		fail("image needs more than %ld bytes of memory; "
		    "set JPEGMEM to allow more", object->mem->max_memory_to_use);

	/*
	 * The library's own message follows on the same line; it never takes
	 * a system error text, so the line does not go through fail.
	 */
	fprintf(stderr, "%s: libjpeg: ", displayname());
	(*object->err->output_message)(object);
	exit(1);
}

/*
 * A multi-scan image is read whole in jpeg_start_decompress, which calls
 * this before each step of the input; input_scan_number counts the SOS
 * markers read so far, so the scan past the limit is refused as soon as
 * its header has been read, and before its data is decoded.
 */
static void
countscans(j_common_ptr object)
{
	if (((j_decompress_ptr)object)->input_scan_number > MAXSCANS)
		fail("image has more than %d scans", MAXSCANS);
}

void
jpegbound(j_decompress_ptr object)
{
	struct jpeg_progress_mgr *progress;

	progress = (struct jpeg_progress_mgr *)(*object->mem->alloc_small)(
	    (j_common_ptr)object, JPOOL_PERMANENT, sizeof *progress);
	*progress = {};
	progress->progress_monitor = countscans;
	object->progress = progress;
	/* The library has read JPEGMEM, where it is set, on creation. */
	if (getenv("JPEGMEM") == nullptr)
		object->mem->max_memory_to_use = MAXMEMORY;
}

void
jpegsimd(void)
{
	struct jpeg_compress_struct object;
	struct jpeg_error_mgr manager;
	unsigned char *buffer = nullptr;
	unsigned long size = 0;

	/* Starting a compressor asks about the colour conversion's SIMD. */
	object.err = jpeg_std_error(&manager);
	manager.error_exit = jpegfail;
	jpeg_create_compress(&object);
	jpeg_mem_dest(&object, &buffer, &size);
	object.image_width = 1;
	object.image_height = 1;
	object.input_components = 3;
	object.in_color_space = JCS_RGB;
	jpeg_set_defaults(&object);
	jpeg_start_compress(&object, TRUE);
	jpeg_destroy_compress(&object);
	free(buffer);
}
