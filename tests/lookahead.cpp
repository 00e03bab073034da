#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/common.h"
#include "tests/jpegutil.h"
#include "tests/pngutil.h"
#include "tests/testutil.h"

/*
 * Inputs on which the importers' look-ahead is refused, or would mislead:
 * each importer must still convert both images of a stream of two, each
 * run taking its own, or fail with the line that its manual gives.
 */
enum inputkind {
	REFUSEDTEE,	/* a pipe; a seccomp filter refuses tee with EPERM */
	REFUSEDPEEK,	/* a socket; it refuses recvfrom with EACCES */
	PACKETPIPE,	/* a pipe written in packets (O_DIRECT) */
	SEQPACKET,	/* a SOCK_SEQPACKET socket */
	DATAGRAM,	/* a SOCK_DGRAM socket */
	PEEKOFFSET,	/* a stream socket with SO_PEEK_OFF set */
	CLOSEDSTANDARD,	/* a pipe; the first run has 1 and 2 closed */
	ONFILE,		/* a file, whose offset the runs share */
	PIPE,		/* a pipe */
	FIFO,		/* a named pipe */
	STREAM		/* a stream socket */
};

/* Writes of this size: packets and messages that straddle the images. */
#define CHUNK	1000

/*
 * A run that waits for input that never comes is ended by SIGALRM after
 * this many seconds, so that a stall fails the test instead of hanging it.
 */
#define WATCHDOG	60

struct outcome {
	std::string out;
	std::string err;
	int status;	/* exit status; -1 for a signal */
};

static std::string
fileof(int fd)
{
	std::string s;
	char buffer[4096];
	ssize_t n;

	check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		s.append(buffer, n);
	close(fd);
	return s;
}

/* In the child: tee and recvfrom refused with error, all else allowed. */
static int
refuselookahead(int error)
{
	struct sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tee, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t)error),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_recvfrom, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t)error),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog program = {sizeof code / sizeof code[0], code};

	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == -1)
		return -1;
	return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

/* Whether a filter can be set here: not under qemu-user, for one. */
static bool
filterspossible(void)
{
	pid_t pid;
	int status;

	pid = fork();
	check(pid >= 0, "fork");
	if (pid == 0)
		_exit(refuselookahead(EPERM) == 0 ? 0 : 1);
	check(waitpid(pid, &status, 0) == pid, "waitpid");
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* Whether a socket's peek offset can be set here: qemu-user refuses it. */
static bool
peekoffpossible(void)
{
	int fds[2], zero = 0;
	bool possible;

	check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0,
	    "socketpair");
	possible = setsockopt(fds[0], SOL_SOCKET, SO_PEEK_OFF, &zero,
	    sizeof zero) == 0;
	close(fds[0]);
	close(fds[1]);
	return possible;
}

/* One run of path on descriptor in, as the kind asks. */
static outcome
runon(const char *path, const char *name, int in, inputkind kind,
    bool first)
{
	outcome result;
	int out, err, status;
	pid_t pid;

	out = memfd_create("out", MFD_CLOEXEC);
	err = memfd_create("err", MFD_CLOEXEC);
	check(out >= 0 && err >= 0, "memfd_create");
	pid = fork();
	check(pid >= 0, "fork");
	if (pid == 0) {
		signal(SIGPIPE, SIG_DFL);
		if (dup2(in, 0) != 0)
			_exit(125);
		if (kind == CLOSEDSTANDARD && first) {
			close(1);
			close(2);
		} else if (dup2(out, 1) != 1 || dup2(err, 2) != 2)
			_exit(125);
		if ((kind == REFUSEDTEE && refuselookahead(EPERM) != 0) ||
		    (kind == REFUSEDPEEK && refuselookahead(EACCES) != 0))
			_exit(125);
		/* The alarm stays set across exec. */
		alarm(WATCHDOG);
		execl(path, name, (char *)nullptr);
		_exit(127);
	}
	check(waitpid(pid, &status, 0) == pid, "waitpid");
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	result.out = fileof(out);
	result.err = fileof(err);
	return result;
}

