/*
 * oracle [-c] [-p plain | -s] [-d djpeg] [-w waivers] [-v] program input
 *
 * Runs program (one of the six, told apart by its file name) on the input
 * file and checks what the suite promises for any input. A broken promise
 * is printed and ends the oracle with abort(), which a fuzzer records as a
 * crash; kept promises end it with status 0. Under the fuzzer the program is
 * the instrumented build, whose coverage lands in the fuzzer's map because
 * the first run inherits the map's address; plain, a build without
 * sanitizers (by default the program itself), is the one whose time and
 * memory are measured and whose reading is tried on a file and a pipe with
 * bytes after the image; -s says that the program has sanitizers and that
 * there is no plain build, so that time and memory go unchecked. djpeg,
 * when given, decodes what jpg2kv decodes.
 *
 * The promises:
 *  - exit status 0 or 1, no signal, no sanitizer report;
 *  - on status 1, a last line of standard error that is the program's own,
 *    "name: ..."; lines before it may be a codec library's;
 *  - png2kv writes nothing when it fails;
 *  - with -c, a failure costs at most 2 s of processor time (jpg2kv: 0.75 s
 *    more than twice what djpeg takes on the same bytes, which is the
 *    decoding they honestly ask for: claims whose scans repeat without
 *    data reached its scan budget's floor after at most 0.3 s, on a busy
 *    machine); the fuzzer asks for it, the tests that replay inputs do not,
 *    as no test times anything;
 *  - peak memory, of a success or a failure, at most 256 MiB beyond what the
 *    bytes could honestly decode to (memorybound);
 *  - an input that converts without a word on standard error converts to
 *    the same bytes, reading exactly as far, when other bytes follow it, on
 *    a file and on a pipe;
 *  - jpg2kv -a, run on the same input, keeps every promise above (its
 *    memory bound counting the image it holds to turn it, 3 bytes a
 *    pixel, beside libjpeg's buffers), fails only where jpg2kv fails or at
 *    its memory bound, and otherwise reads as far, says the same on
 *    standard error and writes one of the eight turns and mirrorings of
 *    what jpg2kv writes: the oracle reads no EXIF, it only checks that the
 *    two outputs are the dihedral images of each other;
 *  - png2kv -a keeps the same promises against png2kv;
 *  - with -c, jpg2kv and png2kv keep every promise above, fail only where
 *    they fail without it, read as far, write as many bytes, and say the
 *    same on standard error but for at most one line of their own that a
 *    colour profile was not used; the profile costs at most 1 s of
 *    processor time and 96 MiB of memory beyond the run without -c
 *    (lcms2 is held to 64 MiB, and jpg2kv keeps up to 16 MiB of profile),
 *    on success or failure;
 *  - jpg2kv's pixels are djpeg's whenever djpeg decodes the input within
 *    500 scans and 1 GiB of libjpeg's memory (-maxscans 500 -maxmemory
 *    1073742, djpeg's kilobytes being 1000 bytes), and jpg2kv fails where
 *    djpeg stops at those limits. Near the memory limit the two programs'
 *    own small allocations tip the balance either way, so jpg2kv may also
 *    refuse, with its own word for it, what djpeg just decodes; so it may
 *    a multi-scan image whose scans decode more blocks than its budget,
 *    which djpeg does not have. Four-component images are compared as
 *    djpeg writes them, turned into RGB.
 * kv2jpg is judged twice, as it is and with -p -s 444: progressive coding
 * and full-resolution chroma take their own paths through libjpeg, and the
 * first keeps the whole image. kv2png is judged twice, as it is and with
 * -r, whose PNG, from a file and from a pipe, png2kv (the one beside the
 * plain build) must turn back into exactly the image read.
 * Findings of a class listed in the waiver file are printed and let pass.
 */
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

/* What one run of a program left behind. */
struct outcome {
	int status;		/* exit status, or -1 after a signal */
	int signal;
	bool killed;		/* by the oracle, for time or memory */
	std::string out;	/* the first outkeep bytes of the output */
	long long outlength;
	uint64_t outhash;	/* of the whole output */
	std::string err;
	long long consumed;	/* how far it read into its input */
	long long maxrss;	/* bytes */
	long long spawnrss;	/* the oracle's own as it spawned the run */
	double cpu;		/* seconds, user and system */
};

enum inkind { INFILE, INPIPE };

/*
 * A run that takes more processor time or memory than this, or goes on
 * much longer on the clock (a machine running two fuzzers can be slow), is
 * stopped.
 */
static const double cpucap = 5;
static const double wallcap = 60;
static const long long rsscap = 4LL << 30;

static const long long MiB = 1LL << 20;
static const long long GiB = 1LL << 30;

/* Output beyond this is only counted and hashed. */
static const size_t outkeep = 64 << 20;

