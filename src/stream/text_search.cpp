/*
 * Finds the leftmost match by testing both ends of the needle before comparing what lies between,
 * first in an SSE2 loop over blocks of eight starts, then in a plain loop for the starts left
 * over, or for all of them without SSE2.
 */
#include "stream/text_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

std::size_t FindText(TextView hay, TextView needle, std::size_t from) noexcept {
  const std::size_t n = hay.size();
  const std::size_t m = needle.size();
  if (m == 0) return from <= n ? from : TextView::npos;
  if (from >= n || n - from < m) return TextView::npos;

  const char16_t* h = hay.data();
  const char16_t* nd = needle.data();
  const char16_t first = nd[0];
  const char16_t last = nd[m - 1];
  const std::size_t end = n - m + 1;  // candidate starts are below this
  std::size_t i = from;

#if defined(__SSE2__)
  const __m128i vf = _mm_set1_epi16(static_cast<short>(first));
  const __m128i vl = _mm_set1_epi16(static_cast<short>(last));
  // The second load ends at h[i + m + 6], which this bound keeps at or below h[n - 1], so neither
  // load reads past the text.
  while (i + 8 <= end) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
    __m128i eq = _mm_and_si128(_mm_cmpeq_epi16(a, vf), _mm_cmpeq_epi16(b, vl));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
    while (mask) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      std::size_t at = i + bit / 2;
      if (std::memcmp(h + at + 1, nd + 1, (m - 1) * sizeof(char16_t)) == 0 || m == 1) return at;
      // A matching 16-bit lane sets two mask bits, so bit 6 means start i + 3, and both bits must
      // be cleared together.
      mask &= ~(3u << bit);
    }
    i += 8;
  }
#endif
  for (; i < end; ++i) {
    if (h[i] == first && h[i + m - 1] == last && std::memcmp(h + i, nd, m * sizeof(char16_t)) == 0)
      return i;
  }
  return TextView::npos;
}

}  // namespace corvane
