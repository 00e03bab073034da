/*
 * mktagged matrix|table < image > tagged
 *
 * Writes the PNG or JPEG image on standard input with a colour profile
 * embedded: Display P3's matrix and curves, or an RGB table, which lcms2
 * converts through a transform of its own. tests/callsallowed traces the
 * importers' -c on them.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "tests/colourutil.h"
#include "tests/pngutil.h"

int
main(int argc, char *argv[])
{
	std::string in, out, profile;
	char buf[65536];
	size_t n;

	if (argc != 2 || (strcmp(argv[1], "matrix") != 0 &&
	    strcmp(argv[1], "table") != 0)) {
		fputs("usage: mktagged matrix|table < image > tagged\n", stderr);
		return 2;
	}
	while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
		in.append(buf, n);
	profile = strcmp(argv[1], "matrix") == 0 ? rgbprofile(p3xy, 0) :
	    rgbtableprofile(5);
	if (in.compare(0, 8, pngsignature()) == 0) {
		out = withchunks(in, {iccpchunk(profile)});
	} else if (in.size() > 2 && in.compare(0, 2, "\xff\xd8") == 0) {
		out = in.substr(0, 2);
		for (const auto &[marker, data] : iccsegments(profile, 65519)) {
			out += '\xff';
			out += (char)marker;
			out += (char)((data.size() + 2) >> 8);
			out += (char)((data.size() + 2) & 0xff);
			out += data;
		}
		out += in.substr(2);
	} else {
		fputs("mktagged: neither PNG nor JPEG\n", stderr);
		return 1;
	}
	fwrite(out.data(), 1, out.size(), stdout);
	return ferror(stdout) || fclose(stdout) != 0;
}
