#include <errno.h>
#include <fcntl.h>
#include <linux/net.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/common.h"
#if defined(CONFINESECCOMP)
#include <linux/filter.h>
#include <linux/seccomp.h>

#include "common/seccomparch.h"
#endif
#include "tests/jpegutil.h"
#include "tests/pngutil.h"
#include "tests/testutil.h"

/*
 * Whatever the build, the architecture or the kernel leaves out, no test
 * may claim it. A sanitizer's runtime cannot work confined, so there the
 * programs, and this process, leave confinement out.
 */
#if defined(CONFINESECCOMP) && defined(SANITIZERBUILD)
#define SKIPUNCONFINED()						\
	GTEST_SKIP() << "a sanitizer build runs unconfined"
#elif defined(CONFINESECCOMP)
/*
 * 0 where this process could confine itself, else the error: a kernel
 * without seccomp filters refuses them with EINVAL, and so does qemu-user,
 * which cannot pass them on. Tried in a child, which keeps the filter.
 */
static int
filtererror(void)
{
	struct sock_filter allow[] = {
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
	};
	struct sock_fprog program = {1, allow};
	pid_t pid;
	int status;

	fflush(nullptr);
	pid = fork();
	check(pid >= 0, "fork");
	if (pid == 0)
		_exit(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == -1 ||
		    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) ==
		    -1 ? errno : 0);
	check(waitpid(pid, &status, 0) == pid, "waitpid");
	check(WIFEXITED(status), "the filter's trial");
	return WEXITSTATUS(status);
}
#define SKIPUNCONFINED() do {						\
	if (int error = filtererror(); error != 0)			\
		GTEST_SKIP() << "no seccomp filter can be set here ("	\
		    << strerror(error) << "): the kernel lacks them, or "	\
		    "qemu-user runs the tests";				\
} while (0)
#elif defined(CONFINENOARCH)
#define SKIPUNCONFINED()						\
	GTEST_SKIP() << "built without a seccomp filter: "		\
	    "common/seccomparch.h does not know this architecture"
#else
#define SKIPUNCONFINED()						\
	GTEST_SKIP() << "built without seccomp confinement (KELVORIN_CONFINE)"
#endif

/*
 * s390x's mmap takes its arguments in memory, where the filter cannot
 * check the protection.
 */
#if defined(CONFINESECCOMP) && !SECCOMPMMAPARGS
#define MMAPEXEC	0
#else
#define MMAPEXEC	ENOSYS
#endif

/*
 * The confined child in the in-process tests: descriptor 0 holds INPUT, 1
 * and 2 go back to the test, 3 and 4 are the two ends of a pipe that holds
 * data, so that refusing them cannot be mistaken for a bad descriptor.
 */
#define INPUT	"input"
#define OTHERIN		3
#define OTHEROUT	4

/* Well past the size from which malloc maps its blocks of their own. */
static const size_t large = (size_t)16 << 20;

static void *
anonymous(int protection)
{
	return mmap(nullptr, large, protection, MAP_PRIVATE | MAP_ANONYMOUS,
	    -1, 0);
}

/*
 * Receives as the stream layer does: through recvfrom itself, since glibc
 * goes through socketcall on i386 and s390x, which the filter refuses.
 */
static ssize_t
receive(int fd, void *buffer, size_t length, int flags)
{
	return syscall(SYS_recvfrom, fd, buffer, length, flags, nullptr,
	    nullptr);
}

/* 0 for success, else -1 with errno set, or left at 0 for EIO. */
static int
result(bool succeeded)
{
	return succeeded ? 0 : -1;
}

struct probe {
	const char *name;
	int	 error;		/* what it must fail with; 0: it must work */
	int	 (*attempt)(void);
};