static const char *programpath;
static const char *plainpath;
static const char *djpegpath;
static std::string name;	/* the program's file name */
static std::string command;	/* name and the options of the run judged */
static std::vector<std::string> waived;
static bool verbose;
static bool sanitized;
static bool timed;
/* The waiver class of jpg2kv's input when djpeg stops at a limit. */
static const char *jpegclass;
static bool anyfinding;

[[noreturn]] static void
die(const char *what)
{
	fprintf(stderr, "oracle: %s: %s\n", what, strerror(errno));
	exit(2);
}

static bool
iswaived(const char *cls)
{
	for (const std::string &w : waived)
		if (w == cls)
			return true;
	return false;
}

/*
 * A broken promise of class cls (null: never waived). The first one not
 * waived aborts after the others of the same input have been printed.
 */
static void
finding(const char *cls, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

static void
finding(const char *cls, const char *fmt, ...)
{
	va_list ap;
	bool w = cls != nullptr && iswaived(cls);

	fprintf(stderr, "oracle: %s: %s", command.c_str(),
	    w ? "waived: " : "");
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	if (cls != nullptr)
		fprintf(stderr, " [%s]", cls);
	fputc('\n', stderr);
	if (!w)
		anyfinding = true;
}

static std::string
readfile(const char *path)
{
	std::string s;
	char buf[65536];
	ssize_t n;
	int fd;

	if ((fd = open(path, O_RDONLY)) < 0)
		die(path);
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	if (n < 0)
		die(path);
	close(fd);
	return s;
}

static void
writeall(int fd, const char *p, size_t n)
{
	ssize_t w;

	while (n > 0) {
		if ((w = write(fd, p, n)) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		p += w;
		n -= w;
	}
}

static double
now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

/* A file of /proc/pid as a string in buf; false once the process is gone. */
static bool
readproc(pid_t pid, const char *name, char *buf, size_t size)
{
	char path[64];
	ssize_t n;
	int fd;

	snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, name);
	if ((fd = open(path, O_RDONLY)) < 0)
		return false;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = '\0';
	return true;
}

/* Processor seconds of a running process so far, 0 once it is gone. */
static double
cpuof(pid_t pid)
{
	char buf[1024];
	unsigned long long user, system;

	if (!readproc(pid, "stat", buf, sizeof buf))
		return 0;
	/* Fields 14 and 15, counted after the name, which may hold blanks. */
	const char *p = strrchr(buf, ')');
	if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u "
	    "%*u %*u %*u %llu %llu", &user, &system) != 2)
		return 0;
	return (double)(user + system) / sysconf(_SC_CLK_TCK);
}

/* Resident bytes of a running process, 0 once it is gone. */
static long long
rssof(pid_t pid)
{
	char buf[128];
	long long size, resident;

	if (!readproc(pid, "statm", buf, sizeof buf))
		return 0;
	if (sscanf(buf, "%lld %lld", &size, &resident) != 2)
		return 0;
	return resident * sysconf(_SC_PAGESIZE);
}

/*
 * A spawned child shares the oracle's memory until it runs the program,
 * and the kernel then takes the oracle's peak as the child's own: bring
 * that peak down to what the oracle holds now, which is no more than the
 * outputs that a check still needs.
 */
static void
resetpeak(void)
{
	int fd;

	/* Outputs freed since may still be the allocator's, and resident. */
	malloc_trim(0);
	if ((fd = open("/proc/self/clear_refs", O_WRONLY)) < 0)
		return;
	if (write(fd, "5", 1) < 0)
		fprintf(stderr, "oracle: clear_refs: %s\n", strerror(errno));
	close(fd);
}

/*
 * The run's own peak, or 0 where the peak taken is the oracle's: the kernel
 * counts what the oracle held as it spawned the run, which may be outputs
 * kept for a check, and under qemu-user the emulator's own pages on top.
 */
static long long
ownpeak(const outcome &r)
{
	return r.maxrss > r.spawnrss + 8 * MiB ? r.maxrss : 0;
}

/*
 * Runs path with argv, its standard input holding input on a file or a
 * pipe. Only a run with coverage keeps the fuzzer's map in its environment,
 * so that the checks' extra runs do not blur what the fuzzer sees; only a
 * run whose output a check reads keeps it (see resetpeak).
 */
