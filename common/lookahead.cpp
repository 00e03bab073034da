#include "common/common.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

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
		return read(0, lookblock + at, KVBLOCKSIZE - at < sure ?
		    KVBLOCKSIZE - at : sure);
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
	bool writing;

	if (lookmode == LOOKTEE || lookmode == LOOKPEEK) {
		/*
		 * What was taken goes; the window then stands at the start of
		 * what is left, and comes again with what followed it once
		 * more has arrived, or the writer has gone: what it wrote
		 * while this waited is looked at once more.
		 */
		if (consumeto(lookhead) != 0)
			return -1;
		lookhead = looktail = lookgone = 0;
		writing = true;
		while ((got = lookahead(0, sure)) == (ssize_t)have &&
		    (lookmode == LOOKTEE || lookmode == LOOKPEEK) && writing)
			writing = morecancome();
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
