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
 * The progress monitor, and what it has counted of the image so far.
 * libjpeg calls it with the object, so it finds its counts there.
 */
struct scanbudget {
	struct jpeg_progress_mgr progress;	/* first, for the library */
	int counted;		/* the scans whose blocks are in work */
	unsigned long long work;	/* blocks decoded, weighted */
};

unsigned long long jpeghanded;

/* The blocks of every component, which the whole-image buffers hold. */
static unsigned long long
imageblocks(j_decompress_ptr object)
{
	unsigned long long blocks = 0;
	int i;

	for (i = 0; i < object->num_components; i++)
		blocks += (unsigned long long)object->comp_info[i].width_in_blocks *
		    object->comp_info[i].height_in_blocks;
	return blocks;
}

/*
 * The decoding allowed so far, or 0 for no bound. Its floor is the bound
 * over BYTESPERDECODE. A bound set low enough to just hold an image's
 * buffers would leave too small a floor for its scans, so that it still
 * decoded as libjpeg's bound promises: every image may go over its own
 * blocks PASSESALLOWED times, but never past what the default bound gives,
 * which keeps a refusal quick. On top of the floor, what the bytes that
 * libjpeg has read so far allow: a scan is counted as its header is read,
 * so its own data is not among them.
 */
static unsigned long long
scanbudget(j_decompress_ptr object)
{
	long bound = object->mem->max_memory_to_use;
	unsigned long long own, floor;

	if (bound <= 0)
		return 0;
	own = imageblocks(object) * PASSESALLOWED;
	if (own > (unsigned long long)(MAXMEMORY / BYTESPERDECODE))
		own = MAXMEMORY / BYTESPERDECODE;
	floor = (unsigned long long)(bound / BYTESPERDECODE);
	if (own > floor)
		floor = own;
	return floor + (jpeghanded - object->src->bytes_in_buffer) *
	    (object->arith_code ? DECODESPERBYTE * ARITHWEIGHT / ARITHBYTE :
	    DECODESPERBYTE);
}

/*
 * A multi-scan image is read whole in jpeg_start_decompress, which calls
 * this before each step of the input; input_scan_number counts the SOS
 * markers read so far, so the scan past a limit is refused as soon as its
 * header has been read, and before its data is decoded. Each scan goes
 * over every block of its components, even when it holds no data, which
 * for a large image costs far more than its few bytes: hence the bound on
 * the blocks decoded, and not only on the scans.
 */
static void
countscans(j_common_ptr common)
{
	j_decompress_ptr object = (j_decompress_ptr)common;
	struct scanbudget *budget = (struct scanbudget *)object->progress;
	unsigned long long mcus, most;
	int weight;

	if (object->input_scan_number > MAXSCANS)
		fail("image has more than %d scans", MAXSCANS);
	/* A single-scan image is decoded as its rows are read: no buffer. */
	if (object->input_scan_number == budget->counted ||
	    !jpeg_has_multiple_scans(object))
		return;
	/*
	 * libjpeg clears each row of the buffers as the first scan reaches
	 * it, and the system provides their pages then: for 1 GB that took
	 * 0.4 s, and for 600 MB at 4:4:4 0.3, as long as 12 to 19 passes over
	 * the blocks. Counted before
	 * the first scan, it refuses a claim too large for the budget before
	 * a page is touched.
	 */
	if (budget->counted == 0)
		budget->work += imageblocks(object) * TOUCHWEIGHT;
	budget->counted = object->input_scan_number;
	/*
	 * Interleaved scans decode the blocks that pad the edges too. A
	 * refinement goes over its band in every block of an end-of-band
	 * run, which a few bytes make as long as the scan.
	 */
	weight = 1;
	if (object->arith_code)
		weight = ARITHWEIGHT;
	else if (object->Ss > 0 && object->Ah > 0)
		weight += (object->Se - object->Ss + REFINEBAND) / REFINEBAND;
	mcus = (unsigned long long)object->MCUs_per_row *
	    object->MCU_rows_in_scan;
	budget->work += mcus * object->blocks_in_MCU * weight;
	if (object->restart_interval > 0)
		budget->work += mcus / object->restart_interval * RESTARTWEIGHT;
	most = scanbudget(object);
	if (most > 0 && budget->work > most)
		fail("image needs more than %llu block decodes; "
		    "set JPEGMEM to allow more", most);
}

void
jpegbound(j_decompress_ptr object)
{
	struct scanbudget *budget;

	budget = (struct scanbudget *)(*object->mem->alloc_small)(
	    (j_common_ptr)object, JPOOL_PERMANENT, sizeof *budget);
	*budget = {};
	budget->progress.progress_monitor = countscans;
	object->progress = &budget->progress;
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