static outcome
run(const char *path, const std::vector<std::string> &argv,
    const std::string &input, inkind in, bool coverage, bool keep)
{
	outcome r = {};
	int infd, outp[2], errp[2], inp[2] = {-1, -1};
	pid_t pid, writer = -1;
	struct rusage ru;
	int wstatus;

	if (in == INFILE) {
		if ((infd = memfd_create("input", 0)) < 0)
			die("memfd_create");
		writeall(infd, input.data(), input.size());
		lseek(infd, 0, SEEK_SET);
	} else {
		if (pipe(inp) < 0)
			die("pipe");
		infd = inp[0];
		if ((writer = fork()) < 0)
			die("fork");
		if (writer == 0) {
			close(inp[0]);
			signal(SIGPIPE, SIG_DFL);
			writeall(inp[1], input.data(), input.size());
			_exit(0);
		}
		close(inp[1]);
	}
	if (pipe2(outp, O_CLOEXEC) < 0 || pipe2(errp, O_CLOEXEC) < 0)
		die("pipe");

	/*
	 * Spawned, not forked: a forked child would count the oracle's own
	 * pages in its peak until it runs the program.
	 */
	posix_spawn_file_actions_t actions;
	std::vector<char *> args, env;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, infd, 0);
	posix_spawn_file_actions_adddup2(&actions, outp[1], 1);
	posix_spawn_file_actions_adddup2(&actions, errp[1], 2);
	posix_spawn_file_actions_addclosefrom_np(&actions, 3);
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	for (char **e = environ; *e != nullptr; e++)
		/* JPEGMEM would move jpg2kv's bound away from djpeg's. */
		if ((coverage || strncmp(*e, "__AFL_SHM_ID=", 13) != 0) &&
		    strncmp(*e, "JPEGMEM=", 8) != 0)
			env.push_back(*e);
	env.push_back(nullptr);
	resetpeak();
	r.spawnrss = rssof(getpid());
	errno = posix_spawn(&pid, path, &actions, nullptr, args.data(),
	    env.data());
	if (errno != 0)
		die(path);
	posix_spawn_file_actions_destroy(&actions);
	close(outp[1]);
	close(errp[1]);

	r.outhash = 14695981039346656037u;
	double start = now();
	struct pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
	int open = 2;
	char buf[65536];
	while (open > 0) {
		int k = poll(fds, 2, 20);
		if (k < 0 && errno != EINTR)
			die("poll");
		for (struct pollfd &p : fds) {
			if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0)
				continue;
			ssize_t n = read(p.fd, buf, sizeof buf);
			if (n > 0 && p.fd == outp[0]) {
				if (keep && r.out.size() < outkeep)
					r.out.append(buf, n);
				for (ssize_t i = 0; i < n; i++)
					r.outhash = (r.outhash ^
					    (unsigned char)buf[i]) * 1099511628211u;
				r.outlength += n;
			} else if (n > 0) {
				r.err.append(buf, n);
			} else if (n == 0 || errno != EINTR) {
				close(p.fd);
				p.fd = -1;
				open--;
			}
		}
		if (!r.killed && (now() - start > wallcap ||
		    cpuof(pid) > cpucap || rssof(pid) > rsscap)) {
			kill(pid, SIGKILL);
			r.killed = true;
		}
	}
	while (wait4(pid, &wstatus, 0, &ru) < 0)
		if (errno != EINTR)
			die("wait4");
	if (WIFEXITED(wstatus)) {
		r.status = WEXITSTATUS(wstatus);
	} else {
		r.status = -1;
		r.signal = WTERMSIG(wstatus);
	}
	r.maxrss = (long long)ru.ru_maxrss * 1024;
	r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 +
	    ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;

	if (in == INFILE) {
		r.consumed = lseek(infd, 0, SEEK_CUR);
	} else {
		/* What the pipe still holds was not read. */
		long long left = 0;
		ssize_t n;
		while ((n = read(infd, buf, sizeof buf)) > 0)
			left += n;
		waitpid(writer, nullptr, 0);
		r.consumed = (long long)input.size() - left;
	}
	close(infd);
	return r;
}

static uint32_t
be32(const std::string &s, size_t at)
{
	return (uint32_t)(unsigned char)s[at] << 24 |
	    (uint32_t)(unsigned char)s[at + 1] << 16 |
	    (uint32_t)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
}

/* The frame header of a JPEG datastream, as far as the bounds need it. */
struct jpegframe {
	bool found;
	uint32_t width, height;
	int components;
};

static jpegframe
jpegframeof(const std::string &d)
{
	jpegframe f = {};
	size_t i = 2;

	/* Marker segments after SOI, up to the first SOFn. */
	while (i + 4 <= d.size()) {
		if ((unsigned char)d[i] != 0xff) {
			i++;
			continue;
		}
		unsigned char m = d[i + 1];
		if (m == 0xff) {
			i++;
			continue;
		}
		/* RSTn and TEM stand alone, without a length. */
		if ((m >= 0xd0 && m <= 0xd7) || m == 0x01) {
			i += 2;
			continue;
		}
		size_t len = (unsigned char)d[i + 2] << 8 | (unsigned char)d[i + 3];
		if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 &&
		    m != 0xcc) {
			if (i + 10 <= d.size()) {
				f.found = true;
				f.height = (unsigned char)d[i + 5] << 8 |
				    (unsigned char)d[i + 6];
				f.width = (unsigned char)d[i + 7] << 8 |
				    (unsigned char)d[i + 8];
				f.components = (unsigned char)d[i + 9];
			}
			break;
		}
		if (m == 0xda || m == 0xd9)
			break;
		i += 2 + len;
	}
	return f;
}