/*
 * Runs of path, one after the other, on input that holds data, written
 * chunk bytes at a time by a process of its own; data again and again
 * where forever is set, until the reader is gone.
 */
static std::vector<outcome>
runmany(const char *path, const char *name, const std::string &data,
    inputkind kind, size_t chunk, int runs, bool forever = false)
{
	std::vector<outcome> results;
	char fifo[32] = "/tmp/lookaheadXXXXXX";	/* and "/in" */
	int fds[2], status, zero = 0;
	pid_t writer;

	switch (kind) {
	case ONFILE:
		fds[0] = memfd_create("stdin", MFD_CLOEXEC);
		check(fds[0] >= 0 && write(fds[0], data.data(), data.size()) ==
		    (ssize_t)data.size() && lseek(fds[0], 0, SEEK_SET) == 0,
		    "memfd_create");
		for (int i = 0; i < runs; i++)
			results.push_back(runon(path, name, fds[0], kind,
			    i == 0));
		close(fds[0]);
		return results;
	case FIFO:
		check(mkdtemp(fifo) != nullptr, "mkdtemp");
		strcat(fifo, "/in");
		check(mkfifo(fifo, 0600) == 0, "mkfifo");
		break;
	case REFUSEDPEEK:
	case PEEKOFFSET:
	case STREAM:
		check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) ==
		    0, "socketpair");
		if (kind == PEEKOFFSET)
			check(setsockopt(fds[0], SOL_SOCKET, SO_PEEK_OFF, &zero,
			    sizeof zero) == 0, "setsockopt");
		break;
	case SEQPACKET:
	case DATAGRAM:
		check(socketpair(AF_UNIX, (kind == SEQPACKET ? SOCK_SEQPACKET :
		    SOCK_DGRAM) | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
		break;
	default:
		check(pipe2(fds, O_CLOEXEC | (kind == PACKETPIPE ? O_DIRECT :
		    0)) == 0, "pipe2");
	}
	writer = fork();
	check(writer >= 0, "fork");
	if (writer == 0) {
		signal(SIGPIPE, SIG_IGN);
		if (kind == FIFO && (fds[1] = open(fifo, O_WRONLY)) == -1)
			_exit(0);
		else if (kind != FIFO)
			close(fds[0]);
		do
			for (size_t at = 0; at < data.size(); at += chunk)
				if (write(fds[1], data.data() + at,
				    data.size() - at < chunk ? data.size() - at :
				    chunk) == -1)
					_exit(0);
		while (forever);
		_exit(0);
	}
	if (kind == FIFO) {
		fds[0] = open(fifo, O_RDONLY | O_CLOEXEC);
		check(fds[0] >= 0 && unlink(fifo) == 0, "open");
		*strrchr(fifo, '/') = '\0';
		check(rmdir(fifo) == 0, "rmdir");
	} else
		close(fds[1]);
	for (int i = 0; i < runs; i++)
		results.push_back(runon(path, name, fds[0], kind, i == 0));
	/* A datagram writer may wait for a reader that is gone now. */
	close(fds[0]);
	check(waitpid(writer, &status, 0) == writer, "waitpid");
	return results;
}

static std::vector<outcome>
runtwice(const char *path, const char *name, const std::string &data,
    inputkind kind)
{
	return runmany(path, name, data, kind, CHUNK, 2);
}

static const char *
kindname(inputkind kind)
{
	static const char *names[] = {"tee refused", "recvfrom refused",
	    "packet pipe", "SOCK_SEQPACKET", "SOCK_DGRAM", "SO_PEEK_OFF",
	    "standard output and error closed", "file", "pipe", "FIFO",
	    "stream socket"};

	return names[kind];
}

struct importer {
	const char *path;
	const char *name;
	std::string first;	/* it warns before it writes; 64 KiB or more */
	std::string second;
};

static std::string
testpng(uint32_t width, uint32_t height, int seed)
{
	pngpicture p{};
	uint32_t noise = seed;

	/* Noise, which does not compress: an image of a few KiB. */
	p.width = width;
	p.height = height;
	p.colourtype = PNG_COLOR_TYPE_RGB;
	p.depth = 8;
	for (uint32_t i = 0; i < width * height * 3; i++)
		p.samples.push_back((noise = noise * 1103515245 + 12345) >> 24);
	return writepng(p);
}