static const probe probes[] = {
	{"read 0", 0, [] {
		char buffer[sizeof INPUT - 1];
		return result(read(0, buffer, sizeof buffer) ==
		    sizeof buffer && memcmp(buffer, INPUT, sizeof buffer) == 0);
	}},
	{"write 1", 0, [] { return result(write(1, "to stdout\n", 10) == 10); }},
	{"write 2", 0, [] { return result(write(2, "to stderr\n", 10) == 10); }},
	{"small allocations", 0, [] {
		void *blocks[200];
		for (void *&block : blocks)
			if ((block = malloc(48)) == nullptr)
				return -1;
		for (void *block : blocks)
			free(block);
		return 0;
	}},
	{"large allocation", 0, [] {
		char *p = (char *)malloc(large), *q;
		if (p == nullptr)
			return -1;
		memset(p, 1, large);
		if ((q = (char *)realloc(p, 2 * large)) == nullptr)
			return -1;
		memset(q + large, 2, large);
		free(q);
		return 0;
	}},
	/* malloc falls back on brk; these show the calls themselves. */
	{"mmap and munmap", 0, [] {
		char *p = (char *)anonymous(PROT_READ | PROT_WRITE);
		if (p == MAP_FAILED)
			return -1;
		p[large - 1] = 1;
		return munmap(p, large);
	}},
	{"mremap", 0, [] {
		void *p = anonymous(PROT_READ | PROT_WRITE);
		return result(p != MAP_FAILED && mremap(p, large, 2 * large,
		    MREMAP_MAYMOVE) != MAP_FAILED);
	}},
	{"mprotect", 0, [] {
		void *p = anonymous(PROT_READ | PROT_WRITE);
		return result(p != MAP_FAILED &&
		    mprotect(p, large, PROT_READ) == 0);
	}},
	{"madvise", 0, [] {
		void *p = anonymous(PROT_READ | PROT_WRITE);
		return result(p != MAP_FAILED &&
		    madvise(p, large, MADV_DONTNEED) == 0);
	}},
	{"getrandom", 0, [] {
		char buffer[8];
		return result(getrandom(buffer, sizeof buffer,
		    GRND_NONBLOCK) == sizeof buffer);
	}},
	/* The call itself, as where no vDSO answers it. */
	{"clock_gettime", 0, [] {
		struct timespec t;
		return (int)syscall(SYS_clock_gettime, CLOCK_REALTIME, &t);
	}},
	/* The call itself: libc's fstat may go by newfstatat. */
	{"fstat 0", 0, [] {
		alignas(8) unsigned char st[512];
		return (int)syscall(SYS_fstat, 0, st);
	}},
	/* Let through, and then the kernel's own answers for a pipe. */
	{"tcgetattr 0", ENOTTY, [] {
		struct termios t;
		return tcgetattr(0, &t);
	}},
	{"lseek 0", ESPIPE, [] { return result(lseek(0, 0, SEEK_CUR) != -1); }},

	{"mmap executable", MMAPEXEC, [] {
		return result(anonymous(PROT_READ | PROT_EXEC) != MAP_FAILED);
	}},
	{"mprotect executable", ENOSYS, [] {
		void *p = anonymous(PROT_READ | PROT_WRITE);
		return result(p != MAP_FAILED &&
		    mprotect(p, large, PROT_READ | PROT_EXEC) == 0);
	}},
	{"open", ENOSYS, [] {
		return result(open("/dev/null", O_RDONLY) != -1);
	}},
#if defined(SYS_open)
	{"the old open call", ENOSYS, [] {
		return result(syscall(SYS_open, "/dev/null", O_RDONLY) != -1);
	}},
#endif
	{"fstatat a path", ENOSYS, [] {
		struct stat st;
		return fstatat(AT_FDCWD, "/", &st, 0);
	}},
	/* With a path, descriptor and flags make no difference. */
	{"fstatat 0 a path", ENOSYS, [] {
		struct stat st;
		return fstatat(0, "/etc/passwd", &st, AT_EMPTY_PATH);
	}},
	{"fstatat 0 no path", ENOSYS, [] {
		struct stat st;
		return fstatat(0, "", &st, AT_EMPTY_PATH);
	}},
	{"socket", ENOSYS, [] {
		return result(socket(AF_UNIX, SOCK_STREAM, 0) != -1);
	}},
	{"execve", ENOSYS, [] {
		char *const argv[] = {(char *)"true", nullptr};
		return execve("/bin/true", argv, environ);
	}},
	{"fork", ENOSYS, [] {
		pid_t pid = fork();
		if (pid == 0)
			_exit(0);
		return result(pid != -1);
	}},
	{"kill", ENOSYS, [] { return kill(1, 0); }},
	{"read another", ENOSYS, [] {
		char c;
		return result(read(OTHERIN, &c, 1) != -1);
	}},
	{"read 1", ENOSYS, [] {
		char c;
		return result(read(1, &c, 1) != -1);
	}},
	{"write another", ENOSYS, [] {
		return result(write(OTHEROUT, "x", 1) != -1);
	}},
	{"write 0", ENOSYS, [] { return result(write(0, "x", 1) != -1); }},
	/* libc reports a corrupted heap by writev to 2, and nothing else. */
	{"writev 1", ENOSYS, [] {
		struct iovec piece = {(void *)"x", 1};
		return result(writev(1, &piece, 1) != -1);
	}},
	{"fstat another", ENOSYS, [] {
		alignas(8) unsigned char st[512];
		return (int)syscall(SYS_fstat, OTHERIN, st);
	}},
	{"tcgetattr another", ENOSYS, [] {
		struct termios t;
		return tcgetattr(OTHERIN, &t);
	}},
	{"ioctl FIONREAD 0", ENOSYS, [] {
		int n;
		return ioctl(0, FIONREAD, &n);
	}},
	{"lseek another", ENOSYS, [] {
		return result(lseek(OTHERIN, 0, SEEK_CUR) != -1);
	}},
	{"close another", ENOSYS, [] { return close(OTHERIN); }},
	/* Only what openin prepared: here nothing. */
	{"tee 0", ENOSYS, [] {
		return result(tee(0, OTHEROUT, 1, 0) != -1);
	}},
	{"recv 0 peeking", ENOSYS, [] {
		char c;
		return result(receive(0, &c, 1, MSG_PEEK) != -1);
	}},
#if defined(SYS_socketcall)
	/* How libc receives on i386 and s390x: its arguments are out of sight. */
	{"socketcall", ENOSYS, [] {
		char c;
		long args[] = {0, (long)&c, 1, MSG_PEEK};
		return result(syscall(SYS_socketcall, SYS_RECV, args) != -1);
	}},
#endif
};

