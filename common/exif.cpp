#include "common/exif.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/*
 * The TIFF structure. Its offsets come from the data and count from the
 * TIFF header; every read goes through u16at and u32at, which refuse
 * whatever passes the end of the data.
 */
struct exifcursor {
	const unsigned char *tiff;	/* the TIFF header */
	size_t length;		/* from there to the data's end */
	bool bigendian;			/* "MM"; else "II" */
};

#define ORIENTATION	0x0112
#define SHORT		3	/* the TIFF type of a 16-bit value */

static bool
u16at(const struct exifcursor *cursor, size_t offset, uint16_t *value)
{
	const unsigned char *p;

	if (offset > cursor->length || cursor->length - offset < 2)
		return false;
	p = cursor->tiff + offset;
	*value = cursor->bigendian ? (uint16_t)(p[0] << 8 | p[1]) :
	    (uint16_t)(p[1] << 8 | p[0]);
	return true;
}

static bool
u32at(const struct exifcursor *cursor, size_t offset, uint32_t *value)
{
	uint16_t first, second;

	if (!u16at(cursor, offset, &first) ||
	    !u16at(cursor, offset + 2, &second))
		return false;
	*value = cursor->bigendian ? (uint32_t)first << 16 | second :
	    (uint32_t)second << 16 | first;
	return true;
}

int
exiforientation(const unsigned char *data, size_t length)
{
	if (length < 6 || memcmp(data, "Exif\0\0", 6) != 0)
		return 1;
	return tifforientation(data + 6, length - 6);
}

int
tifforientation(const unsigned char *tiff, size_t length)
{
	struct exifcursor cursor;
	uint32_t ifd, count, i;
	uint16_t magic, entries, tag, type, value;
	size_t entry;

	cursor.tiff = tiff;
	cursor.length = length;
	if (cursor.length < 8)
		return 1;
	if (memcmp(cursor.tiff, "MM", 2) == 0)
		cursor.bigendian = true;
	else if (memcmp(cursor.tiff, "II", 2) == 0)
		cursor.bigendian = false;
	else
		return 1;
	if (!u16at(&cursor, 2, &magic) || magic != 42 ||
	    !u32at(&cursor, 4, &ifd))
		return 1;

	/*
	 * IFD0 alone is read, and no link is followed, so no chain of
	 * directories can lead it in circles. A directory that overlaps the
	 * header, or whose entries do not all fit in the data, is broken.
	 */
	if (ifd < 8 || !u16at(&cursor, ifd, &entries) ||
	    (cursor.length - ifd - 2) / 12 < entries)
		return 1;
	for (i = 0; i < entries; i++) {
		entry = (size_t)ifd + 2 + (size_t)i * 12;
		if (!u16at(&cursor, entry, &tag))
			return 1;
		if (tag != ORIENTATION)
			continue;
		/* One SHORT, held in the entry itself. */
		if (!u16at(&cursor, entry + 2, &type) ||
		    !u32at(&cursor, entry + 4, &count) ||
		    !u16at(&cursor, entry + 8, &value))
			return 1;
		if (type != SHORT || count != 1 || value < 1 || value > 8)
			return 1;
		return value;
	}
	return 1;
}
