#include "jpeg/jpegsource.h"

#include <stdlib.h>
#include <string.h>
#include <jerror.h>

#include "common/common.h"
#include "jpeg/jpegfail.h"

/* jpeglib.h names EOI and RSTn, not SOI. */
#define SOI	0xd8

void
startscan(struct jpegscan *scan)
{
	scan->state = SCANFIRST;
	scan->count = 0;
}

/*
 * What follows the marker code. Markers below SOF0 other than TEM are
 * fatal where libjpeg parses markers, and where it recovers from a lost
 * restart marker it passes over them without a length, as over TEM and
 * RSTn. A stuffed zero is data, and fill bytes come before any marker.
 */
static enum scanstate
aftermarker(unsigned char code)
{
	if (code == 0xff)
		return SCANMARKER;
	if (code == JPEG_EOI)
		return SCANEND;
	/* RST0 to RST7. */
	if (code < 0xc0 || (code >= JPEG_RST0 && code < JPEG_EOI))
		return SCANSEARCH;
	return SCANLENGTH1;
}

size_t
scanbytes(struct jpegscan *scan, const unsigned char *bytes, size_t n)
{
	const unsigned char *p = bytes, *end = bytes + n, *marker = bytes;
	size_t length, take;

	while (p < end) {
		switch (scan->state) {
		case SCANFIRST:
			/*
			 * libjpeg takes the first two bytes for SOI or gives
			 * up: this SOI, or whatever stands here, is the
			 * image's own.
			 */
			scan->state = *p++ == 0xff ? SCANFIRSTCODE : SCANSEARCH;
			break;
		case SCANFIRSTCODE:
			if (*p == SOI) {
				p++;
				scan->state = SCANSEARCH;
				break;
			}
			marker = p;
			scan->state = SCANMARKER;
			break;
		case SCANSEARCH:
			/* Entropy-coded data: nearly every byte passes here. */
			if ((p = (const unsigned char *)memchr(p, 0xff,
			    end - p)) == nullptr)
				return n;
			marker = p++;
			scan->state = SCANMARKER;
			break;
		case SCANMARKER:
			/*
			 * Fill: only the last 0xFF of a run can be the next
			 * image's. The fill before it is this image's, whose
			 * marker ends the run, or which was cut short or
			 * failed: the next run then starts at the SOI.
			 */
			if (*p == 0xff) {
				marker = p++;
				break;
			}
			/* The next image's SOI. */
			if (*p == SOI) {
				scan->state = SCANCUT;
				return marker - bytes;
			}
			if ((scan->state = aftermarker(*p++)) == SCANEND)
				return p - bytes;
			break;
		case SCANLENGTH1:
			scan->count = *p++;
			scan->state = SCANLENGTH2;
			break;
		case SCANLENGTH2:
			/*
			 * The length counts its own two bytes; libjpeg skips
			 * nothing of a shorter one, and checks the length of
			 * every segment that it reads itself.
			 */
			length = scan->count << 8 | *p++;
			scan->count = length > 2 ? length - 2 : 0;
			scan->state = scan->count > 0 ? SCANSKIP : SCANSEARCH;
			break;
		case SCANSKIP:
			take = (size_t)(end - p) < scan->count ?
			    (size_t)(end - p) : scan->count;
			p += take;
			if ((scan->count -= take) == 0)
				scan->state = SCANSEARCH;
			break;
		case SCANEND:
		case SCANCUT:
			return p - bytes;
		}
	}
	/* A marker's 0xFF, whose code has not come: followed again. */
	if (scan->state == SCANMARKER) {
		scan->state = SCANSEARCH;
		return marker - bytes;
	}
	return n;
}

size_t
scansure(const struct jpegscan *scan)
{
	switch (scan->state) {
	case SCANFIRST:
		/* libjpeg reads two bytes whatever they are. */
		return 2;
	case SCANSEARCH:
		/*
		 * At least an EOI marker is still to come, unless the image
		 * was cut short: then these may be the next one's SOI.
		 */
		return 2;
	case SCANFIRSTCODE:
	case SCANMARKER:
		return 1;
	case SCANLENGTH1:
		return 2;
	case SCANLENGTH2:
		return 1;
	case SCANSKIP:
		return scan->count;
	default:
		return 0;
	}
}