struct childresult {
	std::string out;
	std::string err;
	int status;	/* as waitpid gives it */
};

static void
writestring(int fd, const std::string &s)
{
	check(write(fd, s.data(), s.size()) == (ssize_t)s.size(), "write");
}

static std::string
drain(int fd)
{
	std::string s;
	char buffer[4096];
	ssize_t n;

	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		s.append(buffer, n);
	close(fd);
	return s;
}

/*
 * Runs body in a forked child confined as the programs are; with input,
 * after openin, as the importers are, on standard input of that kind.
 * before runs ahead of confinement, for what a process inherits.
 */
static childresult
runconfined(const std::function<void(void)> &body, inmode input = INFILE,
    const std::function<void(void)> &before = nullptr)
{
	int in[2], out[2], err[2], other[2];
	childresult result;
	pid_t pid;

	check((input == INSOCKET ? socketpair(AF_UNIX, SOCK_STREAM, 0, in) :
	    pipe(in)) == 0 && pipe(out) == 0 && pipe(err) == 0 &&
	    pipe(other) == 0, "pipe");
	writestring(in[1], INPUT);
	writestring(other[1], "other");
	close(in[1]);
	fflush(nullptr);

	pid = fork();
	check(pid >= 0, "fork");
	if (pid == 0) {
		/* Above 4, so that the moves below overwrite nothing. */
		int fds[] = {in[0], out[1], err[1], other[0], other[1]};
		for (int i = 0; i < 5; i++) {
			fds[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
			if (fds[i] == -1)
				_exit(125);
		}
		for (int i = 0; i < 5; i++)
			if (dup2(fds[i], i) != i)
				_exit(125);
		if (input != INFILE)
			openin();
		if (before)
			before();
		confine();
		body();
		exit(7);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	close(other[0]);
	close(other[1]);
	/* The child writes far less than a pipe holds. */
	check(waitpid(pid, &result.status, 0) == pid, "waitpid");
	result.out = drain(out[0]);
	result.err = drain(err[0]);
	return result;
}

static std::string
probeline(const char *name, int error)
{
	return std::string(name) + ": " + (error == 0 ? "works" :
	    strerror(error)) + "\n";
}

/* In the confined child: each probe's line on stdout, in order. */
static void
runprobes(const probe *list, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		int error;
		errno = 0;
		error = list[i].attempt() == 0 ? 0 : errno != 0 ? errno : EIO;
		std::string line = probeline(list[i].name, error);
		if (write(1, line.data(), line.size()) == -1)
			_exit(126);
	}
}

TEST(confine, LeavesOnlyTheStandardStreamsAndMemory)
{
	SKIPUNCONFINED();

	std::string expected;
	for (const probe &p : probes) {
		if (strcmp(p.name, "write 1") == 0)
			expected += "to stdout\n";
		expected += probeline(p.name, p.error);
	}

	childresult r = runconfined([] {
		runprobes(probes, sizeof probes / sizeof probes[0]);
	});
	EXPECT_EQ(r.out, expected);
	EXPECT_EQ(r.err, "to stderr\n");
	/* exit gets through: not a signal, and its own status. */
	EXPECT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(WEXITSTATUS(r.status), 7);
}

TEST(confine, RefusedCallEndsInTheOrdinaryDiagnostic)
{
	SKIPUNCONFINED();

	childresult r = runconfined([] {
		programname = "kv2pam";
		if (open("/dev/null", O_RDONLY) == -1)
			fail("open:");
	});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "kv2pam: open: " + std::string(strerror(ENOSYS)) +
	    "\n");
	EXPECT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(WEXITSTATUS(r.status), 1);
}

