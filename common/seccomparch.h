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
 * SECCOMPMMAP	the call that maps memory: mmap2 where offsets are in
 *		pages, on 32 bits
 * SECCOMPMMAPARGS 1 where that call takes its arguments in registers, 0
 *		where it takes a pointer to them (s390x's old mmap), which
 *		the filter cannot follow: its protection goes unchecked
 * SECCOMPSEEK	lseek with 64-bit offsets: _llseek on 32 bits
 * SECCOMPSTAT	what fstat becomes in glibc 2.33 on: fstatat with an empty
 *		path, newfstatat on 64 bits and fstatat64 on 32
 * SECCOMPSTATX	defined where glibc tries statx before that: where
 *		struct stat holds 32-bit times (32 bits, and MIPS n64)
 * SECCOMPTCGETS the ioctl request behind isatty; the header of each
 *		architecture gives its own (0x5401, 0x540d on MIPS,
 *		0x402c7413 on POWER)
 *
 * Receiving is left out: i386 and s390x have glibc go through socketcall,
 * whose arguments lie in memory, so the stream layer makes recvfrom itself
 * wherever the system has it, and the filter checks that.
 */

#if defined(__linux__)
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <linux/audit.h>

#if defined(__x86_64__) && !defined(__ILP32__)
#define SECCOMPARCH	AUDIT_ARCH_X86_64
#define SECCOMPBITS	64
#elif defined(__i386__)
#define SECCOMPARCH	AUDIT_ARCH_I386
#define SECCOMPBITS	32
#elif defined(__aarch64__) && defined(__AARCH64EL__) && !defined(__ILP32__)
#define SECCOMPARCH	AUDIT_ARCH_AARCH64
#define SECCOMPBITS	64
#elif defined(__arm__) && defined(__ARM_EABI__) && defined(__ARMEL__)
/* armel and armhf alike: they differ in floating point, not in calls. */
#define SECCOMPARCH	AUDIT_ARCH_ARM
#define SECCOMPBITS	32
#elif defined(__mips__) && defined(__MIPSEL__) && defined(_MIPS_SIM) && \
    _MIPS_SIM == _ABI64
#define SECCOMPARCH	AUDIT_ARCH_MIPSEL64
#define SECCOMPBITS	64
#define SECCOMPSTATX	SYS_statx
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define SECCOMPARCH	AUDIT_ARCH_PPC64LE
#define SECCOMPBITS	64
#elif defined(__s390x__)
#define SECCOMPARCH	AUDIT_ARCH_S390X
#define SECCOMPBITS	64
#define SECCOMPMMAPARGS	0
#elif defined(__riscv) && __riscv_xlen == 64
#define SECCOMPARCH	AUDIT_ARCH_RISCV64
#define SECCOMPBITS	64
#endif

#if defined(SECCOMPARCH)
#if SECCOMPBITS == 32
#define SECCOMPMMAP	SYS_mmap2
#define SECCOMPSEEK	SYS__llseek
#define SECCOMPSTAT	SYS_fstatat64
#define SECCOMPSTATX	SYS_statx
#else
#define SECCOMPMMAP	SYS_mmap
#define SECCOMPSEEK	SYS_lseek
#define SECCOMPSTAT	SYS_newfstatat
#endif
#if !defined(SECCOMPMMAPARGS)
#define SECCOMPMMAPARGS	1
#endif
#define SECCOMPTCGETS	TCGETS
#endif
#endif

#endif
