#include "jpeg/jpegsource.h"

#include <string.h>
#include <jerror.h>

#include "common/common.h"

void
startscan(struct jpegscan *scan)
{
	scan->state = SCANSEARCH;
	scan->count = 0;
}

/*
 * What follows the marker code. Markers below SOF0 other than TEM are
 * fatal where libjpeg parses markers, and where it recovers from a lost
 * restart marker it passes over them without a length, as over TEM, RSTn
 * and SOI. A stuffed zero is data, and fill bytes come before any marker.
 */
static enum scanstate
aftermarker(unsigned char code)
{
	if (code == 0xff)
		return SCANMARKER;
	if (code == JPEG_EOI)
		return SCANEND;
	/* RST0 to RST7, then SOI. */
	if (code < 0xc0 || (code >= JPEG_RST0 && code < JPEG_EOI))
		return SCANSEARCH;
	return SCANLENGTH1;
}

size_t
scanbytes(struct jpegscan *scan, const unsigned char *bytes, size_t n)
{
	const unsigned char *p = bytes, *end = bytes + n;
	size_t length, take;

	while (p < end) {
		switch (scan->state) {
		case SCANSEARCH:
			/* Entropy-coded data: nearly every byte passes here. */
			if ((p = (const unsigned char *)memchr(p, 0xff,
			    end - p)) == nullptr)
				return n;
			p++;
			scan->state = SCANMARKER;
			break;
		case SCANMARKER:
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
			return p - bytes;
		}
	}
	return n;
}

size_t
scansure(const struct jpegscan *scan)
{
	switch (scan->state) {
	case SCANSEARCH:
		/* At least an EOI marker is still to come. */
		return 2;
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
	JOCTET piece[PIECESIZE];
};

static const JOCTET fakeeoi[] = {0xff, JPEG_EOI};

static void
initsource(j_decompress_ptr object)
{
	struct source *source = (struct source *)object->src;

	startscan(&source->scan);
	source->startoffile = TRUE;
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
	const unsigned char *bytes;
	size_t n = 0, got;

	/*
	 * Should libjpeg read on where the scan saw the end, what it reads is
	 * the image all the same: it gets what it asks for, as it would from
	 * the stdio source, and the scan follows it from there.
	 */
	if (source->scan.state == SCANEND)
		startscan(&source->scan);
	while (n < PIECESIZE && !source->ended &&
	    source->scan.state != SCANEND) {
		/* A read error too: the stdio source cannot tell the two. */
		if ((got = peekin(&bytes, scansure(&source->scan))) == 0) {
			/* The end stays the end, as stdio's indicator keeps it. */
			source->ended = TRUE;
			break;
		}
		if (got > PIECESIZE - n)
			got = PIECESIZE - n;
		got = scanbytes(&source->scan, bytes, got);
		memcpy(source->piece + n, bytes, got);
		takein(got);
		n += got;
	}
	if (n == 0) {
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
termsource(j_decompress_ptr)
{
}

void
jpegsource(j_decompress_ptr object)
{
	struct source *source;

	/* Freed with the object, as the library's own sources are. */
	if (object->src == nullptr)
		object->src = (struct jpeg_source_mgr *)
		    (*object->mem->alloc_small)((j_common_ptr)object,
		    JPOOL_PERMANENT, sizeof *source);
	source = (struct source *)object->src;
	source->pub.init_source = initsource;
	source->pub.fill_input_buffer = fillsource;
	source->pub.skip_input_data = skipsource;
	source->pub.resync_to_restart = jpeg_resync_to_restart;
	source->pub.term_source = termsource;
	source->pub.next_input_byte = nullptr;
	source->pub.bytes_in_buffer = 0;
	source->startoffile = TRUE;
	source->ended = FALSE;
	startscan(&source->scan);
}