/*
 * The most memory, in bytes, that the bytes a program read could honestly
 * decode to, with the 256 MiB allowed beyond it. This is the rule:
 *  - exporters: 4 bytes for every byte read (the kelvorin pixels are the
 *    bytes themselves, and a codec may hold a row twice), plus 64 bytes a
 *    pixel of one row of width at most 2^20 (kv2png's libpng refuses wider
 *    rows, kv2jpg's libjpeg wider than 65500; kv2pam and kv2ppm fill their
 *    rows as they read);
 *  - png2kv: deflate makes at most 1032 bytes of each byte read, each of
 *    those holds at most 8 / bits-per-pixel pixels of the image's own type,
 *    no more than the width times the height that IHDR claims, and each
 *    pixel costs 4 bytes decoded (8 at depth 16); plus the row pointers (8
 *    bytes a row), libpng's and the program's row buffers (32 bytes a
 *    pixel of one row);
 *  - jpg2kv: libjpeg pads a scan that ends early with zeros and only warns,
 *    so a JPEG's bytes do not bound its pixels; its frame header does. The
 *    whole-image coefficient buffers of a multi-scan image, 2 bytes a
 *    sample of every component at full resolution (MCU rounding included),
 *    count up to libjpeg's 1 GiB cap, plus 64 bytes a pixel of one row for
 *    the row buffers. With -a the held image, 3 bytes a pixel, counts
 *    against the same cap, and a turned row may be as long as the image
 *    is high, made 16 at a time at 4 bytes a pixel.
 */
static long long
memorybound(const std::string &input, long long consumed, bool turning)
{
	long long read = consumed > 0 ? consumed : 0;
	long long bound = 256 * MiB;

	if (name == "png2kv") {
		if (input.size() < 33)
			return bound;
		long long w = be32(input, 16), h = be32(input, 20);
		int depth = (unsigned char)input[24];
		int type = (unsigned char)input[25];
		int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
		int bpp = depth * channels;
		if (bpp <= 0 || bpp > 64)
			bpp = 1;
		int per = depth == 16 ? 8 : 4;
		long long pixels = read * 1032 * 8 / bpp;
		if (w > 0 && h > 0 && pixels / w > h)
			pixels = w * h;
		if (w > (1 << 20) || h > (1 << 20))
			return bound + pixels * per;
		return bound + pixels * per + h * 8 + w * 32;
	}
	if (name == "jpg2kv") {
		jpegframe f = jpegframeof(input);
		if (!f.found)
			return bound;
		long long coef = (long long)f.components *
		    (f.width + 32) * (f.height + 32) * 2;
		long long side = f.width;
		if (turning) {
			coef += 3LL * f.width * f.height;
			side = f.width > f.height ? f.width : f.height;
			bound += 64LL * side;
		}
		return bound + (coef < GiB ? coef : GiB) + 64LL * side;
	}
	long long w = input.size() >= 16 ? be32(input, 8) : 0;
	return bound + 4 * read + 64 * (w < (1 << 20) ? w : (1 << 20));
}

static std::string
lastline(const std::string &err)
{
	size_t end = err.size();

	if (end > 0 && err[end - 1] == '\n')
		end--;
	size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
	start = start == std::string::npos ? 0 : start + 1;
	return err.substr(start, end - start);
}

static std::string
quoted(const std::string &s)
{
	std::string q;

	for (unsigned char c : s.substr(0, 200)) {
		if (c == '\n')
			q += "\\n";
		else if (c < 32 || c > 126)
			q += '?';
		else
			q += (char)c;
	}
	return q;
}

static bool
sanitizerreport(const std::string &err)
{
	return err.find("ERROR: AddressSanitizer") != std::string::npos ||
	    err.find("ERROR: LeakSanitizer") != std::string::npos ||
	    err.find("runtime error:") != std::string::npos ||
	    err.find("UndefinedBehaviorSanitizer") != std::string::npos;
}

/* The promises about one run that hold for every program. */
static void
checkrun(const outcome &r, const char *what)
{
	if (r.killed)
		return;
	if (r.signal != 0)
		finding(nullptr, "%s: killed by signal %d (%s): %s", what,
		    r.signal, strsignal(r.signal),
		    quoted(r.err.substr(r.err.size() > 300 ?
		    r.err.size() - 300 : 0)).c_str());
	else if (r.status != 0 && r.status != 1)
		finding(nullptr, "%s: exit status %d", what, r.status);
	if (sanitizerreport(r.err))
		finding(nullptr, "%s: sanitizer report", what);
	if (r.status == 1) {
		std::string own = name + ": ";
		if (r.err.empty() || r.err.back() != '\n')
			finding(nullptr, "%s: status 1 without a whole last line "
			    "on stderr: \"%s\"", what, quoted(r.err).c_str());
		else if (lastline(r.err).compare(0, own.size(), own) != 0)
			finding(nullptr, "%s: status 1, but the last line is not "
			    "the program's own: \"%s\"", what,
			    quoted(lastline(r.err)).c_str());
		if (name == "png2kv" && r.outlength != 0)
			finding(nullptr, "%s: failed after writing %lld bytes",
			    what, r.outlength);
	}
}

