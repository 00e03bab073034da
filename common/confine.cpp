#include "common/common.h"

#include <errno.h>

/*
 * CMake picks at most one of CONFINESECCOMP, CONFINEPLEDGE and
 * CONFINECAPSICUM by what the system offers, and none when confinement is
 * turned off.
 */
#if defined(CONFINESECCOMP)
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <unistd.h>
#elif defined(CONFINEPLEDGE)
#include <unistd.h>
#elif defined(CONFINECAPSICUM)
#include <sys/capsicum.h>
#endif
#if defined(CONFINEVALGRIND)
#include <valgrind/valgrind.h>
#endif

/*
 * The numbers in a filter belong to one architecture; the table knows which
 * (common/seccomparch.h), and elsewhere the programs run unconfined.
 */
#if defined(CONFINESECCOMP)
#include "common/seccomparch.h"
#endif

#if defined(SECCOMPARCH)
/*
 * A test of one argument of a call. Only the low half is looked at: the
 * kernel takes descriptors, ioctl requests, flags, signals and process ids
 * as 32-bit values, and PROT_EXEC lies in it too.
 */
enum argtest {
	NOTEST,		/* no more tests */
	WITHIN,		/* first <= value <= last, or value is *also */
	RUNTIME,	/* value is *also; without it the call stays refused */
	LACKS		/* value has none of the bits in first */
};

struct argcheck {
	enum argtest test;
	unsigned arg;
	uint32_t first, last;
	/* A value known only at run time, -1 where there is none; or null. */
	const int *also;
};

static constexpr argcheck
within(unsigned arg, uint32_t first, uint32_t last,
    const int *also = nullptr)
{
	return {WITHIN, arg, first, last, also};
}

static constexpr argcheck
equals(unsigned arg, uint32_t value)
{
	return {WITHIN, arg, value, value, nullptr};
}

static constexpr argcheck
runtime(unsigned arg, const int *value)
{
	return {RUNTIME, arg, 0, 0, value};
}

static constexpr argcheck
lacks(unsigned arg, uint32_t bits)
{
	return {LACKS, arg, bits, 0, nullptr};
}

#define MAXCHECKS	2

/* A call is let through when every one of its checks holds. */
struct allowance {
	long	 nr;
	argcheck checks[MAXCHECKS];
};

/* The process's own id, for abort's signal to itself. */
static int ownpid = -1;

/*
 * What a run does after its command line, as traced over the test suite and
 * large images: read its input, look ahead on it, drop what it used and lseek
 * to leave it where it stopped, write its output and its diagnostics, close standard output,
 * take and give back memory, and exit. The isatty ioctl and fstat on the
 * standard descriptors, getrandom, which keys the allocator's check for
 * blocks freed twice, mremap, mprotect and madvise did not show up there but
 * are what libc and its allocator use for the same ends elsewhere. The
 * filter runs on every call, so the busiest come first.
 *
 * newfstatat, fstatat64 and statx stay refused: given a path, absolute or
 * under AT_EMPTY_PATH alike, they tell of any file whatever the descriptor,
 * and the filter cannot read the path.
 */
