#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpeg/jpegsource.h"
#include "tests/jpegutil.h"

/*
 * The scan of data that arrives in two pieces, cut at split, as the source
 * feeds it: the bytes that it holds back, a marker's 0xFF at the end of
 * what it was given, come again with what follows. How many bytes it
 * counts as the image's, npos when its end never came.
 */
static size_t
scaninpieces(const std::string &data, size_t split)
{
	const unsigned char *bytes = (const unsigned char *)data.data();
	struct jpegscan scan;
	size_t at = 0, limit = split, used;

	startscan(&scan);
	for (;;) {
		used = scanbytes(&scan, bytes + at, limit - at);
		at += used;
		if (scan.state == SCANEND || scan.state == SCANCUT)
			return at;
		if (limit == data.size())
			return std::string::npos;
		limit = data.size();
	}
}

/*
 * One byte at a time, and a held byte again with the next one: the scan
 * must never be sure of more bytes than the image still has, where it ends
 * with its EOI, nor of none while it goes on.
 */
static size_t
scanbybyte(const std::string &data, size_t end, bool cut)
{
	const unsigned char *bytes = (const unsigned char *)data.data();
	struct jpegscan scan;
	size_t at = 0, limit = 1;

	startscan(&scan);
	while (limit <= data.size()) {
		size_t sure = scansure(&scan);
		EXPECT_GE(sure, 1u) << "at " << at;
		if (end != std::string::npos && !cut) {
			EXPECT_LE(at + sure, end) << "at " << at;
		}
		at += scanbytes(&scan, bytes + at, limit - at);
		if (scan.state == SCANEND || scan.state == SCANCUT)
			return at;
		limit = at == limit ? at + 1 : limit + 1;
	}
	return std::string::npos;
}

/* The scan over data in every pair of pieces and byte by byte. */
static void
checkscan(const std::string &data, size_t end, bool cut = false)
{
	for (size_t split = 0; split <= data.size(); split++) {
		ASSERT_EQ(scaninpieces(data, split), end) << "split at " <<
		    split;
	}
	EXPECT_EQ(scanbybyte(data, end, cut), end);
}

struct scancase {
	const char *name;
	std::string data;
	size_t end;	/* bytes up to and including EOI; npos for none */
	bool cut = false;	/* the end is the next image's SOI */
};

