#include "formats/png_filters.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

#if defined(__SSE2__)
// Sub, average and Paeth for pixels of 2 to 8 bytes, a pixel at a time:
// the bytes of a pixel depend only on those of the pixels before, so they
// are computed side by side, a byte in each lane.
template <size_t n>
__m128i load_pixel(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return _mm_cvtsi64_si128(static_cast<long long>(v));
}

template <size_t n>
void store_pixel(uint8_t* p, __m128i pixel) {
  const auto v = static_cast<uint64_t>(_mm_cvtsi128_si64(pixel));
  std::memcpy(p, &v, n);
}

__m128i choose(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

__m128i distance(__m128i x, __m128i y) {
  return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
}

// Paeth's predictor: the nearest of a, b and c to p = a + b - c, ties to
// a, then b. |p - a| = |b - c| and |p - b| = |a - c|; |p - c| is the sum
// of those two when a - c and b - c have the same sign, else their
// distance. The sum saturates at 255, which is still at least each of
// them, and so changes no comparison.
__m128i paeth_predictor(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c_over_a = _mm_subs_epu8(c, a), c_over_b = _mm_subs_epu8(c, b);
  const __m128i pa = _mm_or_si128(_mm_subs_epu8(b, c), c_over_b);
  const __m128i pb = _mm_or_si128(_mm_subs_epu8(a, c), c_over_a);
  const __m128i same_sign = _mm_cmpeq_epi8(_mm_cmpeq_epi8(c_over_a, zero),
                                           _mm_cmpeq_epi8(c_over_b, zero));
  const __m128i pc =
      choose(same_sign, _mm_adds_epu8(pa, pb), distance(pa, pb));
  const __m128i least = _mm_min_epu8(pa, _mm_min_epu8(pb, pc));
  return choose(_mm_cmpeq_epi8(least, pa), a,
                choose(_mm_cmpeq_epi8(least, pb), b, c));
}

// Four pixels of left bytes, 3 or 4, unfiltered as Sub does, previous
// holding the pixel before them in its first bytes and zeros after: each
// pixel is the sum of its filtered bytes and those of the pixels before.
template <size_t left>
__m128i sum_four(__m128i x, __m128i previous) {
  x = _mm_add_epi8(x, _mm_slli_si128(x, left));
  x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * left));
  previous = _mm_or_si128(previous, _mm_slli_si128(previous, left));
  previous = _mm_or_si128(previous, _mm_slli_si128(previous, 2 * left));
  return _mm_add_epi8(x, previous);
}

// The last of four pixels of left bytes, in the first bytes, zeros after.
template <size_t left>
__m128i last_of_four(__m128i four) {
  return _mm_srli_si128(_mm_slli_si128(four, 16 - 4 * left), 16 - left);
}

template <size_t left>
void store_four(uint8_t* p, __m128i four) {
  if constexpr (left == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), four);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), four);
    const auto rest = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(four, 8)));
    std::memcpy(p + 8, &rest, 4);
  }
}

// The bytes of the pixel of left bytes in a and b are the same.
template <size_t left>
bool same_pixel(__m128i a, __m128i b) {
  constexpr int kPixel = (1 << left) - 1;
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & kPixel) == kPixel;
}