/* The test process: the confined child's parent. */
static pid_t parent;

/*
 * abort's signal to itself gets through, and nothing else: no signal to
 * another process, no other signal to itself. Those that would end the
 * child by their default action show by its living on that they were
 * refused.
 */
static const probe signalprobes[] = {
	{"getpid and gettid", 0, [] {
		return result(getpid() > 0 && getpid() == gettid());
	}},
	{"block SIGABRT", 0, [] {
		sigset_t abrt;
		sigemptyset(&abrt);
		sigaddset(&abrt, SIGABRT);
		return sigprocmask(SIG_BLOCK, &abrt, nullptr);
	}},
	/* Blocked, it stays pending until exit. */
	{"tgkill itself with SIGABRT", 0, [] {
		return tgkill(getpid(), gettid(), SIGABRT);
	}},
	{"sigaction SIGABRT", 0, [] {
		struct sigaction action {};
		action.sa_handler = SIG_DFL;
		return sigaction(SIGABRT, &action, nullptr);
	}},
	{"sigaction SIGUSR1", ENOSYS, [] {
		struct sigaction action {};
		action.sa_handler = SIG_IGN;
		return sigaction(SIGUSR1, &action, nullptr);
	}},
	{"kill the parent with SIGABRT", ENOSYS, [] {
		return kill(parent, SIGABRT);
	}},
	{"tgkill the parent with SIGABRT", ENOSYS, [] {
		return tgkill(parent, parent, SIGABRT);
	}},
	{"kill itself with SIGABRT", ENOSYS, [] {
		return kill(getpid(), SIGABRT);
	}},
	{"tkill itself with SIGABRT", ENOSYS, [] {
		return (int)syscall(SYS_tkill, gettid(), SIGABRT);
	}},
	{"kill itself with SIGTERM", ENOSYS, [] {
		return kill(getpid(), SIGTERM);
	}},
	{"tgkill itself with SIGTERM", ENOSYS, [] {
		return tgkill(getpid(), gettid(), SIGTERM);
	}},
	{"tgkill itself with SIGUSR1", ENOSYS, [] {
		return tgkill(getpid(), gettid(), SIGUSR1);
	}},
};

TEST(confine, SignalsOnlyItselfAndOnlyToAbort)
{
	SKIPUNCONFINED();

	std::string expected;
	for (const probe &p : signalprobes)
		expected += probeline(p.name, p.error);

	parent = getpid();
	childresult r = runconfined([] {
		runprobes(signalprobes,
		    sizeof signalprobes / sizeof signalprobes[0]);
	});
	EXPECT_EQ(r.out, expected);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(WEXITSTATUS(r.status), 7);
}

/* No core file left behind by a test. */
static void
nocore(void)
{
	const struct rlimit none = {0, 0};

	check(setrlimit(RLIMIT_CORE, &none) == 0, "setrlimit");
}

/*
 * A confined process that aborts ends by SIGABRT, as it would unconfined,
 * however it inherited the signal: abort unblocks it, and where it was
 * ignored restores the default action and sends it again.
 */