TEST(jpegsource, ScanEndsAfterTheEoiThatLibjpegStopsAt)
{
	const size_t none = std::string::npos;
	/* SOS with one component's selector, then the entropy-coded data. */
	const std::string sos("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
	const scancase cases[] = {
		{"SOI, EOI", "\xff\xd8\xff\xd9", 4},
		{"fill bytes before EOI", "\xff\xd8\xff\xff\xff\xd9", 6},
		{"what follows EOI", "\xff\xd8\xff\xd9\xff\xd8\xff\xd9xyz", 4},
		{"a stuffed zero", "\xff\xd8" + sos +
		    std::string("\x12\xff\x00\xd9\x34\xff\xd9", 7), 19},
		{"restart markers", "\xff\xd8" + sos +
		    "\x12\xff\xd0\x34\xff\xd7\x56\xff\xff\xd3\xff\xd9", 24},
		{"EOI inside a segment", std::string("\xff\xd8\xff\xe1\x00\x06"
		    "\xff\xd9\xff\xd9\xff\xd9\xff\xd9", 14), 12},
		{"EOI in the length's place", std::string("\xff\xd8\xff\xfe"
		    "\xff\xd9\x00\x00\xff\xd9", 10), none},
		{"a length of 2", std::string("\xff\xd8\xff\xfe\x00\x02"
		    "\xff\xd9", 8), 8},
		{"a length of 1 skips nothing", std::string("\xff\xd8\xff\xfe"
		    "\x00\x01\xff\xd9", 8), 8},
		{"a length of 0 skips nothing", std::string("\xff\xd8\xff\xfe"
		    "\x00\x00\xff\xd9", 8), 8},
		{"a segment of 64 KiB", "\xff\xd8\xff\xe2\xff\xff" +
		    std::string(0xfffd, '\xff') + "\xd9\xff\xd9", 0xffff + 7},
		{"TEM has no length", "\xff\xd8\xff\x01\xff\xd9", 6},
		{"a reserved marker where RSTn was lost", "\xff\xd8" + sos +
		    std::string("\x12\xff\x05\x00\x10\x34\xff\xd9", 8), 20},
		{"SOI again", "\xff\xd8\xff\xd8\xff\xd9", 2, true},
		/* Only the last 0xFF is the next image's: the fill is ours. */
		{"fill bytes before SOI", "\xff\xd8\x12\xff\xff\xd8\xff\xd9", 4,
		    true},
		{"a run of fill before SOI", "\xff\xd8\x12" + std::string(300,
		    '\xff') + "\xd8\xff\xd9", 302, true},
		{"cut after the 0xFF of a stuffed zero", "\xff\xd8" + sos +
		    std::string("\x12\xff\xff\xd8\xff\xd9", 6), 14, true},
		{"the next image after data cut short", "\xff\xd8" + sos +
		    std::string("\x12\xff\x00\x34\xff\xd8\xff\xd9", 8), 16,
		    true},
		{"SOI inside a segment", std::string("\xff\xd8\xff\xe1\x00\x04"
		    "\xff\xd8\xff\xd9", 10), 10},
		{"SOI in the length's place", std::string("\xff\xd8\xff\xfe"
		    "\xff\xd8\x00\x00\xff\xd9", 10), none},
		{"garbage, then an image", "\x12\x34\xff\xd8\xff\xd9", 2, true},
		{"fill before the first SOI", "\xff\xff\xd8\xff\xd9", 1, true},
		{"garbage before a marker", "\xff\xd8\x01\x02\xff\xd9", 6},
		{"no EOI", "\xff\xd8" + sos + "\x12\x34", none},
		{"cut inside a length", "\xff\xd8\xff\xc4\x00", none},
		{"cut inside a segment", std::string("\xff\xd8\xff\xc4\x00\x10"
		    "\xff\xd9", 8), none},
		{"cut after 0xFF", "\xff\xd8\xff", none},
	};

	for (const scancase &c : cases) {
		SCOPED_TRACE(c.name);
		checkscan(c.data, c.end, c.cut);
	}
}

TEST(jpegsource, ScanEndsWithLibjpegsImages)
{
	const jpegsettings baseline = {33, 17, JCS_YCbCr, 85, 2, 2, false};
	const jpegsettings progressive = {33, 17, JCS_YCbCr, 85, 2, 2, true};
	jpegsettings arithmetic = baseline, restarts = baseline;
	jpegsettings arithprogressive = progressive;
	arithmetic.arithmetic = arithprogressive.arithmetic = true;
	restarts.restartinterval = 1;
	const std::string thumbnail = jpegimage({8, 8, JCS_YCbCr, 75, 2, 2,
	    false});
	const std::string images[] = {
		jpegimage(baseline),
		jpegimage(progressive),
		jpegimage(arithmetic),
		jpegimage(arithprogressive),
		jpegimage(restarts),
		jpegimage({21, 9, JCS_GRAYSCALE, 90, 1, 1, false}),
		jpegwiththumbnail(jpegimage(baseline), thumbnail),
		jpegwithfill(jpegimage(restarts)),
		jpegwithfill(jpegimage(progressive)),
	};
	const std::string next = jpegimage({8, 8, JCS_GRAYSCALE, 75, 1, 1,
	    false});

	for (const std::string &image : images) {
		SCOPED_TRACE(testing::Message() << "image of " <<
		    image.size() << " bytes");
		/* Each is one the library decodes without a word. */
		const jpegdecoded library = jpegdecode(image);
		ASSERT_EQ(library.error, "");
		ASSERT_EQ(library.warnings, "");
		checkscan(image + next, image.size());
	}
}