/*
 * libjpeg's stdio source reads its input in pieces of 4096 bytes, and
 * libjpeg's Huffman decoder takes a faster path, which warns of less,
 * where more of the piece is left: a damaged image draws the warnings that
 * it did, and draws them alike from a file and from a pipe, only when it
 * comes in the same pieces. The copy costs far less than the decoding.
 */
#define PIECESIZE	4096

struct source {
	struct jpeg_source_mgr pub;	/* first, for libjpeg */
	struct jpegscan scan;
	boolean startoffile;	/* nothing handed since init_source */
	boolean ended;		/* the input has ended: only fake EOIs now */
	boolean finished;	/* the image was read to its end */
	JOCTET piece[PIECESIZE];
};

/* Standard input is one: its source outlives the object, for the exit. */
static struct source stdinsource;

static const JOCTET fakeeoi[] = {0xff, JPEG_EOI};

static void
initsource(j_decompress_ptr object)
{
	struct source *source = (struct source *)object->src;

	startscan(&source->scan);
	source->startoffile = TRUE;
}

/*
 * Up to room bytes of the image, taken from the input into piece (or
 * dropped where piece is null); fewer only at its end or the input's.
 */
static size_t
scanon(struct source *source, JOCTET *piece, size_t room)
{
	struct jpegscan *scan = &source->scan;
	const unsigned char *bytes;
	size_t n = 0, got, take, used, held = 0;

	while (n < room && !source->ended && scan->state != SCANEND &&
	    scan->state != SCANCUT) {
		/*
		 * A read error too: the stdio source cannot tell the two.
		 * After a marker's 0xFF, only its code is sure to follow.
		 */
		got = held == 0 ? peekin(&bytes, scansure(scan)) :
		    peekmore(&bytes, 1);
		if (got == 0) {
			/* The end stays the end, as stdio's indicator keeps it. */
			source->ended = TRUE;
			break;
		}
		take = got < room - n ? got : room - n;
		/* Nothing came after a marker's 0xFF: the input ends there. */
		used = held > 0 && got == held ? take :
		    scanbytes(scan, bytes, take);
		if (piece != nullptr)
			memcpy(piece + n, bytes, used);
		takein(used);
		n += used;
		held = 0;
		if (used == take || scan->state == SCANEND ||
		    scan->state == SCANCUT)
			continue;
		/*
		 * The marker's 0xFF in the next piece. Held, it is a single
		 * byte: a window full of bytes that nobody takes would never
		 * see more on a pipe or a socket, whose writer waits.
		 */
		if (take < got)
			break;
		held = got - used;
	}
	return n;
}

/*
 * Hands libjpeg the next piece of the image, taking from the input only
 * what belongs to it. The edges are those of libjpeg's stdio source, which
 * this replaces.
 */
static boolean
fillsource(j_decompress_ptr object)
{
	struct source *source = (struct source *)object->src;
	size_t n;

	/*
	 * Should libjpeg read on where the scan saw its EOI, what it reads is
	 * the image all the same: it gets what it asks for, as it would from
	 * the stdio source, and the scan follows it from there. The next
	 * image's SOI stays the end.
	 */
	if (source->scan.state == SCANEND)
		source->scan.state = SCANSEARCH;
	if ((n = scanon(source, source->piece, PIECESIZE)) == 0) {
		if (source->startoffile)
			ERREXIT(object, JERR_INPUT_EMPTY);
		WARNMS(object, JWRN_JPEG_EOF);
		source->pub.next_input_byte = fakeeoi;
		source->pub.bytes_in_buffer = sizeof fakeeoi;
		return TRUE;
	}
	source->pub.next_input_byte = source->piece;
	source->pub.bytes_in_buffer = n;
	source->startoffile = FALSE;
	jpeghanded += n;
	return TRUE;
}