/*
 * A PNG whose text chunk, just after IHDR, has a wrong CRC: libpng warns
 * as it reads on.
 */
static std::string
warningpng(const std::string &png)
{
	std::string text = makechunk("tEXt", std::string("Title\0x", 7));

	text[text.size() - 1] ^= 1;
	return png.substr(0, 33) + text + png.substr(33);
}

/* Garbage before a marker of the header: libjpeg warns, then decodes. */
static std::string
warningjpeg(const std::string &jpeg)
{
	return jpeg.substr(0, 2) + std::string("\x00\x00", 2) + jpeg.substr(2);
}

static uint8_t
noisesample(uint32_t x, uint32_t y, int c)
{
	return (x * 2654435761u ^ y * 40503u ^ c * 97u) >> 5 & 255;
}

TEST(lookahead, EveryInputKindTakesOneImageARun)
{
	const std::string packetline = ": standard input is a datagram or "
	    "packet socket, which cannot be read in part\n";
	const importer importers[] = {
		{PNG2KV, "png2kv", warningpng(testpng(200, 150, 1)),
		    testpng(40, 44, 2)},
		{JPG2KV, "jpg2kv", warningjpeg(jpegimage({320, 240, JCS_YCbCr,
		    100, 1, 1, false}, noisesample)), jpegimage({48, 56,
		    JCS_YCbCr, 85, 1, 1, true})},
	};
	const bool filters = filterspossible();
	const bool peekoff = peekoffpossible();

	for (const importer &program : importers) {
		SCOPED_TRACE(program.name);
		runresult first = run(program.path, {program.name},
		    program.first);
		runresult second = run(program.path, {program.name},
		    program.second);
		ASSERT_EQ(first.status, 0);
		ASSERT_EQ(second.status, 0);
		ASSERT_EQ(second.err, "");
		/* More than a pipe holds, so that it is looked at in parts. */
		ASSERT_GT(program.first.size(), (size_t)64 << 10);
		ASSERT_NE(first.err, "");

		for (inputkind kind : {REFUSEDTEE, REFUSEDPEEK, PACKETPIPE,
		    SEQPACKET, DATAGRAM, PEEKOFFSET, CLOSEDSTANDARD}) {
			SCOPED_TRACE(kindname(kind));
			if ((kind == REFUSEDTEE || kind == REFUSEDPEEK) &&
			    !filters) {
				printf("skipped: %s, %s: no seccomp filter can be "
				    "set here\n", program.name, kindname(kind));
				continue;
			}
			if (kind == PEEKOFFSET && !peekoff) {
				printf("skipped: %s, %s: no peek offset can be set "
				    "here\n", program.name, kindname(kind));
				continue;
			}
			std::vector<outcome> r = runtwice(program.path,
			    program.name, program.first + program.second, kind);
			if (kind == SEQPACKET || kind == DATAGRAM) {
				/* Refused before a byte is read. */
				for (const outcome &o : r) {
					EXPECT_EQ(o.status, 1);
					EXPECT_EQ(o.err, program.name + packetline);
					EXPECT_EQ(o.out, "");
				}
				continue;
			}
			if (kind == CLOSEDSTANDARD) {
				/* Nowhere to write: it fails, and says so nowhere. */
				EXPECT_EQ(r[0].status, 1);
			} else {
				EXPECT_EQ(r[0].status, 0);
				EXPECT_EQ(r[0].err, first.err);
				EXPECT_TRUE(r[0].out == first.out) <<
				    "the first image's output differs";
			}
			EXPECT_EQ(r[1].status, 0);
			EXPECT_EQ(r[1].err, "");
			EXPECT_TRUE(r[1].out == second.out) <<
			    "the second image's output differs";
		}
	}
}

/*
 * With standard output and error closed, the descriptors that openin makes
 * would be 1 and 2, where the program's output and warnings would go into
 * its own look-ahead; and the read rule, which lets the pipe's read end
 * through, would let 1 or 2 through too.
 */
