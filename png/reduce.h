#ifndef PNG_REDUCE_H_
#define PNG_REDUCE_H_

#include <stddef.h>
#include <stdint.h>

/*
 * The smallest PNG that holds a kelvorin image exactly: what the pixels
 * allow, gathered row by row, the PNG type that it gives, and the rows in
 * that type. Nothing here calls libpng.
 */

/* What every pixel seen so far allows. */
struct imagetraits {
	bool	 grey;		/* red = green = blue */
	bool	 opaque;	/* alpha 65535 */
	bool	 eight;		/* every sample v x 257 */
	int	 greydepth;	/* 1, 2, 4 or 8 where grey and eight hold */
	int	 ncolours;	/* while eight and at most 256; else -1 */
	uint32_t colours[256];	/* 8-bit red, green, blue, alpha, in order met */
	int16_t	 slots[512];	/* an index into colours by hash; -1 free */
};

/* What a pixel breaks, as the kernels below report it. */
#define NOTGREY		1u
#define NOTOPAQUE	2u
#define NOTEIGHT	4u

/*
 * What count pixels of 16-bit RGBA break, all at once: grey, opaque and
 * eight are checked in every pixel whatever the verdict so far.
 */
typedef unsigned	 traitsfn(const unsigned char *, size_t);

struct traitsvariant {
	const char	*name;
	traitsfn	*run;
	int		(*supported)(void);
};

/* The plain reference first, the fastest last, as widen's variants. */
extern const struct traitsvariant traitsvariants[];
extern const size_t ntraitsvariants;

void	 starttraits(struct imagetraits *);
/*
 * Takes in a row of 16-bit RGBA. While the colours still fit a palette,
 * indices gets each pixel's index into colours.
 */
void	 scanrow(struct imagetraits *, const unsigned char *, uint32_t,
	    unsigned char *);
/*
 * Whether the traits of a second reading of the image, taken up to some
 * row, still allow what the first reading chose: the same colours, met in
 * the same order, and nothing broken that held.
 */
bool	 stillfits(const struct imagetraits *, const struct imagetraits *);

/* A PNG type and, for a palette, its colours. */
struct pngtype {
	int	 colourtype;	/* PNG_COLOR_TYPE_...: 0, 2, 3, 4 or 6 */
	int	 depth;		/* 1, 2, 4, 8 or 16 */
	int	 ncolours;	/* a palette's entries, and of them ... */
	int	 ntransparent;	/* ... the first ones, whose alpha is not 255 */
	unsigned char	 palette[256][3];
	unsigned char	 alpha[256];
	unsigned char	 remap[256];	/* colours' index to the palette's */
};

/*
 * The type of fewest bits a pixel that the traits allow. Where a palette
 * ties with grey, grey: it needs no PLTE chunk, and libpng filters grey
 * rows of 8 bits, which a photograph's gradients gain from.
 */
void	 choosetype(const struct imagetraits *, struct pngtype *);

/*
 * Rows in the type's PNG layout, one byte a pixel below 8 bits (libpng
 * packs them). From 16-bit RGBA, from 8-bit RGBA, and from indices into
 * the colours of the traits.
 */
void	 encoderow16(const struct pngtype *, const unsigned char *, uint32_t,
	    unsigned char *);
void	 encoderow8(const struct pngtype *, const unsigned char *, uint32_t,
	    unsigned char *);
void	 encodeindices(const struct pngtype *, const struct imagetraits *,
	    const unsigned char *, uint32_t, unsigned char *);

/* count pixels of 16-bit RGBA to 8-bit by their high bytes. */
void	 narrowpixels(const unsigned char *, size_t, unsigned char *);

/*
 * An image held on its way through a pipe, as compactly as the traits so
 * far allow: palette indices, then 8-bit RGBA, then 16-bit RGBA. The block
 * grows by rows, and a change of form widens the rows held in place, so
 * that it never takes more than the final form's bytes.
 */
enum heldform {
	HELDINDICES = 1,	/* the bytes a pixel of each */
	HELDEIGHT = 4,
	HELDSIXTEEN = 8
};

struct heldimage {
	unsigned char	*block;
	enum heldform	 form;
	uint32_t	 width;
	uint32_t	 height;
	uint32_t	 rows;		/* held */
	uint32_t	 capacity;	/* rows that the block has room for */
};

void	 starthold(struct heldimage *, uint32_t, uint32_t);
/*
 * Takes in the next row of 16-bit RGBA, scanned into the traits already,
 * with its indices where the colours fit a palette.
 */
void	 holdrow(struct heldimage *, const struct imagetraits *,
	    const unsigned char *, const unsigned char *);
/* Held row y in the type's PNG layout. */
void	 encodeheld(const struct heldimage *, const struct imagetraits *,
	    const struct pngtype *, uint32_t, unsigned char *);

#endif