static void
skipsource(j_decompress_ptr object, long count)
{
	struct jpeg_source_mgr *pub = object->src;

	if (count <= 0)
		return;
	while (count > (long)pub->bytes_in_buffer) {
		count -= (long)pub->bytes_in_buffer;
		/* Never suspends: at the end it hands a fake EOI. */
		(*pub->fill_input_buffer)(object);
	}
	pub->next_input_byte += count;
	pub->bytes_in_buffer -= count;
}

/* Everything handed was taken already: nothing is left to put back. */
static void
termsource(j_decompress_ptr object)
{
	((struct source *)object->src)->finished = TRUE;
}

/*
 * A run that fails inside an image (damaged data, a write that fails, a
 * bound) takes the rest of it before it exits, as far as the scan finds it,
 * so that a loop over a stream of frames goes on at the next one: up to its
 * EOI, the next image's SOI or the end of the input, but no more than
 * DRAINSIZE bytes, for an input with neither, such as /dev/zero, may never
 * end. Where nothing can be looked at, the drain reads 2 bytes at a time
 * outside segments: 1 MiB of /dev/zero took 0.07 s of processor time, 0.2
 * s in all.
 */
#define DRAINSIZE	((size_t)1 << 20)

static void
drainsource(void)
{
	const unsigned char *bytes;
	size_t drained = 0, n, got, have = 0;

	if (stdinsource.finished)
		return;
	while (drained < DRAINSIZE && (n = scanon(&stdinsource, nullptr,
	    DRAINSIZE - drained)) > 0)
		drained += n;
	if (stdinsource.scan.state != SCANEND)
		return;
	/*
	 * Fill after the EOI is the failed image's too, all but the last
	 * 0xFF, which may be the next SOI's, as far as it can be looked at
	 * without consuming. The run waits for the byte after the EOI.
	 */
	while (drained < DRAINSIZE && (got = have == 0 ? peekin(&bytes, 0) :
	    peekmore(&bytes, 0)) > have) {
		for (n = 0; n + 1 < got && drained + n < DRAINSIZE &&
		    bytes[n] == 0xff && bytes[n + 1] == 0xff; n++)
			;
		takein(n);
		drained += n;
		if (n + 1 < got)
			break;
		have = got - n;
	}
}

void
jpegsource(j_decompress_ptr object)
{
	static bool draining;
	struct source *source = &stdinsource;

	object->src = &source->pub;
	source->pub.init_source = initsource;
	source->pub.fill_input_buffer = fillsource;
	source->pub.skip_input_data = skipsource;
	source->pub.resync_to_restart = jpeg_resync_to_restart;
	source->pub.term_source = termsource;
	source->pub.next_input_byte = nullptr;
	source->pub.bytes_in_buffer = 0;
	source->startoffile = TRUE;
	source->ended = FALSE;
	source->finished = FALSE;
	startscan(&source->scan);
	if (!draining) {
		atexit(drainsource);
		draining = true;
	}
}

size_t
segmentlength(j_decompress_ptr object)
{
	struct jpeg_source_mgr *source = object->src;
	size_t length = 0;
	int i;

	/* At the end the source hands fake EOIs. */
	for (i = 0; i < 2; i++) {
		if (source->bytes_in_buffer == 0)
			(*source->fill_input_buffer)(object);
		length = length << 8 | *source->next_input_byte++;
		source->bytes_in_buffer--;
	}
	/* libjpeg skips nothing of a length below 2. */
	return length > 2 ? length - 2 : 0;
}

void
segmentbytes(j_decompress_ptr object, unsigned char *to, size_t length)
{
	struct jpeg_source_mgr *source = object->src;
	size_t n;

	if (to == nullptr) {
		if (length > 0)
			(*source->skip_input_data)(object, (long)length);
		return;
	}
	for (; length > 0; length -= n, to += n) {
		if (source->bytes_in_buffer == 0)
			(*source->fill_input_buffer)(object);
		n = length < source->bytes_in_buffer ? length :
		    source->bytes_in_buffer;
		memcpy(to, source->next_input_byte, n);
		source->next_input_byte += n;
		source->bytes_in_buffer -= n;
	}
}
