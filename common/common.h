#ifndef COMMON_COMMON_H_
#define COMMON_COMMON_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <err.h>

/*
 * libc may declare these as well (glibc all but strtonum); they come after
 * its headers because glibc marks its reallocarray noexcept and a
 * redeclaration may not precede that. Our definitions take the place of
 * libc's in the whole process.
 */
extern "C" {
void	 warn(const char *, ...) __attribute__((format(printf, 1, 2)));
void	*reallocarray(void *, size_t, size_t);
long long	 strtonum(const char *, long long, long long, const char **);
}

#define KVMAGIC		"kelvorin"
#define KVMAGICLEN	8
#define KVHEADERLEN	16

/*
 * On standard input and output, requests of less than KVDIRECTSIZE bytes
 * are gathered in blocks of KVBLOCKSIZE, larger ones go straight to the
 * descriptor. Both sizes were measured: from about 24 KiB on, a row costs
 * less as a call of its own than copied through a block, and two blocks of
 * 128 KiB stay in the cache where blocks of 1 MiB do not.
 */
#define KVBLOCKSIZE	((size_t)128 << 10)
#define KVDIRECTSIZE	((size_t)24 << 10)

/*
 * The exporters move their rows KVBATCHSIZE bytes at a time, straight
 * between their own buffers and the descriptors. Against batches of one
 * block, this size took 5 % off kv2pam and 3 % off kv2jpg, and made no
 * difference to kv2ppm; 1 MiB gained kv2pam 3 % more and cost kv2ppm up
 * to 2 %. The cost is fixed, whatever the height of the image.
 */
#define KVBATCHSIZE	((size_t)512 << 10)

/* argv[0] as invoked; null only when the argument vector was empty. */
extern const char *programname;

/* The program's own name, defined by each program beside its main. */
extern const char ownname[];

/* programname, or ownname in its place when the argument vector was empty. */
const char	*displayname(void);

/* Never returns: prints the line and exits with status 1. */
[[noreturn]] void fail(const char *, ...) __attribute__((format(printf, 1, 2)));

/* From here on the process can only use its standard streams and memory. */
void	 confine(void);

void	 readheader(uint32_t *, uint32_t *);
/*
 * After readheader: whether standard input can be read again from the
 * first row, as on a file, and the place of that row noted if so.
 */
int	 seekablerows(void);
/* Back to the first row, as readheader left the input. */
void	 rewindrows(void);
void	 writeheader(uint32_t, uint32_t);
void	 xfread(void *, size_t, size_t, FILE *);
/* How many rows of size bytes move at a time: a batch's worth, or one. */
size_t	 rowbatch(size_t);
/*
 * The bytes of a row of width pixels of size bytes each. Where they do not
 * fit in a size_t (on 32 bits), it fails as a refused allocation does.
 */
size_t	 xrowsize(uint32_t, size_t);
/*
 * Reads up to count rows of size bytes from standard input into a buffer
 * of rowbatch(size) rows, at least one row: when the input ends or fails,
 * the whole rows that came first are returned and the next read reports it.
 */
size_t	 xreadrows(void *, size_t, size_t);
void	 xfwrite(const void *, size_t, size_t, FILE *);

/*
 * The importers' input, read so that nothing after the image is consumed,
 * on a file, a pipe, a socket or a terminal alike. openin looks at standard
 * input before confinement and prepares what looking ahead needs there.
 */
void	 openin(void);
/*
 * Points to the bytes of standard input that come next and returns how
 * many there are: at least 1, or 0 at the end of the input or when reading
 * fails. The caller knows that the next `sure' bytes belong to its image,
 * sure >= 1; where the input offers no way to look ahead without consuming,
 * no more than that are read. The bytes stay until takein. With sure 0, a
 * mere look: 0 where looking would consume.
 */
size_t	 peekin(const unsigned char **, size_t);
/*
 * As peekin, for a caller that cannot tell where its image ends without the
 * byte after those: the bytes not taken yet, followed by at least one more,
 * so a count above the last one; the same count at the end of the input,
 * and with sure 0 where looking would consume.
 */
size_t	 peekmore(const unsigned char **, size_t);
/* Consumes the first n bytes of what peekin or peekmore last returned. */
void	 takein(size_t);
/*
 * What openin prepared, for confinement to allow and nothing more: the pipe
 * that a pipe on standard input is teed into, read end first, /dev/null,
 * where what a pipe's image used is spliced, and standard input where it is
 * a socket to peek at; -1 where there is none. None is 1 or 2.
 */
extern int lookpipe[2];
extern int lookdrop;
extern int lookpeek;
int	 closestream(FILE *, const char *);
void	*xreallocarray(void *, size_t, size_t);

long long	 xstrtonum(const char *, long long, long long);

/* count bytes to 2 x count: each byte v twice, the 16-bit v x 257. */
void	 widen(const unsigned char *, size_t, unsigned char *);

typedef void	 widenfn(const unsigned char *, size_t, unsigned char *);

struct widenvariant {
	const char	*name;
	widenfn		*run;
	int		(*supported)(void);	/* by the CPU at hand */
};

/*
 * Every way of widening, each giving the same bytes: the plain reference
 * first, the fastest last. widen runs the last one that the CPU supports.
 */
extern const struct widenvariant widenvariants[];
extern const size_t nwidenvariants;

/* The last of count variants that the CPU supports; the first always is. */
widenfn	*widenchoice(const struct widenvariant *, size_t);

/* A variant's supported(): any CPU at all; x86-64 with AVX2. */
int	 anycpu(void);
#if defined(__x86_64__)
int	 cpuhasavx2(void);
#endif

/* 0, or 1 with the channels left untouched. */
int	 parsecolour(const char *, uint16_t[3]);

struct optionscan {
	const char *const *argv;
	int	 current;	/* the argument being examined */
	int	 letter;	/* its letter last returned; 0 outside an option */
	int	 remaining;	/* arguments not consumed yet: the operands */
};

void	 startoptions(struct optionscan *, int, const char *const *);
int	 nextoption(struct optionscan *);
/* Null when the letter is the last argument and has no value. */
const char	*optionvalue(struct optionscan *);

#endif