/*
 * Bytes after the image: a copy of the input itself (the next image of a
 * stream) and bytes that look like nothing, more than a pipe's buffer.
 */
static std::vector<std::string>
trailers(const std::string &input)
{
	std::string noise(70000, '\0');
	uint32_t x = 2463534242u ^ (uint32_t)input.size();

	for (char &c : noise) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		c = (char)x;
	}
	return {input, noise};
}

/*
 * The pixels of a PNM that djpeg wrote (P5 or P6, maxval 255) as 8-bit
 * RGB; empty when it is neither.
 */
static bool
pnmrgb(const std::string &pnm, uint32_t *w, uint32_t *h, std::string *rgb)
{
	unsigned maxval;
	int at = 0;
	char kind;

	if (sscanf(pnm.c_str(), "P%c %u %u %u%n", &kind, w, h, &maxval,
	    &at) != 4 || maxval != 255 || (kind != '5' && kind != '6'))
		return false;
	at++;	/* the one white-space character after maxval */
	size_t n = (size_t)*w * *h;
	if (kind == '6') {
		if (pnm.size() - at != n * 3)
			return false;
		*rgb = pnm.substr(at);
	} else {
		if (pnm.size() - at != n)
			return false;
		rgb->resize(n * 3);
		for (size_t i = 0; i < n; i++)
			(*rgb)[3 * i] = (*rgb)[3 * i + 1] =
			    (*rgb)[3 * i + 2] = pnm[at + i];
	}
	return true;
}

/*
 * jpg2kv against djpeg under the same limits, both with the machine's
 * libjpeg: on damaged data its SIMD code and the plain C of the fuzz build
 * can give different pixels, and rightly so.
 */
static void
checkdjpeg(const std::string &input, const outcome &mine, double *djpegcpu)
{
	outcome d = run(djpegpath, {"djpeg", "-maxscans", "500", "-maxmemory",
	    "1073742", "-pnm"}, input, INFILE, false, true);
	*djpegcpu = d.cpu;
	if (d.killed || mine.killed)
		return;
	bool scans = d.err.find("exceeds maximum scans") != std::string::npos;
	bool memory = d.err.find("Backing store not supported") !=
	    std::string::npos;
	if (scans || memory) {
		jpegclass = scans ? "jpeg-scans" : "jpeg-memory";
		if (mine.status == 0)
			finding(jpegclass,
			    "converted what djpeg stops at: %s",
			    quoted(lastline(d.err)).c_str());
		return;
	}
	/*
	 * One and three components libjpeg turns into RGB; four, CMYK or
	 * YCCK, it turns into CMYK, which djpeg's PPM writer and jpg2kv
	 * both turn into RGB by the same formula. Two it turns into
	 * nothing.
	 */
	jpegframe f = jpegframeof(input);
	if ((d.status != 0 && d.status != 2) || !f.found ||
	    (f.components != 1 && f.components != 3 && f.components != 4) ||
	    d.outlength > (long long)outkeep || mine.outlength >
	    (long long)outkeep)
		return;
	uint32_t w, h;
	std::string rgb;
	if (!pnmrgb(d.out, &w, &h, &rgb))
		return;
	/*
	 * jpg2kv's bounds on memory and on the blocks that scans decode
	 * are its own, and say so: djpeg has no bound of the second kind.
	 */
	if (mine.status != 0) {
		if (lastline(mine.err).find("set JPEGMEM to allow more") ==
		    std::string::npos)
			finding(nullptr, "failed where djpeg decodes: \"%s\"",
			    quoted(lastline(mine.err)).c_str());
		return;
	}
	const std::string &o = mine.out;
	if (o.size() != 16 + (size_t)w * h * 8 || be32(o, 8) != w ||
	    be32(o, 12) != h) {
		finding(nullptr, "%zu bytes of output, djpeg decodes %u x %u",
		    o.size(), w, h);
		return;
	}
	for (size_t i = 0; i < (size_t)w * h; i++) {
		const char *p = o.data() + 16 + 8 * i;
		for (int c = 0; c < 3; c++) {
			if (p[2 * c] != rgb[3 * i + c] ||
			    p[2 * c + 1] != rgb[3 * i + c]) {
				finding(nullptr, "pixel %zu, %zu differs from "
				    "djpeg's", i % w, i / w);
				return;
			}
		}
		if ((unsigned char)p[6] != 0xff || (unsigned char)p[7] != 0xff) {
			finding(nullptr, "pixel %zu, %zu not opaque", i % w,
			    i / w);
			return;
		}
	}
}

