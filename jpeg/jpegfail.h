#ifndef JPEG_JPEGFAIL_H_
#define JPEG_JPEGFAIL_H_

#include <stdio.h>
#include <jpeglib.h>

/* The most scans that jpegbound lets an image have. */
#define MAXSCANS	500
/* libjpeg's bound on its whole-image buffers when JPEGMEM does not set one. */
#define MAXMEMORY	(1L << 30)

/* libjpeg's error_exit; never returns to the library. */
[[noreturn]] void jpegfail(j_common_ptr);

/*
 * Bounds what an image may cost a decompression object once it exists:
 * its scans to MAXSCANS, its whole-image buffers to what JPEGMEM allows,
 * else to MAXMEMORY.
 */
void	jpegbound(j_decompress_ptr);

/*
 * Has libjpeg-turbo look up the CPU's SIMD support, which it does on first
 * use, on ARM by reading /proc/cpuinfo: before confinement, which would
 * refuse the file.
 */
void	jpegsimd(void);

#endif
