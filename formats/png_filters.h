// PNG's row filters undone. Each row of a picture (of an Adam7 pass) is
// stored after a byte naming its filter, which predicts each byte from
// the byte one pixel to its left (a), the byte above it (b) and the byte
// above that one's left (c), 0 where there is none; the row holds each
// byte minus its prediction, modulo 256:
//   0 None   nothing
//   1 Sub    a
//   2 Up     b
//   3 Average  (a + b) / 2, rounded down
//   4 Paeth  the nearest of a, b and c to a + b - c, ties to a, then b
#ifndef FORMATS_PNG_FILTERS_H_
#define FORMATS_PNG_FILTERS_H_

#include <cstddef>
#include <cstdint>

// Undoes the filter of one row of n bytes in place, above being the
// previous row of the pass (all zero for its first row) and left the
// distance to the byte on the left: the bytes of a pixel, at least 1.
// False for a filter type past 4.
bool unfilter_row(uint8_t type, uint8_t* row, const uint8_t* above, size_t n,
                  size_t left);

#endif  // FORMATS_PNG_FILTERS_H_
