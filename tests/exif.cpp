#include "common/exif.h"

#include <stdint.h>
#include <stdio.h>
#include <jpeglib.h>
#include <png.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jpegutil.h"
#include "tests/pngutil.h"
#include "tests/testutil.h"

/* s with the 16 or 32 bits at at, from the TIFF header, set in this order. */
static std::string
patched(const std::string &s, size_t at, uint32_t value, int size,
    bool bigendian)
{
	std::string t = s;

	for (int i = 0; i < size; i++) {
		int shift = bigendian ? (size - 1 - i) * 8 : i * 8;
		t[6 + at + i] = (char)(value >> shift & 0xff);
	}
	return t;
}

struct exifcase {
	std::string name;
	std::string data;	/* the APP1 segment's data */
	int orientation;	/* what the reader must make of it */
};

/*
 * Every layout and every breakage, in both byte orders. IFD0 is at 8 and
 * holds Make, then Orientation 6 at entry 1 (bytes 22 to 33), then
 * XResolution, so that the tag comes neither first nor last.
 */
static std::vector<exifcase>
exifcases(void)
{
	std::vector<exifcase> cases;

	for (bool big : {false, true}) {
		const std::string order = big ? "MM: " : "II: ";
		const exifentry make = {0x010f, 2, 4, 0x43616d00};
		const exifentry resolution = {0x011a, 5, 1, 0};
		const std::string six = exifdata(big, {make,
		    orientationentry(6), resolution});
		const auto add = [&](const std::string &name,
		    const std::string &data, int orientation) {
			cases.push_back({order + name, data, orientation});
		};

		for (uint16_t o = 1; o <= 8; o++)
			add(std::string("orientation ").append(
			    std::to_string(o)).append(" alone"),
			    exifdata(big, {orientationentry(o)}), o);
		add("after other tags", six, 6);
		add("with a thumbnail in IFD1", exifdata(big,
		    {orientationentry(8)}, {orientationentry(1)},
		    std::string(300, 't')), 8);
		add("the tag only in IFD1", exifdata(big, {make},
		    {orientationentry(6)}), 1);
		add("the first of two tags", exifdata(big,
		    {orientationentry(5), orientationentry(6)}), 5);
		add("no tag", exifdata(big, {make, resolution}), 1);
		add("no entries", exifdata(big, {}), 1);
		/* The link after the entries is not needed. */
		add("cut after the entries", six.substr(0, 6 + 8 + 2 + 36), 6);

		for (uint32_t v : {0u, 9u, 255u, 0x106u, 0xffffu})
			add(std::string("value ").append(std::to_string(v)),
			    patched(six, 30, v, 2, big), 1);
		add("the value as a LONG", patched(six, 24, 4, 2, big), 1);
		add("two values", patched(six, 26, 2, 4, big), 1);
		add("no value", patched(six, 26, 0, 4, big), 1);

		add("magic 43", patched(six, 2, 43, 2, big), 1);
		add("magic in the other order", patched(six, 2, 42, 2, !big),
		    1);
		add("IFD0 at 0, inside the header", patched(six, 4, 0, 4, big),
		    1);
		add("IFD0 at 7", patched(six, 4, 7, 4, big), 1);
		add("IFD0 at the end", patched(six, 4, six.size() - 6, 4, big),
		    1);
		add("IFD0 one byte before the end", patched(six, 4,
		    six.size() - 7, 4, big), 1);
		add("IFD0 past the end", patched(six, 4, 0x10000, 4, big), 1);
		add("IFD0 at 2^32 - 1", patched(six, 4, 0xffffffff, 4, big), 1);
		add("IFD0 at 2^32 - 2", patched(six, 4, 0xfffffffe, 4, big), 1);
		add("more entries than the segment holds", patched(six, 8, 4, 2,
		    big), 1);
		add("65535 entries", patched(six, 8, 0xffff, 2, big), 1);
		add("cut inside the tag's entry", six.substr(0, 6 + 8 + 2 + 20),
		    1);
		add("cut inside IFD0's count", six.substr(0, 6 + 9), 1);
		add("cut inside the header", six.substr(0, 6 + 7), 1);
		/* A reader that followed links would go round for ever. */
		add("IFD0 linked to itself, no tag", patched(exifdata(big,
		    {make}), 8 + 2 + 12, 8, 4, big), 1);
		add("IFD1 linked back to IFD0, the tag in IFD1",
		    patched(exifdata(big, {make}, {orientationentry(6)}),
		    8 + 2 + 12 + 4 + 2 + 3 * 12, 8, 4, big), 1);
	}
	const std::string six = exifdata(false, {orientationentry(6)});
	const std::string exif("Exif\0\0", 6);
	cases.push_back({"byte order IM", exif + "IM" + six.substr(8), 1});
	cases.push_back({"byte order mm", exif + "mm" + six.substr(8), 1});
	cases.push_back({"Exif\\0 without its second zero", "Exif" +
	    six.substr(5), 1});
	cases.push_back({"Exif\\0\\0 alone", six.substr(0, 6), 1});
	cases.push_back({"empty", "", 1});
	cases.push_back({"XMP", std::string("http://ns.adobe.com/xap/1.0/\0"
	    "<x:xmpmeta/>", 41), 1});
	return cases;
}