/*
 * Bytes after an image that converted cleanly are left alone: the run with
 * them, on a file and on a pipe, reads as far and writes the same.
 */
static void
checkafter(const std::vector<std::string> &args, const std::string &input,
    const outcome &alone, const char *how)
{
	if (alone.killed || alone.status != 0 || !alone.err.empty())
		return;
	for (const std::string &t : trailers(input)) {
		for (inkind in : {INFILE, INPIPE}) {
			std::string where = std::string(how) + (in == INFILE ?
			    "on a file, followed by other bytes" :
			    "on a pipe, followed by other bytes");
			outcome r = run(plainpath, args, input + t, in, false,
			    false);
			if (r.killed)
				continue;
			checkrun(r, where.c_str());
			if (r.status != 0 || !r.err.empty())
				finding(nullptr, "%s: status %d, stderr \"%s\"",
				    where.c_str(), r.status,
				    quoted(r.err).c_str());
			else if (r.outlength != alone.outlength ||
			    r.outhash != alone.outhash)
				finding(nullptr, "%s: different output",
				    where.c_str());
			if (r.consumed != alone.consumed)
				finding(nullptr, "%s: read %lld bytes, not %lld",
				    where.c_str(), r.consumed, alone.consumed);
		}
	}
}

/*
 * Whether the kelvorin image b is a, turned by one of the eight
 * orientations: transposed or not, then mirrored left to right or not,
 * and top to bottom or not.
 */
static bool
isturn(const std::string &a, const std::string &b)
{
	if (a.size() < 16 || b.size() < 16)
		return false;
	uint32_t w = be32(a, 8), h = be32(a, 12);
	uint32_t bw = be32(b, 8), bh = be32(b, 12);
	if (a.size() != 16 + (size_t)w * h * 8 || b.size() != a.size())
		return false;
	for (int turn = 0; turn < 8; turn++) {
		bool transpose = turn & 4, mirror = turn & 2, flip = turn & 1;
		if (bw != (transpose ? h : w) || bh != (transpose ? w : h))
			continue;
		bool same = true;
		for (uint32_t y = 0; same && y < bh; y++) {
			for (uint32_t x = 0; same && x < bw; x++) {
				uint32_t tx = mirror ? bw - 1 - x : x;
				uint32_t ty = flip ? bh - 1 - y : y;
				uint32_t ax = transpose ? ty : tx;
				uint32_t ay = transpose ? tx : ty;
				same = a.compare(16 + ((size_t)ay * w + ax) * 8, 8,
				    b, 16 + ((size_t)y * bw + x) * 8, 8) == 0;
			}
		}
		if (same)
			return true;
	}
	return false;
}

/*
 * The program with one option, on a file. The run with sanitizers keeps
 * its coverage, for the fuzzer to steer by what the option reaches; the
 * plain build's run, where there is one, is the one measured and compared.
 */
static outcome
runoption(const std::string &input, const char *option)
{
	const std::vector<std::string> args = {name, option};
	const std::string with = std::string("with ") + option;
	outcome first = run(programpath, args, input, INFILE, true,
	    plainpath == programpath);
	outcome r = first;

	checkrun(first, (with + ", on a file").c_str());
	if (plainpath != programpath) {
		r = run(plainpath, args, input, INFILE, false, true);
		checkrun(r, (with + ", on a file, without sanitizers").c_str());
	}
	if (verbose)
		fprintf(stderr, "oracle: %s: %s: status %d, read %lld, "
		    "wrote %lld, %.3f s, %lld KiB%s\n", name.c_str(),
		    with.c_str(), r.status, r.consumed, r.outlength, r.cpu,
		    r.maxrss >> 10, r.killed ? ", stopped" : "");
	return r;
}

/*
 * jpg2kv -a against jpg2kv on the same input. The run with sanitizers
 * keeps its coverage, for the fuzzer to steer by the EXIF reader too.
 */
