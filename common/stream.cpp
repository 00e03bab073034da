#include "common/common.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

/*
 * Standard input and output of the kelvorin data bypass stdio. Its stream
 * reads ahead, so the bytes after an image would be gone from a pipe, and
 * it splits a large row into several calls and copies part of it through
 * its own small buffer. Here the image is read exactly, and rows move in
 * large blocks or straight between the descriptor and the program's buffer.
 */

static unsigned char *inblock;
static size_t inhead, intail;	/* read ahead and not handed out yet */
static uint64_t inleft;		/* of the image, not read from descriptor 0 */
static uint64_t inrows;		/* the bytes of all the image's rows */
static off_t rowsoffset;	/* where its first row starts, on a file */
static int infailure;		/* errno of a failed read, -1 at the end */

static unsigned char *outblock;
static size_t outlength;
static int outerror;		/* the first failure on descriptor 1 */

static uint32_t
getbe32(const unsigned char *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 |
	    (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static void
putbe32(unsigned char *p, uint32_t value)
{
	p[0] = value >> 24;
	p[1] = value >> 16;
	p[2] = value >> 8;
	p[3] = value;
}

static size_t
smaller(size_t a, uint64_t b)
{
	return b < a ? (size_t)b : a;
}

/* Whether count items of size bytes, size x count, fit in a size_t. */
static int
fits(size_t size, size_t count)
{
	return count == 0 || size <= SIZE_MAX / count;
}

/*
 * One read of at most n bytes, n > 0. At the end of the input, or when the
 * read fails, 0, and the failure waits in infailure for failread: the rows
 * that did arrive are handed out first.
 */
static size_t
readsome(unsigned char *buffer, size_t n)
{
	ssize_t got;

	if (infailure != 0)
		return 0;
	while ((got = read(0, buffer, smaller(n, SSIZE_MAX))) == -1 &&
	    errno == EINTR)
		;
	if (got <= 0) {
		infailure = got == 0 ? -1 : errno;
		return 0;
	}
	inleft -= smaller(got, inleft);
	return got;
}

[[noreturn]] static void
failread(void)
{
	if (infailure == -1)
		fail("fread: Unexpected end of file");
	errno = infailure;
	fail("fread:");
}

/* n bytes, or fewer when the input ended or failed. */
static size_t
readin(unsigned char *buffer, size_t n)
{
	size_t take, done, limit, got;

	take = smaller(n, intail - inhead);
	if (take > 0) {
		memcpy(buffer, inblock + inhead, take);
		inhead += take;
	}
	done = take;
	if (done == n)
		return n;

	/*
	 * A large request, or one that takes the rest of the image, gains
	 * nothing from the block. Neither reads more than was asked for.
	 */
	if (n - done >= KVDIRECTSIZE || n - done >= inleft) {
		while (done < n && (got = readsome(buffer + done,
		    n - done)) > 0)
			done += got;
		return done;
	}

	/* Read ahead, but never past the image's last byte. */
	if (inblock == nullptr)
		inblock = (unsigned char *)xreallocarray(nullptr, KVBLOCKSIZE,
		    1);
	limit = smaller(KVBLOCKSIZE, inleft);
	inhead = intail = 0;
	while (intail < n - done && (got = readsome(inblock + intail,
	    limit - intail)) > 0)
		intail += got;
	take = smaller(n - done, intail);
	memcpy(buffer + done, inblock, take);
	inhead = take;
	return done + take;
}

/* 0, or -1 with errno set and noted. */
static int
writeall(const unsigned char *p, size_t n)
{
	ssize_t done;

	while (n > 0) {
		if ((done = write(1, p, smaller(n, SSIZE_MAX))) == -1) {
			if (errno == EINTR)
				continue;
			if (outerror == 0)
				outerror = errno;
			return -1;
		}
		p += done;
		n -= done;
	}
	return 0;
}

static int
flushout(void)
{
	size_t n = outlength;

	/* Written or lost: a block that failed is not tried again at exit. */
	outlength = 0;
	return writeall(outblock, n);
}

/* After fail, exit still delivers the rows written so far. */
static void
flushatexit(void)
{
	flushout();
}

/* 0, or -1 with errno set. */
static int
writeout(const unsigned char *p, size_t n)
{
	size_t take;

	if (n == 0)
		return 0;

	/*
	 * What stdio holds, a printed text header, was written before this
	 * and must go first; the block then never holds anything older than
	 * stdio's buffer, so the block is written first when both hold some.
	 */
	if (fflush(stdout) == EOF && outerror == 0)
		outerror = errno;

	if (n >= KVDIRECTSIZE) {
		if (outlength > 0 && flushout() != 0)
			return -1;
		return writeall(p, n);
	}
	if (outblock == nullptr) {
		outblock = (unsigned char *)xreallocarray(nullptr, KVBLOCKSIZE,
		    1);
		atexit(flushatexit);
	}
	while (n > 0) {
		take = smaller(KVBLOCKSIZE - outlength, n);
		memcpy(outblock + outlength, p, take);
		outlength += take;
		p += take;
		n -= take;
		if (outlength == KVBLOCKSIZE && flushout() != 0)
			return -1;
	}
	return 0;
}

void
readheader(uint32_t *width, uint32_t *height)
{
	unsigned char header[KVHEADERLEN];
	uint64_t area;

	xfread(header, 4, 4, stdin);
	if (memcmp(header, KVMAGIC, KVMAGICLEN) != 0)
		fail("Invalid magic value");
	*width = getbe32(header + 8);
	*height = getbe32(header + 12);

	/* 2^32 x 2^32 x 8 does not fit, and an image that large never ends. */
	area = (uint64_t)*width * *height;
	inleft = inrows = area > UINT64_MAX / 8 ? UINT64_MAX : area * 8;
}

int
seekablerows(void)
{
	off_t at;

	/* A pipe, a socket or a terminal refuses; a file, a device may not. */
	if ((at = lseek(0, 0, SEEK_CUR)) == -1)
		return 0;
	rowsoffset = at - (off_t)(intail - inhead);
	return 1;
}

void
rewindrows(void)
{
	if (lseek(0, rowsoffset, SEEK_SET) == -1)
		fail("lseek:");
	inhead = intail = 0;
	inleft = inrows;
	infailure = 0;
}

void
writeheader(uint32_t width, uint32_t height)
{
	unsigned char field[4];

	/* A failed write is noted, and closestream reports it. */
	writeout((const unsigned char *)KVMAGIC, KVMAGICLEN);
	putbe32(field, width);
	xfwrite(field, 4, 1, stdout);
	putbe32(field, height);
	xfwrite(field, 4, 1, stdout);
}

void
xfread(void *buffer, size_t size, size_t count, FILE *stream)
{
	/* No buffer holds that much; stdio would take the wrapped product. */
	if (!fits(size, count)) {
		errno = EOVERFLOW;
		fail("fread:");
	}
	if (stream == stdin) {
		if (readin((unsigned char *)buffer, size * count) !=
		    size * count)
			failread();
		return;
	}
	if (fread(buffer, size, count, stream) == count)
		return;
	if (ferror(stream))
		fail("fread:");
	fail("fread: Unexpected end of file");
}

size_t
xreadrows(void *buffer, size_t size, size_t count)
{
	size_t rows;

	/* Now size x count is at most a batch, or one row: it cannot wrap. */
	if (count > rowbatch(size))
		count = rowbatch(size);
	if (size == 0 || count == 0)
		return count;
	if ((rows = readin((unsigned char *)buffer, size * count) / size) == 0)
		failread();
	return rows;
}

size_t
rowbatch(size_t size)
{
	return size > 0 && size < KVBATCHSIZE ? KVBATCHSIZE / size : 1;
}

size_t
xrowsize(uint32_t width, size_t size)
{
	/* No allocation could hold such a row: it is refused as one would be. */
	if (!fits(size, width))
		fail("reallocarray: Out of memory");
	return (size_t)width * size;
}

void
xfwrite(const void *buffer, size_t size, size_t count, FILE *stream)
{
	if (!fits(size, count)) {
		errno = EOVERFLOW;
		fail("fwrite:");
	}
	if (stream == stdout) {
		if (writeout((const unsigned char *)buffer, size * count) != 0)
			fail("fwrite:");
		return;
	}
	if (fwrite(buffer, size, count, stream) != count)
		fail("fwrite:");
}

int
closestream(FILE *stream, const char *name)
{
	int failed = 0;

	/* The block's bytes are older than anything stdio still holds. */
	if (stream == stdout)
		flushout();
	/* The indicator also holds the writes whose results nobody checked. */
	fflush(stream);
	if (ferror(stream) || (stream == stdout && outerror != 0)) {
		if (stream == stdout && outerror != 0)
			errno = outerror;
		warn("ferror '%s':", name);
		failed = 1;
	}
	if (fclose(stream) != 0 && !failed) {
		warn("fclose '%s':", name);
		failed = 1;
	}
	return failed;
}

void *
xreallocarray(void *block, size_t count, size_t size)
{
	void *p;

	if ((p = reallocarray(block, count, size)) == nullptr)
		fail("reallocarray: Out of memory");
	return p;
}

/*
 * The importers hand their input to a codec library, which asks for what
 * it needs and no more, but in small pieces. A file is read in blocks and
 * the offset put back at exit over what the image did not use. A pipe, a
 * FIFO or a socket is looked at without consuming (tee into a pipe of our
 * own, or MSG_PEEK), and only what the image used is then taken from it.
 * Anything else (a terminal, a system without those calls, a look-ahead
 * that the system refuses) is read no further than the caller knows to be
 * part of the image.
 */
enum lookmode {
	LOOKEXACT,	/* no look-ahead: at most `sure' bytes a read */
	LOOKSEEK,	/* read ahead, put the offset back at exit */
	LOOKTEE,	/* tee into lookpipe, consume from 0 later */
	LOOKPEEK	/* recv with MSG_PEEK, consume from 0 later */
};

int lookpipe[2] = {-1, -1};
int lookpeek = -1;
int lookdrop = -1;

static enum lookmode lookmode;
static unsigned char *lookblock;
static size_t lookhead, looktail;	/* the window: looked at, not taken */
static size_t lookgone;		/* of the block, consumed from 0 already */

/*
 * What a pipe's image has taken is consumed once this much has gathered,
 * before the window is used up: the writer, which a full pipe holds up,
 * goes on meanwhile, and finishes as soon as the rest fits in the pipe.
 */
#define EAGERSIZE	((size_t)16 << 10)

/* All n bytes from descriptor fd into p; 0, or -1 when they do not come. */
static int
readall(int fd, unsigned char *p, size_t n)
{
	ssize_t got;

	while (n > 0) {
		if ((got = read(fd, p, n)) == -1 && errno == EINTR)
			continue;
		if (got <= 0)
			return -1;
		p += got;
		n -= got;
	}
	return 0;
}

/*
 * Drops n bytes of descriptor 0 that were looked at already. A pipe's go
 * to /dev/null without a copy, and exactly so: a read of part of a packet
 * written with O_DIRECT would lose the packet's rest. Otherwise they are
 * read into the block, where the same bytes stand. 0, or -1 when they are
 * no longer there: another reader took them.
 */
static int
consume(size_t n)
{
	ssize_t got;

	if (lookmode != LOOKTEE && lookmode != LOOKPEEK)
		return 0;
#if defined(__linux__)
	while (lookmode == LOOKTEE && lookdrop != -1 && n > 0) {
		if ((got = splice(0, nullptr, lookdrop, nullptr, n, 0)) > 0)
			n -= got;
		else if (got == 0)
			return -1;
		else if (errno != EINTR)
			lookdrop = -1;	/* refused: read them instead */
	}
#endif
	(void)got;
	return readall(0, lookblock, n);
}

/* Consumes the block's bytes up to upto that are not consumed yet. */
static int
consumeto(size_t upto)
{
	size_t n = upto - lookgone;

	lookgone = upto;
	return consume(n);
}

/* At exit: what the image did not use is left where it was. */
static void
giveback(void)
{
	if (lookmode == LOOKSEEK && looktail > lookhead)
		lseek(0, -(off_t)(looktail - lookhead), SEEK_CUR);
	else
		consumeto(lookhead);
}

/* One look at descriptor 0 into the block from at on, as the mode allows. */
static ssize_t
lookonce(size_t at, size_t sure)
{
	ssize_t got;

	switch (lookmode) {
	case LOOKSEEK:
		return read(0, lookblock + at, KVBLOCKSIZE - at);
	case LOOKTEE:
#if defined(__linux__)
		/* Teed from the start of what is left: the window comes again. */
		if ((got = tee(0, lookpipe[1], KVBLOCKSIZE, 0)) > 0 &&
		    readall(lookpipe[0], lookblock, got) == -1)
			return -1;
		return got;
#endif
	case LOOKPEEK:
#if defined(__linux__) && defined(SYS_recvfrom)
		/*
		 * Not recv: glibc makes that through socketcall on i386 and
		 * s390x, whose arguments lie in memory, out of confinement's
		 * sight. Kernels before 4.3 lack recvfrom there: ENOSYS.
		 */
		return syscall(SYS_recvfrom, 0, lookblock, KVBLOCKSIZE,
		    MSG_PEEK, nullptr, nullptr);
#else
		return recv(0, lookblock, KVBLOCKSIZE, MSG_PEEK);
#endif
	default:
		(void)got;
		return read(0, lookblock + at, smaller(KVBLOCKSIZE - at, sure));
	}
}

/*
 * Fills the block after its first `at' bytes: the byte count of the block
 * now, `at' at the end, -1 on failure. A look-ahead returns the whole of
 * what is left, window and all, since what was taken has been consumed.
 */
static ssize_t
lookahead(size_t at, size_t sure)
{
	ssize_t got;

	for (;;) {
		if ((got = lookonce(at, sure)) >= 0)
			return lookmode == LOOKTEE || lookmode == LOOKPEEK ?
			    got : (ssize_t)at + got;
		if (errno == EINTR)
			continue;
		/*
		 * Whatever the reason for a refusal (a seccomp profile's
		 * EPERM or EACCES as much as a kernel without the call), the
		 * input is the same: read it exactly, and a real failure of
		 * the input shows there.
		 */
		if (lookmode == LOOKTEE || lookmode == LOOKPEEK) {
			lookmode = LOOKEXACT;
			continue;
		}
		return -1;
	}
}

/*
 * A descriptor of ours moved above the standard three: with standard output
 * or error closed, a descriptor of 1 or 2 would take in whatever is written
 * there. -1 where it cannot move.
 */
static int
abovestandard(int fd)
{
	int moved;

	if (fd < 0 || fd > 2)
		return fd;
	moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
	close(fd);
	return moved;
}

void
openin(void)
{
	struct stat status;

	if (fstat(0, &status) == -1)
		return;
	if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
		if (lseek(0, 0, SEEK_CUR) != -1)
			lookmode = LOOKSEEK;
	} else if (S_ISFIFO(status.st_mode)) {
#if defined(__linux__)
		if (pipe2(lookpipe, O_CLOEXEC) == 0) {
			lookpipe[0] = abovestandard(lookpipe[0]);
			lookpipe[1] = abovestandard(lookpipe[1]);
		}
		if (lookpipe[0] >= 0 && lookpipe[1] >= 0) {
			/* A block at a time; a smaller pipe only costs calls. */
			fcntl(lookpipe[1], F_SETPIPE_SZ, (int)KVBLOCKSIZE);
			lookdrop = abovestandard(open("/dev/null",
			    O_WRONLY | O_CLOEXEC));
			lookmode = LOOKTEE;
		} else {
			close(lookpipe[0]);
			close(lookpipe[1]);
			lookpipe[0] = lookpipe[1] = -1;
		}
#endif
	} else if (S_ISSOCK(status.st_mode)) {
		int value;
		socklen_t length = sizeof value;

		/* A read of part of a message loses the message's rest. */
		if (getsockopt(0, SOL_SOCKET, SO_TYPE, &value, &length) == 0 &&
		    value != SOCK_STREAM)
			fail("standard input is a datagram or packet socket, "
			    "which cannot be read in part");
		length = sizeof value;
#if defined(SO_PEEK_OFF)
		/*
		 * With a peek offset set, each peek starts where the last one
		 * ended and moves it on: read exactly, and leave it as set.
		 */
		if (getsockopt(0, SOL_SOCKET, SO_PEEK_OFF, &value, &length) ==
		    0 && value >= 0)
			;
		else
#endif
		{
			lookmode = LOOKPEEK;
			lookpeek = 0;
		}
	}
	atexit(giveback);
}

/* Whether more than what descriptor 0 holds now can still come. */
static bool
morecancome(void)
{
	struct pollfd wait = {0, 0, 0};

#if defined(POLLRDHUP)
	wait.events = POLLRDHUP;
#endif
	/* A while for more to arrive, unless the writer has gone. */
	if (poll(&wait, 1, 1) == -1)
		return errno == EINTR;
	return (wait.revents & (POLLHUP | POLLERR |
#if defined(POLLRDHUP)
	    POLLRDHUP |
#endif
	    POLLNVAL)) == 0;
}

size_t
peekin(const unsigned char **bytes, size_t sure)
{
	ssize_t got;

	if (lookhead == looktail) {
		if (lookblock == nullptr)
			lookblock = (unsigned char *)xreallocarray(nullptr,
			    KVBLOCKSIZE, 1);
		got = consumeto(looktail) == 0 ? lookahead(0, sure) : -1;
		lookhead = looktail = lookgone = 0;
		if (got <= 0)
			return 0;
		looktail = got;
	}
	*bytes = lookblock + lookhead;
	return looktail - lookhead;
}

/*
 * The window, which holds have bytes, again at the start of the block and
 * followed by at least one more byte unless the input has ended. 0, or -1
 * on failure.
 */
static int
growwindow(size_t have, size_t sure)
{
	ssize_t got;

	if (lookmode == LOOKTEE || lookmode == LOOKPEEK) {
		/*
		 * What was taken goes; the window then stands at the start of
		 * what is left, and comes again with what followed it once
		 * more has arrived, or the writer has gone.
		 */
		if (consumeto(lookhead) != 0)
			return -1;
		lookhead = looktail = lookgone = 0;
		while ((got = lookahead(0, sure)) == (ssize_t)have &&
		    (lookmode == LOOKTEE || lookmode == LOOKPEEK) &&
		    morecancome())
			;
		if (got < 0)
			return -1;
		looktail = got;
		/* Fewer than before: another reader took them. */
		if ((lookmode == LOOKTEE || lookmode == LOOKPEEK) &&
		    looktail < have)
			return -1;
	} else {
		memmove(lookblock, lookblock + lookhead, have);
		lookhead = 0;
		looktail = have;
	}
	/*
	 * Read on where nothing can be looked at, also where the look-ahead
	 * was refused just now and the window's bytes came again by reads.
	 */
	while ((lookmode == LOOKEXACT || lookmode == LOOKSEEK) &&
	    looktail <= have && looktail < KVBLOCKSIZE) {
		if ((got = lookahead(looktail, sure)) < 0)
			return -1;
		if ((size_t)got == looktail)
			break;
		looktail = got;
	}
	return 0;
}

size_t
peekmore(const unsigned char **bytes, size_t sure)
{
	size_t have = looktail - lookhead;

	if (have == 0)
		return peekin(bytes, sure);
	/* A full block can hold no more. */
	if (have < KVBLOCKSIZE && growwindow(have, sure) != 0)
		return 0;
	*bytes = lookblock + lookhead;
	return looktail - lookhead;
}

void
takein(size_t n)
{
	lookhead += n;
	/* Should another reader have taken them, the next look says so. */
	if (lookmode == LOOKTEE && lookhead - lookgone >= EAGERSIZE)
		consumeto(lookhead);
}