static const struct allowance allowances[] = {
	/* The importers read the pipe that they tee their input into. */
	{SYS_read, {within(0, 0, 0, &lookpipe[0])}},
	{SYS_write, {within(0, 1, 2)}},
	/* The importers look ahead on their input without consuming it. */
	{SYS_tee, {equals(0, 0), runtime(1, &lookpipe[1])}},
	{SYS_recvfrom, {runtime(0, &lookpeek), equals(3, MSG_PEEK)}},
	/* A pipe's bytes that the image used, dropped. */
	{SYS_splice, {equals(0, 0), runtime(2, &lookdrop)}},
	/*
	 * Whether more can come on an input that holds some already. The
	 * descriptors lie in memory, out of the filter's sight; a poll moves
	 * no data.
	 */
#if defined(SYS_poll)
	{SYS_poll, {}},
#endif
#if defined(SYS_ppoll)
	{SYS_ppoll, {}},
#endif
#if defined(SYS_ppoll_time64)
	{SYS_ppoll_time64, {}},
#endif
	{SYS_brk, {}},
#if SECCOMPMMAPARGS
	{SECCOMPMMAP, {lacks(2, PROT_EXEC)}},
#else
	/* s390x's mmap takes its arguments in memory, out of reach. */
	{SECCOMPMMAP, {}},
#endif
	{SYS_munmap, {}},
	{SYS_mremap, {}},
	{SYS_mprotect, {lacks(2, PROT_EXEC)}},
	{SYS_madvise, {}},
#if defined(SYS_fstat64)
	{SYS_fstat64, {within(0, 0, 2)}},
#endif
	{SYS_fstat, {within(0, 0, 2)}},
	/* isatty */
	{SYS_ioctl, {within(0, 0, 2), equals(1, SECCOMPTCGETS)}},
	{SECCOMPSEEK, {within(0, 0, 2)}},
	{SYS_close, {within(0, 0, 2)}},
#if defined(SYS_getrandom)
	{SYS_getrandom, {}},
#endif
	/*
	 * lcms2 dates every profile it makes, the sRGB that -c converts into
	 * among them. The clock is read through the vDSO where there is one,
	 * but qemu-user has none, and a kernel whose clock source the vDSO
	 * cannot read falls back to the call. Reading the clock reaches
	 * nothing outside the process.
	 */
	{SYS_clock_gettime, {}},
#if defined(SYS_clock_gettime64)
	{SYS_clock_gettime64, {}},
#endif
	/* powerpc's libc asks for the time by a call of its own. */
#if defined(SYS_time)
	{SYS_time, {}},
#endif
#if defined(SYS_gettimeofday)
	{SYS_gettimeofday, {}},
#endif
	{SYS_exit_group, {}},
	/*
	 * abort, so that a failed assertion or a corrupted heap still ends
	 * the process by SIGABRT: it unblocks the signal, sends it to the
	 * thread by its ids, and where the signal was ignored restores the
	 * default action and sends it again. The mask concerns only the
	 * process itself; the signal goes to nobody else, and no other signal
	 * can be sent. rt_sigreturn stays refused: the programs install no
	 * handler that could return.
	 */
	{SYS_rt_sigprocmask, {}},
	{SYS_gettid, {}},
	{SYS_getpid, {}},
	{SYS_tgkill, {runtime(0, &ownpid), equals(2, SIGABRT)}},
	{SYS_rt_sigaction, {equals(0, SIGABRT)}},
	/* libc's report of a corrupted heap, just before it aborts. */
	{SYS_writev, {equals(0, 2)}},
};

#define NALLOWANCES	(sizeof allowances / sizeof allowances[0])

/* A refusal looks like a call the kernel lacks: libc falls back if it can. */
#define REFUSE	(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA))
#define ALLOW	SECCOMP_RET_ALLOW

/* Where the low half of an argument lies. */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define ARGUMENT(i)	(offsetof(struct seccomp_data, args) + (i) * 8 + 4)
#else
#define ARGUMENT(i)	(offsetof(struct seccomp_data, args) + (i) * 8)
#endif

/* At most four steps a check, then the two returns, after the number. */
#define MAXSTEPS	(1 + MAXCHECKS * 4 + 2)

struct filter {
	struct sock_filter code[6 + NALLOWANCES * MAXSTEPS];
	unsigned short length;
};

/* Jump offsets that mean the allowance's refusal, resolved at its end. */
#define TOREFUSE	0xff

static void
put(struct filter *f, uint16_t code, uint32_t k, uint8_t jt = 0,
    uint8_t jf = 0)
{
	f->code[f->length++] = {code, jt, jf, k};
}

/* Whether a check can ever hold; one on a missing value never does. */
static bool
possible(const argcheck *c)
{
	return c->test != RUNTIME || *c->also >= 0;
}

/* The steps of one check: falls through when it holds. */
static void
putcheck(struct filter *f, const argcheck *c)
{
	if (c->test == NOTEST)
		return;
	put(f, BPF_LD | BPF_W | BPF_ABS, ARGUMENT(c->arg));
	switch (c->test) {
	case NOTEST:
		break;
	case WITHIN:
		if (c->first == c->last && (c->also == nullptr ||
		    *c->also < 0)) {
			put(f, BPF_JMP | BPF_JEQ | BPF_K, c->first, 0, TOREFUSE);
			break;
		}
		/*
		 * Less the first, values below it wrap round to huge ones:
		 * one unsigned comparison checks the whole range.
		 */
		if (c->first != 0)
			put(f, BPF_ALU | BPF_SUB | BPF_K, c->first);
		if (c->also == nullptr || *c->also < 0) {
			put(f, BPF_JMP | BPF_JGE | BPF_K,
			    c->last - c->first + 1, TOREFUSE, 0);
			break;
		}
		put(f, BPF_JMP | BPF_JGE | BPF_K, c->last - c->first + 1, 0, 1);
		put(f, BPF_JMP | BPF_JEQ | BPF_K,
		    (uint32_t)*c->also - c->first, 0, TOREFUSE);
		break;
	case RUNTIME:
		put(f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)*c->also, 0,
		    TOREFUSE);
		break;
	case LACKS:
		put(f, BPF_JMP | BPF_JSET | BPF_K, c->first, TOREFUSE, 0);
		break;
	}
}