TEST(lookahead, KeepsItsDescriptorsAboveTheStandardOnes)
{
	int fds[2], status;
	pid_t pid;

	ASSERT_EQ(pipe(fds), 0);
	pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		if (dup2(fds[0], 0) != 0)
			_exit(10);
		close(1);
		close(2);
		openin();
		_exit(lookpipe[0] > 2 && lookpipe[1] > 2 && lookdrop > 2 &&
		    fcntl(1, F_GETFD) == -1 && fcntl(2, F_GETFD) == -1 ? 0 : 11);
	}
	close(fds[0]);
	close(fds[1]);
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

/*
 * A camera's bad frames, each followed by a good one: a frame cut short
 * without its EOI ends where the next one's SOI begins, and decodes as it
 * does alone, with libjpeg's warning; a frame that fails inside its data,
 * past what libjpeg reads at a time, is consumed to its end all the same.
 * Either way the next run gets the next frame whole, however the input
 * comes.
 */
TEST(lookahead, ABadFrameLeavesTheNextOne)
{
	const std::string good = jpegimage({48, 32, JCS_YCbCr, 85, 2, 2,
	    false});
	const std::string large = jpegimage({320, 240, JCS_YCbCr, 100, 1, 1,
	    false}, noisesample);
	/* A reserved marker early in the scan: fatal once the scan ends. */
	const std::string failing = large.substr(0, 1200) + "\xff\x05" +
	    large.substr(1202);
	const struct {
		const char *name;
		std::string frame;
		int status;
	} cases[] = {
		{"cut short", good.substr(0, good.size() - 40), 0},
		{"failing", failing, 1},
	};
	const runresult next = run(JPG2KV, {"jpg2kv"}, good);

	ASSERT_GT(failing.size(), (size_t)16 << 10);
	ASSERT_EQ(next.status, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		runresult alone = run(JPG2KV, {"jpg2kv"}, c.frame);
		ASSERT_EQ(alone.status, c.status);
		ASSERT_NE(alone.err, "");
		for (inmode mode : {INFILE, INPIPE, INSOCKET}) {
			SCOPED_TRACE(mode == INFILE ? "file" : mode == INPIPE ?
			    "pipe" : "socket");
			std::vector<runresult> r = runseries({{JPG2KV,
			    {"jpg2kv"}, OUTPIPE}, {JPG2KV, {"jpg2kv"}, OUTPIPE}},
			    c.frame + good, mode);
			EXPECT_EQ(r[0].status, c.status);
			EXPECT_EQ(r[0].err, alone.err);
			EXPECT_TRUE(r[0].out == alone.out) <<
			    "the bad frame's output differs";
			if (mode == INFILE) {
				EXPECT_EQ(r[0].consumed, (off_t)c.frame.size());
			}
			EXPECT_EQ(r[1].status, 0);
			EXPECT_EQ(r[1].err, next.err);
			EXPECT_TRUE(r[1].out == next.out) <<
			    "the next frame's output differs";
		}
	}
}

/* n fill bytes, 0xFF. */
static std::string
fill(size_t n)
{
	return std::string(n, '\xff');
}

/* The datastream with n fill bytes before its SOS marker. */
static std::string
fillbeforesos(const std::string &jpeg, size_t n)
{
	size_t sos = jpegsegment(jpeg, 0xda);

	check(sos != std::string::npos, "jpegsegment");
	return jpeg.substr(0, sos) + fill(n) + jpeg.substr(sos);
}

/* The datastream cut just after the 0xFF of its first stuffed 0xFF 0x00. */
static std::string
cutinstuffing(const std::string &jpeg)
{
	size_t at = jpeg.find(std::string("\xff\x00", 2),
	    jpegsegment(jpeg, 0xda));

	check(at != std::string::npos, "no stuffed byte");
	return jpeg.substr(0, at + 1);
}

/*
 * Inputs whose runs of fill bytes, or endless garbage, once held a run:
 * its look-ahead full of 0xFF bytes that the scanner kept back, it waited
 * for more that the writer could not add; its drain read on forever; or
 * it left the fill to the next run, which failed on it. Each run must do
 * what it does on its part of the input alone, and the next run start at
 * the next image, on every kind of input and in every size of write. Fill
 * before the next SOI belongs to the frame that failed or was cut short.
 */
