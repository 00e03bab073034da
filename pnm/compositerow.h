#ifndef PNM_COMPOSITEROW_H_
#define PNM_COMPOSITEROW_H_

#include <stddef.h>
#include <stdint.h>

/*
 * Lays a row of width kelvorin pixels, as read, over the background and
 * writes width x 3 bytes of 8-bit RGB to output.
 */
void	compositerow(const unsigned char *input, uint32_t width,
	    const uint16_t background[3], unsigned char *output);

/*
 * A variant lays pixels begin to end - 1 of a row over the background, each
 * at its place in the row: pixel i is read from input + i x 8 and written to
 * output + i x 3. compositerow runs one from 0 to the width; a part far
 * along a row, alone, lets the tests reach positions past 32 bits without
 * compositing the billions of pixels before them.
 */
typedef void	compositerowfn(const unsigned char *input, uint32_t begin,
		    uint32_t end, const uint16_t background[3],
		    unsigned char *output);

struct compositevariant {
	const char	*name;
	compositerowfn	*run;
	int		(*supported)(void);	/* by the CPU at hand */
};

/*
 * Every way of compositing a row, each giving the same bytes: the plain
 * reference first, the fastest last. compositerow runs the last one that
 * the CPU supports.
 */
extern const struct compositevariant compositevariants[];
extern const size_t ncompositevariants;

#endif