/*
 * The steps after the number matched: the checks, each of which jumps to
 * the refusal when it fails, then the allowance, then the refusal.
 */
static void
putallowance(struct filter *f, const struct allowance *a)
{
	unsigned short i;

	for (const argcheck &c : a->checks)
		putcheck(f, &c);
	put(f, BPF_RET | BPF_K, ALLOW);
	/* Without a check nothing could reach a refusal. */
	if (f->length == 1)
		return;
	put(f, BPF_RET | BPF_K, REFUSE);
	for (i = 0; i < f->length; i++) {
		struct sock_filter *s = &f->code[i];
		uint8_t torefuse = (uint8_t)(f->length - 1 - i - 1);

		if (BPF_CLASS(s->code) != BPF_JMP)
			continue;
		if (s->jt == TOREFUSE)
			s->jt = torefuse;
		if (s->jf == TOREFUSE)
			s->jf = torefuse;
	}
}

static void
build(struct filter *f)
{
	struct filter steps;
	size_t i;

	f->length = 0;
	/* A call of another architecture's numbering means something else. */
	put(f, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
	put(f, BPF_JMP | BPF_JEQ | BPF_K, SECCOMPARCH, 1, 0);
	put(f, BPF_RET | BPF_K, REFUSE);
	put(f, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
#if defined(__x86_64__)
	/* x32 calls carry the same architecture, told apart by this bit. */
	put(f, BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1);
	put(f, BPF_RET | BPF_K, REFUSE);
#endif
	for (i = 0; i < NALLOWANCES; i++) {
		const struct allowance *a = &allowances[i];
		bool left = false;

		for (const argcheck &c : a->checks)
			left = left || !possible(&c);
		if (left)
			continue;
		steps.length = 0;
		putallowance(&steps, a);
		put(f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)a->nr, 0,
		    (uint8_t)steps.length);
		for (unsigned short j = 0; j < steps.length; j++)
			f->code[f->length++] = steps.code[j];
	}
	put(f, BPF_RET | BPF_K, REFUSE);
}
#endif

/*
 * A sanitizer's runtime opens files, starts a symboliser, and looks for
 * leaks at exit from a thread that stops the process with ptrace: confined,
 * it fails its own checks and its crash handler spins for ever. Every
 * sanitizer's runtime defines this function, under g++ and clang++ alike,
 * whereas macros name only some sanitizers under some compilers.
 */
extern "C" void __sanitizer_set_report_path(const char *)
    __attribute__((weak));

void
confine(void)
{
	if (__sanitizer_set_report_path != nullptr)
		return;
#if defined(CONFINEVALGRIND)
	/* valgrind makes calls of its own in the program's name. */
	if (RUNNING_ON_VALGRIND)
		return;
#endif
#if defined(SECCOMPARCH)
	struct filter f;
	struct sock_fprog program;

	/*
	 * stdio sets up standard output's buffer at its first write, by the
	 * newfstatat that is refused from here on: have it done now, as it
	 * would be then, by lines on a terminal.
	 */
	setvbuf(stdout, nullptr, _IOFBF, 0);
	if (isatty(1))
		setvbuf(stdout, nullptr, _IOLBF, 0);
	ownpid = getpid();
	build(&f);
	program.len = f.length;
	program.filter = f.code;
	/* No privilege is needed once the process can gain none. */
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == -1 ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == -1) {
		/* A kernel without seccomp: run as before. */
		if (errno == EINVAL)
			return;
		fail("seccomp:");
	}
#elif defined(CONFINEPLEDGE)
	if (pledge("stdio", nullptr) == -1)
		fail("pledge:");
#elif defined(CONFINECAPSICUM)
	/* A kernel without Capsicum: run as before. */
	if (cap_enter() == -1 && errno != ENOSYS)
		fail("cap_enter:");
#endif
}
