#ifndef COMMON_SECCOMPARCH_H_
#define COMMON_SECCOMPARCH_H_

/*
 * What a seccomp filter must know of each architecture: the value that the
 * kernel puts in seccomp_data.arch for its calls, and which of the calls
 * that do the same job the C library makes there. The numbers themselves
 * come from the target's own <sys/syscall.h>. An architecture missing here
 * gets no filter: CMake says so, and the programs run unconfined rather
 * than guess (x32 and MIPS n32 included, which share a value with their
 * 64-bit neighbour but number their calls apart).
 *
 * SECCOMPARCH	the audit value
 * SECCOMPMMAP	the call that maps memory: mmap2 wherever the kernel has
 *		it (32 bits), else mmap
 * SECCOMPMMAPARGS 1 where that call takes its arguments in registers, 0
 *		where it takes a pointer to them (s390x's old mmap), which
 *		the filter cannot follow: its protection goes unchecked
 * SECCOMPSEEK	lseek with 64-bit offsets: _llseek wherever the kernel
 *		has it (32 bits, and POWER), else lseek
 * SECCOMPTCGETS the ioctl request behind isatty: TCGETS from the kernel's
 *		header (0x5401, 0x540d on MIPS), but on POWER the number
 *		that glibc passes, which its own headers do not give
 *
 * Receiving is left out: i386 and s390x have glibc go through socketcall,
 * whose arguments lie in memory, so the stream layer makes recvfrom itself
 * wherever the system has it, and the filter checks that. So is fstat:
 * glibc makes it a call that takes a path (newfstatat on 64 bits,
 * fstatat64 on 32, and first statx on 32 bits and MIPS n64), and the
 * filter refuses those everywhere.
 */

#if defined(__linux__)
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <linux/audit.h>

#if defined(__x86_64__) && !defined(__ILP32__)
#define SECCOMPARCH	AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define SECCOMPARCH	AUDIT_ARCH_I386
#elif defined(__aarch64__) && defined(__AARCH64EL__) && !defined(__ILP32__)
#define SECCOMPARCH	AUDIT_ARCH_AARCH64
#elif defined(__arm__) && defined(__ARM_EABI__) && defined(__ARMEL__)
/* armel and armhf alike: they differ in floating point, not in calls. */
#define SECCOMPARCH	AUDIT_ARCH_ARM
#elif defined(__mips__) && defined(__MIPSEL__) && defined(_MIPS_SIM) && \
    _MIPS_SIM == _ABI64
#define SECCOMPARCH	AUDIT_ARCH_MIPSEL64
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define SECCOMPARCH	AUDIT_ARCH_PPC64LE
/*
 * _IOR('t', 19, the kernel's 44-byte termios), as glibc's tcgetattr passes
 * it; TCGETS under glibc's headers takes the size of its own, larger one.
 */
#define SECCOMPTCGETS	0x402c7413
#elif defined(__s390x__)
#define SECCOMPARCH	AUDIT_ARCH_S390X
#define SECCOMPMMAPARGS	0
#elif defined(__riscv) && __riscv_xlen == 64
#define SECCOMPARCH	AUDIT_ARCH_RISCV64
#endif

#if defined(SECCOMPARCH)
/* glibc's own choices, by which calls the kernel's headers offer. */
#if defined(SYS_mmap2)
#define SECCOMPMMAP	SYS_mmap2
#else
#define SECCOMPMMAP	SYS_mmap
#endif
#if defined(SYS__llseek)
#define SECCOMPSEEK	SYS__llseek
#else
#define SECCOMPSEEK	SYS_lseek
#endif
#if !defined(SECCOMPMMAPARGS)
#define SECCOMPMMAPARGS	1
#endif
#if !defined(SECCOMPTCGETS)
#define SECCOMPTCGETS	TCGETS
#endif
#endif
#endif

#endif