TEST(lookahead, FillBytesNeitherStallNorStay)
{
	const std::string good = jpegimage({48, 32, JCS_YCbCr, 85, 2, 2,
	    false});
	const std::string large = jpegimage({320, 240, JCS_YCbCr, 100, 1, 1,
	    false}, noisesample);
	const std::string failing = large.substr(0, 1200) + "\xff\x05" +
	    large.substr(1202);
	const std::string png = testpng(200, 150, 1);
	const struct {
		const char *name;
		const char *program;
		std::vector<std::string> parts;	/* each run's, alone */
		bool bytewise;	/* small enough for writes of 1 byte */
		bool forever;	/* the last part written again and again */
	} cases[] = {
		{"garbage, 200 kB of fill, a frame", JPG2KV, {"XY" +
		    fill(200000), good}, false, false},
		{"200 kB of fill, a frame", JPG2KV, {fill(200000), good}, false,
		    false},
		{"20 fill bytes before SOS", JPG2KV, {fillbeforesos(good, 20),
		    good}, true, false},
		{"400 fill bytes before SOS", JPG2KV, {fillbeforesos(good, 400),
		    good}, true, false},
		{"a failing frame, 70 kB of fill, two frames", JPG2KV,
		    {failing + fill(70000), good, good}, false, false},
		{"a frame cut in stuffing, fill, a frame", JPG2KV,
		    {cutinstuffing(large) + fill(5000), good}, false, false},
		{"a frame cut in stuffing, a frame", JPG2KV,
		    {cutinstuffing(large), good},
		    false, false},
		{"zeros without end", JPG2KV, {std::string(4096, '\0')},
		    false, true},
		{"y without end", JPG2KV, {"y\ny\ny\ny\n"}, false, true},
		{"two PNGs", PNG2KV, {png, testpng(40, 44, 2)}, true, false},
	};
	const struct {
		inputkind kind;
		size_t chunk;
		bool bytewise;
	} kinds[] = {
		{ONFILE, 0, false},
		{PIPE, 4096, false},
		{FIFO, 4096, false},
		{PACKETPIPE, 1000, false},
		{PACKETPIPE, 1, true},
		{STREAM, 4096, false},
		{STREAM, 1, true},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const char *name = strrchr(c.program, '/') + 1;
		std::vector<runresult> alone;
		std::string data;

		for (const std::string &part : c.parts) {
			alone.push_back(run(c.program, {name}, part));
			data += part;
		}
		for (size_t i = 1; i < alone.size(); i++)
			ASSERT_EQ(alone[i].status, 0);
		for (const auto &k : kinds) {
			if ((k.bytewise && !c.bytewise) || (k.kind == ONFILE &&
			    c.forever))
				continue;
			SCOPED_TRACE(std::string(kindname(k.kind)) + ", writes of " +
			    std::to_string(k.chunk));
			std::vector<outcome> r = runmany(c.program, name, data,
			    k.kind, k.chunk, (int)c.parts.size(), c.forever);
			for (size_t i = 0; i < r.size(); i++) {
				SCOPED_TRACE("run " + std::to_string(i + 1));
				EXPECT_EQ(r[i].status, alone[i].status);
				EXPECT_EQ(r[i].err, alone[i].err);
				EXPECT_TRUE(r[i].out == alone[i].out) <<
				    "the output differs";
			}
		}
	}
}

/* Endless garbage on a device, read exactly: the drain ends all the same. */
TEST(lookahead, DrainEndsOnADevice)
{
	const runresult alone = run(JPG2KV, {"jpg2kv"}, std::string(4, '\0'));
	int in = open("/dev/zero", O_RDONLY | O_CLOEXEC);

	ASSERT_GE(in, 0);
	outcome r = runon(JPG2KV, "jpg2kv", in, ONFILE, false);
	close(in);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, alone.err);
	EXPECT_EQ(r.out, "");
}