static void
checkturning(const std::string &input, const outcome &plain, bool measured,
    double allowed)
{
	outcome turned = runoption(input, "-a");

	if (timed && measured && !turned.killed && turned.status == 1 &&
	    turned.cpu > allowed)
		finding(jpegclass, "with -a: failed after %.2f s of processor "
		    "time, more than %.2f s", turned.cpu, allowed);
	long long bound = memorybound(input, turned.consumed, true);
	if (measured && ownpeak(turned) > bound)
		finding(jpegclass, "with -a: peak memory %lld MiB, more than the "
		    "%lld MiB that its %lld bytes read allow (status %d%s)",
		    turned.maxrss >> 20, bound >> 20, turned.consumed,
		    turned.status, turned.killed ? ", stopped" : "");
	if (turned.killed || plain.killed)
		return;

	if (plain.status != 0) {
		if (turned.status == 0)
			finding(nullptr, "with -a: converts what fails without");
		return;
	}
	if (turned.status != 0) {
		/* Only the held image may take it past the bound. */
		if (lastline(turned.err).find("set JPEGMEM to allow more") ==
		    std::string::npos)
			finding(nullptr, "with -a: fails where it converts "
			    "without: \"%s\"", quoted(lastline(turned.err)).c_str());
		return;
	}
	if (turned.err != plain.err)
		finding(nullptr, "with -a: stderr \"%s\", not \"%s\"",
		    quoted(turned.err).c_str(), quoted(plain.err).c_str());
	if (turned.consumed != plain.consumed)
		finding(nullptr, "with -a: read %lld bytes, not %lld",
		    turned.consumed, plain.consumed);
	if (turned.outlength != plain.outlength)
		finding(nullptr, "with -a: wrote %lld bytes, not %lld",
		    turned.outlength, plain.outlength);
	else if (plain.outlength <= (long long)outkeep &&
	    !isturn(plain.out, turned.out))
		finding(nullptr, "with -a: the output is not one of the eight "
		    "turns of the output without it");
	checkafter({name, "-a"}, input, turned, "with -a, ");
}

/*
 * The importers with -c against the run without it: a profile changes the
 * pixels, and nothing else but a warning. The run with sanitizers keeps
 * its coverage, for the fuzzer to steer by lcms2 too.
 */
static void
checkcolours(const std::string &input, const outcome &plain, bool measured)
{
	const std::string notused = name + ": colour profile not used: ";
	outcome c = runoption(input, "-c");

	if (measured && !c.killed && !plain.killed) {
		if (timed && c.cpu > plain.cpu + 1)
			finding(jpegclass, "with -c: %.2f s of processor time, "
			    "%.2f s without", c.cpu, plain.cpu);
		if (ownpeak(c) > plain.maxrss + 96 * MiB)
			finding(jpegclass, "with -c: peak memory %lld MiB, %lld "
			    "MiB without", c.maxrss >> 20, plain.maxrss >> 20);
	}
	if (c.killed || plain.killed)
		return;
	if (c.status != plain.status) {
		finding(nullptr, "with -c: status %d, %d without", c.status,
		    plain.status);
		return;
	}
	/* The warning may come anywhere among libpng's or libjpeg's. */
	std::string err = c.err;
	size_t at = err.find(notused);
	if (at != std::string::npos && (at == 0 || err[at - 1] == '\n')) {
		size_t end = err.find('\n', at);
		err.erase(at, end == std::string::npos ? std::string::npos :
		    end + 1 - at);
	}
	if (err != plain.err)
		finding(nullptr, "with -c: stderr \"%s\", not \"%s\"",
		    quoted(c.err).c_str(), quoted(plain.err).c_str());
	if (c.consumed != plain.consumed)
		finding(nullptr, "with -c: read %lld bytes, not %lld",
		    c.consumed, plain.consumed);
	if (c.outlength != plain.outlength)
		finding(nullptr, "with -c: wrote %lld bytes, not %lld",
		    c.outlength, plain.outlength);
	else if (c.status == 0 && plain.outlength <= (long long)outkeep &&
	    c.out.compare(0, 16, plain.out, 0, 16) != 0)
		finding(nullptr, "with -c: another header");
	checkafter({name, "-c"}, input, c, "with -c, ");
}

static void
readwaivers(const char *path)
{
	std::string text = readfile(path);
	size_t at = 0;

	/* A class at the start of a line; '#' begins a comment line. */
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(at, end - at);
		size_t word = line.find_first_of(" \t");
		line = line.substr(0, word);
		if (!line.empty() && line[0] != '#')
			waived.push_back(line);
		at = end + 1;
	}
}

/* Aborts after any finding not waived, for the fuzzer to see. */
static int
finish(void)
{
	if (anyfinding)
		abort();
	return 0;
}