TEST(confine, AbortEndsBySIGABRT)
{
	SKIPUNCONFINED();
	static const struct {
		const char *name;
		void (*inherit)(void);
	} cases[] = {
		{"default action", [] {}},
		{"ignored", [] { signal(SIGABRT, SIG_IGN); }},
		{"blocked", [] {
			sigset_t abrt;
			sigemptyset(&abrt);
			sigaddset(&abrt, SIGABRT);
			sigprocmask(SIG_BLOCK, &abrt, nullptr);
		}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		childresult r = runconfined([] { abort(); }, INFILE, [&] {
			nocore();
			c.inherit();
		});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(WIFSIGNALED(r.status));
		EXPECT_EQ(WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0,
		    SIGABRT);
	}
}

static void
freetwice(void)
{
	char *volatile block = (char *)malloc(48);

	free(block);
	free(block);
}

/*
 * A call past the end of its buffer, as a fortified build has the compiler
 * write memset where it knows the buffer's size and not the length: libc
 * checks the length and, past the size, reports and aborts.
 */
static void
overflow(void)
{
	char buffer[8];
	volatile size_t length = sizeof buffer + 1;

	__builtin___memset_chk(buffer, 0, length,
	    __builtin_object_size(buffer, 1));
	check(buffer[0] == 0, "memset");
}

/*
 * libc's report of a corrupted heap, or of a fortified call's overflow,
 * gets out before its abort.
 */
TEST(confine, FailedLibcChecksEndAsUnconfined)
{
	SKIPUNCONFINED();
	static const struct {
		const char *name;
		void (*fault)(void);
	} cases[] = {
		{"a block freed twice", freetwice},
		{"a fortified memset past its buffer", overflow},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		/* Before confinement, the child ends as an unconfined one does. */
		childresult unconfined = runconfined([] {}, INFILE, [&] {
			nocore();
			c.fault();
		});
		childresult confined = runconfined(c.fault, INFILE, nocore);
		EXPECT_NE(unconfined.err, "");
		EXPECT_EQ(confined.err, unconfined.err);
		EXPECT_TRUE(WIFSIGNALED(confined.status));
		EXPECT_EQ(WIFSIGNALED(confined.status) ?
		    WTERMSIG(confined.status) : 0, SIGABRT);
	}
}

#if defined(__x86_64__)
/* A 32-bit call through int 0x80; its number means what it means there. */
static long
i386call(long nr, long a, long b)
{
	long result;

	__asm__ volatile("int $0x80" : "=a"(result) : "0"(nr), "b"(a),
	    "c"(b) : "r8", "r9", "r10", "r11", "cc", "memory");
	return result;
}

TEST(confine, RefusesCallsOfAnotherArchitecture)
{
	SKIPUNCONFINED();

	/* Kernels may be built or started without 32-bit calls. */
	pid_t pid = fork();
	int status;
	check(pid >= 0, "fork");
	if (pid == 0)
		_exit(i386call(20, 0, 0) == getpid() ? 0 : 1);	/* getpid */
	check(waitpid(pid, &status, 0) == pid, "waitpid");
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		GTEST_SKIP() << "no 32-bit calls on this kernel";

	/*
	 * The 32-bit exit is number 1, write's number here: unless the
	 * architecture is checked, exit(1) would pass as a write to 1.
	 */
	childresult r = runconfined([] {
		long result = i386call(1, 1, 0);
		std::string line = "exit: " + std::to_string(result) + "\n";
		if (write(1, line.data(), line.size()) == -1)
			_exit(126);
	});
	EXPECT_EQ(r.out, "exit: " + std::to_string(-ENOSYS) + "\n");
	EXPECT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(WEXITSTATUS(r.status), 7);
}
#endif

/* One program's run and the exact bytes it must write. */
struct confinedrun {
	const char *name;
	const char *path;
	std::vector<std::string> args;
	std::string input;
	std::string out;
};

/*
 * Blocked in a read of descriptor 0, as /proc shows it: the importers look
 * at a pipe with tee before they read it.
 */
static bool
waitsforinput(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
	long nr = -1;
	std::string fd;

	file >> nr >> fd;
	return (nr == SYS_read || nr == SYS_tee) && fd == "0x0";
}

static std::string
statusfield(pid_t pid, const std::string &field)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/status");
	std::string line;

	while (std::getline(file, line))
		if (line.rfind(field + ":", 0) == 0)
			return line;
	return "";
}