// Four pixels of RGB or RGBA at 8 bits unfiltered at once where each one
// is predicted from its left (for Sub always; for Paeth where the pixel
// above equals the one above on the left, as along pixel art's flat
// runs) or each one from above (for Paeth where its left equals the one
// above on the left: so for the first of the four when the last pixel
// done, a, equals the one above it, and for each of the others when the
// filtered pixel before it is zero, as where a row repeats the one
// above). False, with nothing done, otherwise. The row has 16 bytes from
// i, and a pixel before.
template <size_t left>
bool unfilter_four(uint8_t type, uint8_t* row, const uint8_t* above,
                   size_t i, __m128i* a, __m128i* c) {
  constexpr int kFour = (1 << 4 * left) - 1, kThree = (1 << 3 * left) - 1;
  const __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
  const __m128i b4 =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
  const __m128i c4 =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - left));
  __m128i done;
  if (type == 1 ||
      (_mm_movemask_epi8(_mm_cmpeq_epi8(b4, c4)) & kFour) == kFour) {
    done = sum_four<left>(x4, *a);
  } else if (same_pixel<left>(*a, c4) &&
             (_mm_movemask_epi8(_mm_cmpeq_epi8(x4, _mm_setzero_si128())) &
              kThree) == kThree) {
    done = _mm_add_epi8(x4, b4);
  } else {
    return false;
  }
  store_four<left>(row + i, done);
  *a = last_of_four<left>(done);
  *c = last_of_four<left>(b4);
  return true;
}

// n is a whole number of pixels of left bytes.
template <size_t left>
void unfilter_pixels(uint8_t type, uint8_t* row, const uint8_t* above,
                     size_t n) {
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (size_t i = 0; i < n;) {
    if constexpr (left == 3 || left == 4) {
      if (type != 3 && i >= left && n - i >= 16 &&
          unfilter_four<left>(type, row, above, i, &a, &c)) {
        i += 4 * left;
        continue;
      }
    }
    // Otherwise a pixel at a time, four before looking again.
    for (const size_t end = std::min(n, i + 4 * left); i < end; i += left) {
      const __m128i x = load_pixel<left>(row + i);
      const __m128i b = load_pixel<left>(above + i);
      __m128i predicted;
      if (type == 1) {
        predicted = a;
      } else if (type == 3) {
        // (a + b) / 2, rounded down where the average rounds up.
        predicted = _mm_sub_epi8(
            _mm_avg_epu8(a, b),
            _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
      } else if (same_pixel<left>(b, c)) {
        predicted = a;  // Paeth, as above
      } else if (same_pixel<left>(a, c)) {
        predicted = b;
      } else {
        predicted = paeth_predictor(a, b, c);
      }
      a = _mm_add_epi8(x, predicted);
      store_pixel<left>(row + i, a);
      c = b;
    }
  }
}

// Up, sixteen bytes at a time.
void unfilter_up(uint8_t* row, const uint8_t* above, size_t n) {
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    auto* const to = reinterpret_cast<__m128i*>(row + i);
    _mm_storeu_si128(
        to, _mm_add_epi8(_mm_loadu_si128(to),
                         _mm_loadu_si128(
                             reinterpret_cast<const __m128i*>(above + i))));
  }
  for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + above[i]);
}
#endif

}  // namespace

bool unfilter_row(uint8_t type, uint8_t* row, const uint8_t* above, size_t n,
                  size_t left) {
#if defined(__SSE2__)
  if (type == 2) {
    unfilter_up(row, above, n);
    return true;
  }
  if (type == 1 || type == 3 || type == 4) {
    // The pixels of grey and alpha, RGB and RGBA, at 8 and 16 bits.
    switch (left) {
      case 2: unfilter_pixels<2>(type, row, above, n); return true;
      case 3: unfilter_pixels<3>(type, row, above, n); return true;
      case 4: unfilter_pixels<4>(type, row, above, n); return true;
      case 6: unfilter_pixels<6>(type, row, above, n); return true;
      case 8: unfilter_pixels<8>(type, row, above, n); return true;
      default: break;
    }
  }
#endif
  const size_t first = std::min(left, n);
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = left; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - left]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + above[i]);
      return true;
    case 3:
      for (size_t i = 0; i < first; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (above[i] >> 1));
      for (size_t i = left; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] +
                                      ((row[i - left] + above[i]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < first; ++i)
        row[i] = static_cast<uint8_t>(row[i] + above[i]);
      for (size_t i = left; i < n; ++i)
        row[i] = static_cast<uint8_t>(
            row[i] + paeth(row[i - left], above[i], above[i - left]));
      return true;
    default: return false;
  }
}