TEST(exiforientation, ReadsTheTagOfIfd0OrSaysAsStored)
{
	for (const exifcase &c : exifcases()) {
		SCOPED_TRACE(c.name);
		/* Exactly the segment's bytes: a sanitizer sees over-reads. */
		std::vector<unsigned char> data(c.data.begin(), c.data.end());
		EXPECT_EQ(exiforientation(data.data(), data.size()),
		    c.orientation);
	}
}

/*
 * The same segments in an image: jpg2kv -a turns it as the reader says,
 * silently, and without -a leaves it as stored.
 */
TEST(exiforientation, TurnsTheImageOrLeavesItAsStored)
{
	const jpegsettings settings = {11, 6, JCS_YCbCr, 90, 1, 1, false};
	const jpegdecoded stored = jpegdecode(jpegimage(settings));

	ASSERT_EQ(stored.error, "");
	for (const exifcase &c : exifcases()) {
		SCOPED_TRACE(c.name);
		jpegsettings s = settings;
		s.markers = {{JPEG_APP0 + 1, c.data}};
		const std::string jpeg = jpegimage(s);

		runresult r = run(JPG2KV, {"jpg2kv", "-a"}, jpeg);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, widened(turned(stored, c.orientation)));
		EXPECT_EQ(run(JPG2KV, {"jpg2kv"}, jpeg).out, widened(stored));
	}
}

/*
 * png2kv -a reads the same TIFF structure from PNG's eXIf chunk, which
 * holds it without "Exif\0\0", and turns plain and interlaced images
 * alike; libpng may warn about a chunk that it finds broken, png2kv never
 * does. Without -a the image stays as stored.
 */
TEST(exiforientation, TurnsThePngAsItsExifChunkSays)
{
	const std::string prefix("Exif\0\0", 6);

	for (bool interlaced : {false, true}) {
		SCOPED_TRACE(interlaced ? "interlaced" : "plain");
		pngpicture p{};
		jpegdecoded stored{};
		p.width = stored.width = 11;
		p.height = stored.height = 6;
		p.colourtype = PNG_COLOR_TYPE_RGB;
		p.depth = 8;
		p.interlaced = interlaced;
		for (uint32_t i = 0; i < 11 * 6 * 3; i++) {
			p.samples.push_back((uint16_t)(i * 37 % 251));
			stored.rgb += (char)(i * 37 % 251);
		}
		const std::string png = writepng(p);
		for (const exifcase &c : exifcases()) {
			if (c.data.compare(0, 6, prefix) != 0)
				continue;
			SCOPED_TRACE(c.name);
			const std::string tagged = png.substr(0, 33) +
			    makechunk("eXIf", c.data.substr(6)) + png.substr(33);
			runresult r = run(PNG2KV, {"png2kv", "-a"}, tagged);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err.find("png2kv"), std::string::npos);
			EXPECT_TRUE(r.out == widened(turned(stored,
			    c.orientation)));
			EXPECT_TRUE(run(PNG2KV, {"png2kv"}, tagged).out ==
			    widened(stored));
		}
	}
}

/*
 * Turning needs nothing beside the image that png2kv holds decoded: a
 * second copy of this one would be 12 MB.
 */
TEST(exiforientation, TurnsThePngWithoutASecondImage)
{
	pngpicture p{};
	p.width = 1500;
	p.height = 1000;
	p.colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
	p.depth = 8;
	p.samples.assign((size_t)p.width * p.height * 4, 0);
	for (size_t i = 0; i < p.samples.size(); i++)
		p.samples[i] = (uint16_t)(i * 7 % 256);
	const std::string png = writepng(p);
	const std::string turned = png.substr(0, 33) + makechunk("eXIf",
	    exifdata(true, {orientationentry(6)}).substr(6)) + png.substr(33);

	EXPECT_LT(peakkib({PNG2KV, {"png2kv", "-a"}, OUTPIPE}, turned),
	    peakkib({PNG2KV, {"png2kv"}, OUTPIPE}, png) + 1024);
}