/* Ended, and not reaped yet: /proc shows a zombie. */
static bool
hasended(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	size_t name;

	std::getline(file, line);
	name = line.rfind(')');
	return name == std::string::npos || line.compare(name, 3, ") Z") == 0;
}

/*
 * Starts the program with its input on a pipe that stays empty until it
 * waits in a read; returns the Seccomp lines of its status from then, and
 * the outcome of the run once the pipe has had the input.
 */
static std::string
runafterwaiting(const confinedrun &c, runresult *result)
{
	std::string seccomp;

	*result = runwatched({c.path, c.args, OUTPIPE}, c.input,
	    [&](pid_t pid) {
		/* ctest's time limit ends a program that never gets there. */
		while (!waitsforinput(pid) && !hasended(pid))
			usleep(1000);
		seccomp = statusfield(pid, "Seccomp") + "\n" +
		    statusfield(pid, "Seccomp_filters");
	});
	return seccomp;
}

/*
 * What a child of this process shows once it has confined itself: one
 * filter more than this process has, which may run under one already. In a
 * sanitizer build it stays as this process is.
 */
static std::string
childstatus(void)
{
	std::string filters = statusfield(getpid(), "Seccomp_filters");

#if defined(SANITIZERBUILD)
	return statusfield(getpid(), "Seccomp") + "\n" + filters;
#else
	size_t tab = filters.find('\t');

	if (tab == std::string::npos)
		return "Seccomp:\t2\n";
	return "Seccomp:\t2\nSeccomp_filters:\t" +
	    std::to_string(std::stoi(filters.substr(tab + 1)) + 1);
#endif
}

static std::string
pamof(const std::string &image, uint32_t width, uint32_t height)
{
	return pamheader(width, height) + image.substr(16);
}

/* The PNG that libpng writes of a kelvorin image, 16-bit RGBA. */
static std::string
pngof(const std::string &image, uint32_t width, uint32_t height)
{
	pngpicture p{};

	p.width = width;
	p.height = height;
	p.colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
	p.depth = 16;
	for (size_t i = 16; i < image.size(); i += 2)
		p.samples.push_back((uint16_t)((unsigned char)image[i] << 8 |
		    (unsigned char)image[i + 1]));
	return writepng(p);
}

/* An 8-bit RGBA PNG and the kelvorin image it stands for. */
static pixel
eightbit(uint32_t x, uint32_t y)
{
	pixel p = patternpixel(x, y);

	for (uint16_t &sample : p)
		sample = (uint16_t)((sample >> 8) * 257);
	return p;
}

static std::string
eightbitpng(uint32_t width, uint32_t height)
{
	pngpicture p{};

	p.width = width;
	p.height = height;
	p.colourtype = PNG_COLOR_TYPE_RGB_ALPHA;
	p.depth = 8;
	for (uint32_t y = 0; y < height; y++)
		for (uint32_t x = 0; x < width; x++)
			for (uint16_t sample : eightbit(x, y))
				p.samples.push_back(sample >> 8);
	return writepng(p);
}

/* What jpg2kv makes of a datastream: the library's RGB, widened. */
static std::string
widenedjpeg(const std::string &jpeg)
{
	jpegdecoded d = jpegdecode(jpeg);

	return kvimage(d.width, d.height, [&](uint32_t x, uint32_t y) {
		const char *rgb = &d.rgb[((size_t)y * d.width + x) * 3];
		return pixel{(uint16_t)((unsigned char)rgb[0] * 257),
		    (uint16_t)((unsigned char)rgb[1] * 257),
		    (uint16_t)((unsigned char)rgb[2] * 257), 65535};
	});
}

/*
 * In a sanitizer build the same runs show that every program found the
 * runtime and left confinement out.
 */