/* Every promise about one command line on the input. */
static void
judge(const std::vector<std::string> &args, const std::string &input)
{
	command.clear();
	for (const std::string &a : args)
		command += (command.empty() ? "" : " ") + a;

	/*
	 * Time and memory first, on the build without sanitizers: an input
	 * too slow for it is not worth the others' time.
	 */
	bool measured = !(sanitized && plainpath == programpath);
	outcome plain = {};
	if (plainpath != programpath) {
		plain = run(plainpath, args, input, INFILE, false, true);
		checkrun(plain, "on a file, without sanitizers");
		if (verbose)
			fprintf(stderr, "oracle: %s: without sanitizers: status "
			    "%d, read %lld, wrote %lld, %.3f s, %lld KiB%s\n",
			    name.c_str(), plain.status, plain.consumed,
			    plain.outlength, plain.cpu, plain.maxrss >> 10,
			    plain.killed ? ", stopped" : "");
		if (plain.killed && plain.maxrss < rsscap)
			return;
	}

	/* The run the fuzzer sees, with the sanitizers. */
	outcome first = run(programpath, args, input, INFILE, true,
	    plainpath == programpath);
	checkrun(first, "on a file");
	if (verbose)
		fprintf(stderr, "oracle: %s: status %d, read %lld of %zu, "
		    "wrote %lld, %.3f s, %lld KiB%s\n", name.c_str(),
		    first.status, first.consumed, input.size(), first.outlength,
		    first.cpu, first.maxrss >> 10, first.killed ?
		    ", stopped" : "");
	if (plainpath == programpath)
		plain = first;
	if (first.killed && !measured)
		return;

	double djpegcpu = 0;
	if (name == "jpg2kv" && djpegpath != nullptr)
		checkdjpeg(input, plain, &djpegcpu);

	double allowed = name == "jpg2kv" ? 0.75 + 2 * djpegcpu : 2;
	if (timed && measured && !plain.killed && plain.status == 1) {
		if (plain.cpu > allowed)
			finding(jpegclass, "failed after %.2f s of processor "
			    "time, more than %.2f s", plain.cpu, allowed);
	}
	/* A run stopped at the memory cap counts as having reached it. */
	long long bound = memorybound(input, plain.consumed, false);
	/*
	 * png2kv's whole-image block takes every row that an Adam7 pass
	 * reaches, however few pixels of it the pass holds.
	 */
	const char *memoryclass = jpegclass;
	if (name == "png2kv" && input.size() > 28 && input[28] == 1)
		memoryclass = "png-interlace";
	if (measured && plain.maxrss > bound)
		finding(memoryclass, "peak memory %lld MiB, more than the %lld MiB "
		    "that its %lld bytes read allow (status %d%s)",
		    plain.maxrss >> 20, bound >> 20, plain.consumed,
		    plain.status, plain.killed ? ", stopped" : "");

	checkafter(args, input, plain, "");
	if (name == "jpg2kv" || name == "png2kv") {
		checkturning(input, plain, measured, allowed);
		checkcolours(input, plain, measured);
	}
}

/*
 * kv2png -r chooses its PNG's type from the pixels, reading a file twice and
 * holding a pipe's image: whatever it chose, png2kv must give the image
 * back byte for byte.
 */
static void
checkreduced(const std::string &input)
{
	std::string png2kv(plainpath);

	png2kv.replace(png2kv.rfind('/') + 1, std::string::npos, "png2kv");
	if (access(png2kv.c_str(), X_OK) != 0)
		die(png2kv.c_str());
	for (inkind in : {INFILE, INPIPE}) {
		const char *where = in == INFILE ? "on a file" : "on a pipe";
		outcome r = run(plainpath, {name, "-r"}, input, in, false, true);
		if (r.killed || r.status != 0 ||
		    r.outlength > (long long)outkeep)
			continue;
		/* It succeeded: the input holds the whole image. */
		size_t size = 16 + (size_t)be32(input, 8) * be32(input, 12) * 8;
		if (size > outkeep)
			continue;
		outcome back = run(png2kv.c_str(), {"png2kv"}, r.out, INFILE,
		    false, true);
		if (back.killed)
			continue;
		if (back.status != 0)
			finding(nullptr, "%s: png2kv refuses its PNG: \"%s\"",
			    where, quoted(back.err).c_str());
		else if (back.outlength != (long long)size ||
		    back.out != input.substr(0, size))
			finding(nullptr, "%s: png2kv gives back another image",
			    where);
	}
}

int
main(int argc, char *argv[])
{
	int c;

	while ((c = getopt(argc, argv, "cd:p:svw:")) != -1) {
		switch (c) {
		case 'c':
			timed = true;
			break;
		case 'd':
			djpegpath = optarg;
			break;
		case 'p':
			plainpath = optarg;
			break;
		case 's':
			sanitized = true;
			break;
		case 'v':
			verbose = true;
			break;
		case 'w':
			readwaivers(optarg);
			break;
		default:
			goto usage;
		}
	}
	if (argc - optind != 2) {
	usage:
		fprintf(stderr, "usage: oracle [-c] [-p plain | -s] [-d djpeg] "
		    "[-w waivers] [-v] program input\n");
		return 2;
	}
	programpath = argv[optind];
	name = strrchr(programpath, '/') ? strrchr(programpath, '/') + 1 :
	    programpath;
	if (plainpath == nullptr)
		plainpath = programpath;
	signal(SIGPIPE, SIG_IGN);
	std::string input = readfile(argv[optind + 1]);
	judge({name}, input);
	if (name == "kv2jpg")
		judge({name, "-p", "-s", "444"}, input);
	if (name == "kv2png") {
		judge({name, "-r"}, input);
		checkreduced(input);
	}
	return finish();
}