TEST(confine, EveryProgramWaitsForInputConfined)
{
#if !defined(SANITIZERBUILD)
	SKIPUNCONFINED();
#endif
	const std::string seccomp = childstatus();

	const uint32_t width = 19, height = 11;
	const uint16_t black[3] = {0, 0, 0}, orange[3] = {65535, 32896, 0};
	const std::string image = kvimage(width, height, patternpixel);
	const std::string rgb = compositedrows(width, height, patternpixel,
	    orange);
	/* kv2jpg's parameters are jpeg_set_defaults' for RGB input. */
	const jpegsettings jpeg = {width, height, JCS_YCbCr, 90, 2, 2, false};
	const std::string datastream = jpegimage(jpeg, patternsample);

	const confinedrun runs[] = {
		{"kv2pam", KV2PAM, {"kv2pam"}, image,
		    pamof(image, width, height)},
		{"kv2ppm", KV2PPM, {"kv2ppm", "-b", "000"}, image,
		    "P6\n19 11\n255\n" + compositedrows(width, height,
		    patternpixel, black)},
		{"kv2png", KV2PNG, {"kv2png"}, image,
		    pngof(image, width, height)},
		{"png2kv", PNG2KV, {"png2kv"}, eightbitpng(width, height),
		    kvimage(width, height, eightbit)},
		{"kv2jpg", KV2JPG, {"kv2jpg", "-q", "90", "-b", "ff8000"}, image,
		    jpegimage(jpeg, [&](uint32_t x, uint32_t y, int c) {
			return (uint8_t)rgb[((size_t)y * width + x) * 3 + c];
		    })},
		{"jpg2kv", JPG2KV, {"jpg2kv"}, datastream,
		    widenedjpeg(datastream)},
	};

	for (const confinedrun &c : runs) {
		SCOPED_TRACE(c.name);
		runresult r{};
		EXPECT_EQ(runafterwaiting(c, &r), seccomp);
		EXPECT_EQ(r.signal, 0);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(r.out == c.out) << "the output differs";
	}
}

/*
 * An importer looks ahead on its input: teed into its own pipe and read
 * from there, or peeked at on a socket. Nothing else opens up: no other
 * descriptor, no other pipe, no other way of receiving.
 */
TEST(confine, LetsTheImportersLookAheadAndNoMore)
{
	SKIPUNCONFINED();
	static const struct {
		inmode input;
		std::vector<probe> probes;
	} cases[] = {
		{INPIPE, {
			{"tee 0 into its pipe", 0, [] {
				return result(tee(0, lookpipe[1], 3, 0) == 3);
			}},
			{"read its pipe", 0, [] {
				char buffer[3];
				return result(read(lookpipe[0], buffer, 3) == 3 &&
				    memcmp(buffer, INPUT, 3) == 0);
			}},
			{"tee 0 into another", ENOSYS, [] {
				return result(tee(0, OTHEROUT, 1, 0) != -1);
			}},
			{"tee another into its pipe", ENOSYS, [] {
				return result(tee(OTHERIN, lookpipe[1], 1, 0) !=
				    -1);
			}},
			{"recv 0 peeking", ENOSYS, [] {
				char c;
				return result(receive(0, &c, 1, MSG_PEEK) != -1);
			}},
		}},
		{INSOCKET, {
			{"recv 0 peeking", 0, [] {
				char buffer[3];
				return result(receive(0, buffer, 3, MSG_PEEK) == 3 &&
				    memcmp(buffer, INPUT, 3) == 0);
			}},
			{"recv 0", ENOSYS, [] {
				char c;
				return result(receive(0, &c, 1, 0) != -1);
			}},
			{"recv another peeking", ENOSYS, [] {
				char c;
				return result(receive(OTHERIN, &c, 1, MSG_PEEK) !=
				    -1);
			}},
			{"tee 0", ENOSYS, [] {
				return result(tee(0, OTHEROUT, 1, 0) != -1);
			}},
		}},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.input == INPIPE ? "pipe" : "socket");
		std::string expected;
		for (const probe &p : c.probes)
			expected += probeline(p.name, p.error);
		childresult r = runconfined([&] {
			for (const probe &p : c.probes) {
				int error;
				errno = 0;
				error = p.attempt() == 0 ? 0 : errno != 0 ?
				    errno : EIO;
				std::string line = probeline(p.name, error);
				if (write(1, line.data(), line.size()) == -1)
					_exit(126);
			}
		}, c.input);
		EXPECT_EQ(r.out, expected);
		EXPECT_TRUE(WIFEXITED(r.status));
		EXPECT_EQ(WEXITSTATUS(r.status), 7);
	}
}
