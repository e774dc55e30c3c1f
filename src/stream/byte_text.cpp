#include "stream/byte_text.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "platform/runtime/memory.h"
#include "stream/text_search.h"

namespace corvane {

bool FitsNarrow(TextView text) noexcept {
  char16_t over = 0;
  for (char16_t c : text) over |= static_cast<char16_t>(c & 0xFF00);
  return over == 0;
}

bool NarrowText(TextView text, std::string& out) {
  if (!FitsNarrow(text)) {
    out.clear();
    return false;
  }
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
  return true;
}

void ByteText::reserve(std::size_t n) {
  if (n <= capacity()) return;
  if (wide_) {
    w_.reserve(n);
    AdviseLargeBuffer(w_.data() + w_.size(), (w_.capacity() - w_.size()) * sizeof(char16_t));
  } else {
    n_.reserve(n);  // a large room is advised as a large buffer
  }
}

void WidenBytes(std::string_view bytes, char16_t* out) noexcept {
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

void WidenBytes(std::string_view bytes, Text& out) {
  out.resize(bytes.size());
  WidenBytes(bytes, out.data());
}

void ByteText::Widen() {
  if (wide_) return;
  WidenBytes(narrow(), w_);
  n_ = SharedBytes();
  wide_ = true;
}

void ByteText::Append(TextView text) {
  if (!wide_ && !FitsNarrow(text)) Widen();
  if (wide_) {
    w_.append(text);
    return;
  }
  const std::size_t at = n_.size();
  n_.resize(at + text.size());
  char* dst = n_.data() + at;
  for (std::size_t i = 0; i < text.size(); ++i) dst[i] = static_cast<char>(text[i]);
}

void ByteText::Append(const ByteText& other, std::size_t pos, std::size_t n) {
  n = std::min(n, other.size() - std::min(pos, other.size()));
  if (n == 0) return;
  if (other.wide_) {
    Append(other.w_.substr(pos, n));
  } else if (wide_) {
    const std::size_t at = w_.size();
    w_.resize(at + n);
    const char* from = other.n_.data() + pos;
    for (std::size_t i = 0; i < n; ++i) w_[at + i] = static_cast<unsigned char>(from[i]);
  } else if (&other == this) {
    const std::size_t at = n_.size();
    n_.resize(at + n);  // the source moves with the room
    std::memmove(n_.data() + at, n_.data() + pos, n);
  } else {
    // Room first (not cleared), then one memcpy: an insert of the range would copy it element
    // by element through the allocator's construct.
    const std::size_t at = n_.size();
    n_.resize(at + n);
    std::memcpy(n_.data() + at, other.n_.data() + pos, n);
  }
}

void ByteText::AppendLatin1(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return;
  if (wide_) {
    const std::size_t at = w_.size();
    w_.resize(at + n);
    for (std::size_t i = 0; i < n; ++i) w_[at + i] = bytes[i];
  } else {
    const std::size_t at = n_.size();
    n_.resize(at + n);  // not cleared: the copy writes it
    std::memcpy(n_.data() + at, bytes, n);
  }
}

void ByteText::Prepend(const ByteText& other) {
  if (other.empty()) return;
  ByteText joined;
  joined.reserve(other.size() + size());
  joined.Append(other);
  joined.Append(*this);
  *this = std::move(joined);
}

namespace {
// Whether the `n` bytes at `a` and at `b` are the same, compared in words of `width` bytes of
// which the last ends at the end: pieces overlap instead of reaching past either text, so a
// needle is compared where it lies, with nothing to prepare per search. `same(a, b)` compares
// one word; n >= width.
template <std::size_t width, class Same>
[[gnu::always_inline]] inline bool SameInWords(const char* a, const char* b, std::size_t n,
                                               Same same) {
  if (!same(a + n - width, b + n - width)) return false;
  for (std::size_t k = 0; k + width < n; k += width)
    if (!same(a + k, b + k)) return false;
  return true;
}

template <class Word>
[[gnu::always_inline]] inline bool SameWord(const char* a, const char* b) noexcept {
  Word x;
  Word y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

// The same for any `n`, in the widest words that fit (a boundary line is up to 76 bytes).
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, std::size_t n) noexcept {
#if defined(__SSE2__)
  if (n >= 16)
    return SameInWords<16>(a, b, n, [](const char* x, const char* y) {
      const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
      return _mm_movemask_epi8(eq) == 0xFFFF;
    });
#endif
  if (n >= 8) return SameInWords<8>(a, b, n, SameWord<std::uint64_t>);
  if (n >= 4) return SameInWords<4>(a, b, n, SameWord<std::uint32_t>);
  if (n >= 2) return SameInWords<2>(a, b, n, SameWord<std::uint16_t>);
  return n == 0 || *a == *b;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CORVANE_FIND_AVX2 1
__attribute__((target("avx2"), always_inline)) inline bool Same32Avx2(const char* a,
                                                                      const char* b) noexcept {
  const __m256i eq = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
  return _mm256_movemask_epi8(eq) == -1;
}

// The starts among 32 where the needle's first byte is (`first`, the bytes from them) and its
// last (`last`, the bytes m - 1 further), as bits.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t CandidatesAvx2(
    __m256i first, __m256i last, __m256i vf, __m256i vl) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(first, vf), _mm256_cmpeq_epi8(last, vl))));
}

// The candidate filter below 32 starts at a time, on processors that have AVX2 (checked at run
// time: the build targets the baseline), for the starts below `stop`. A candidate is a start
// where the needle's first and last bytes are and that `filter` (32 starts from the one it is
// given, as bits; asked only where there are candidates) lets through. Returns the first accepted
// match's start, or npos with `i` left where the caller's loop goes on.
template <class Accept, class Filter>
__attribute__((target("avx2"))) std::size_t FindBytesAvx2(const char* h, const char* nd,
                                                          std::size_t m, std::size_t& i,
                                                          std::size_t stop, Accept& accept,
                                                          Filter filter) {
  const __m256i vf = _mm256_set1_epi8(nd[0]);
  const __m256i vl = _mm256_set1_epi8(nd[m - 1]);
  // The candidates of 32 starts from `from` as bits.
  const auto candidates = [&](std::size_t from) __attribute__((target("avx2"), always_inline)) {
    return CandidatesAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + from)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + from + m - 1)),
                          vf, vl);
  };
  // A candidate's bytes after the first against the needle's, 32 at a time where there are as
  // many (a boundary line of 34 to 65 bytes takes two compares).
  const auto matches = [&](std::size_t at) __attribute__((target("avx2"), always_inline)) {
    const char* got = h + at + 1;
    if (m - 1 < 32) return SameBytes(got, nd + 1, m - 1);
    return SameInWords<32>(got, nd + 1, m - 1, Same32Avx2);
  };
  // 64 starts a step (two vectors' loads in flight), then 32.
  while (i + 32 <= stop) {
    const bool wide = i + 64 <= stop;
    std::uint64_t mask = candidates(i);
    if (wide) mask |= std::uint64_t{candidates(i + 32)} << 32;
    if (mask) {
      // Only where there are candidates: most steps of most searches have none.
      std::uint64_t kept = filter(i);
      if (wide) kept |= std::uint64_t{filter(i + 32)} << 32;
      mask &= kept;
    }
    while (mask) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(mask));
      if (matches(at) && accept(at)) return at;
      mask &= mask - 1;
    }
    i += wide ? 64 : 32;
  }
  return ByteText::npos;
}

bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// FindBytesAvx2 for the starts below `stop` that the first two bytes of either tail follow: a
// boundary line that only looks like a mark is passed over in the filter, not compared. The
// two bytes after every start below `stop` lie inside the haystack.
template <class Accept>
__attribute__((target("avx2"))) std::size_t FindBytesTailsAvx2(const char* h, const char* nd,
                                                               std::size_t m, std::size_t& i,
                                                               std::size_t stop,
                                                               const ByteTails& tails,
                                                               Accept& accept) {
  const __m256i a0 = _mm256_set1_epi8(tails.a[0]);
  const __m256i a1 = _mm256_set1_epi8(tails.a[1]);
  const __m256i b0 = _mm256_set1_epi8(tails.b[0]);
  const __m256i b1 = _mm256_set1_epi8(tails.b[1]);
  const auto followed = [&](std::size_t from) __attribute__((target("avx2"), always_inline)) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + from + m));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + from + m + 1));
    const __m256i a = _mm256_and_si256(_mm256_cmpeq_epi8(x, a0), _mm256_cmpeq_epi8(y, a1));
    const __m256i b = _mm256_and_si256(_mm256_cmpeq_epi8(x, b0), _mm256_cmpeq_epi8(y, b1));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(a, b)));
  };
  return FindBytesAvx2(h, nd, m, i, stop, accept, followed);
}
#endif

// The first occurrence of `needle` in `hay` at or after `from` that `accept(start)` takes, or
// npos. Matches are offered in order, so the search goes on past a refused one without
// starting over.
template <class Accept>
std::size_t FindBytesWhere(std::string_view hay, std::string_view needle, std::size_t from,
                           Accept&& accept) {
  const std::size_t n = hay.size();
  const std::size_t m = needle.size();
  if (m == 0) return from <= n ? from : ByteText::npos;
  if (from >= n || n - from < m) return ByteText::npos;
  const char* h = hay.data();
  const char* nd = needle.data();
  const std::size_t end = n - m + 1;  // candidate starts are below this
  std::size_t i = from;
#if defined(CORVANE_FIND_AVX2)
  if (end - i >= 64 && HasAvx2()) {
    const std::size_t hit =
        FindBytesAvx2(h, nd, m, i, end, accept, [](std::size_t) { return ~std::uint32_t{0}; });
    if (hit != ByteText::npos) return hit;
  }
#endif
#if defined(__SSE2__)
  // Candidates are where both the needle's first and last characters match, sixteen starts at
  // a time; only those are compared whole.
  const __m128i vf = _mm_set1_epi8(nd[0]);
  const __m128i vl = _mm_set1_epi8(nd[m - 1]);
  while (i + 16 <= end) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (SameBytes(h + i + bit + 1, nd + 1, m - 1) && accept(i + bit)) return i + bit;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i < end; ++i)
    if (h[i] == nd[0] && h[i + m - 1] == nd[m - 1] && std::memcmp(h + i, nd, m) == 0 && accept(i))
      return i;
  return ByteText::npos;
}

// Whether the bytes of `hay` from `at` begin with `tail`, as far as `hay` goes.
bool BeginsWithAsFarAsItGoes(std::string_view hay, std::size_t at, std::string_view tail) noexcept {
  const std::size_t n = std::min(tail.size(), hay.size() - at);
  for (std::size_t i = 0; i < n; ++i)  // a tail is a few bytes: no call to memcmp
    if (hay[at + i] != tail[i]) return false;
  return true;
}
// Whether either tail follows at `at` in `hay`, as far as `hay` goes.
bool Followed(std::string_view hay, std::size_t at, const ByteTails& tails) noexcept {
  return BeginsWithAsFarAsItGoes(hay, at, tails.a) || BeginsWithAsFarAsItGoes(hay, at, tails.b);
}
}  // namespace

std::size_t FindBytes(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
  return FindBytesWhere(hay, needle, from, [](std::size_t) { return true; });
}

namespace {
#if defined(CORVANE_FIND_AVX2)
// Copies `n` bytes from `src` to `dst` 64 at a time while looking for `needle` (m bytes) at the
// starts it copies, as far as the bytes read for a start (m from it) lie inside `src`, and,
// with `tails`, only for a needle that one of them follows as far as `src` goes; the rest is
// copied plainly. Returns the offset of the first start where the needle is, or npos;
// `searched` is where the starts looked at end (every one below it, if none was found).
// CopyFindingAvx2 from the start `i` on (the starts below it are searched), storing past the
// cache (`kStream`: `dst + i` must be aligned to 32 bytes) or not.
template <bool kStream>
__attribute__((target("avx2"))) std::size_t CopyFindingAvx2From(
    char* dst, const char* src, std::size_t n, const char* nd, std::size_t m,
    const ByteTails* tails, std::size_t i, std::size_t& searched) noexcept {
  const __m256i vf = _mm256_set1_epi8(nd[0]);
  const __m256i vl = _mm256_set1_epi8(nd[m - 1]);
  std::size_t hit = ByteText::npos;
  for (; i + 64 + m - 1 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    if constexpr (kStream) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), a);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + 32), c);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), c);
    }
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + m - 1));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32 + m - 1));
    const std::uint64_t mask =
        CandidatesAvx2(a, b, vf, vl) | std::uint64_t{CandidatesAvx2(c, d, vf, vl)} << 32;
    for (std::uint64_t left = mask; left; left &= left - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(left));
      if (SameBytes(src + at + 1, nd + 1, m - 1) &&
          (!tails || Followed(std::string_view(src, n), at + m, *tails))) {
        hit = at;
        break;
      }
    }
    if (hit != ByteText::npos) {
      i += 64;
      break;
    }
  }
  if constexpr (kStream) _mm_sfence();
  searched = hit != ByteText::npos ? hit : i;
  std::memcpy(dst + i, src + i, n - i);
  return hit;
}

// Appends from this size on may bypass the cache (ByteScan::bypass_cache).
constexpr std::size_t kBypassFrom = std::size_t{256} << 10;

__attribute__((target("avx2"))) std::size_t CopyFindingAvx2(char* dst, const char* src,
                                                             std::size_t n, const char* nd,
                                                             std::size_t m, const ByteTails* tails,
                                                             bool bypass_cache,
                                                             std::size_t& searched) noexcept {
  if (!bypass_cache || n < kBypassFrom)
    return CopyFindingAvx2From<false>(dst, src, n, nd, m, tails, 0, searched);
  // Stored past the cache, 32 bytes at a time to aligned room: the first bytes up to that
  // alignment are copied and searched on their own.
  const std::size_t head = (32 - (reinterpret_cast<std::uintptr_t>(dst) & 31)) & 31;
  std::memcpy(dst, src, head);
  for (std::size_t at = 0; at < head; ++at)
    if (std::memcmp(src + at, nd, m) == 0 &&
        (!tails || Followed(std::string_view(src, n), at + m, *tails))) {
      std::memcpy(dst + head, src + head, n - head);
      searched = at;
      return at;
    }
  return CopyFindingAvx2From<true>(dst, src, n, nd, m, tails, head, searched);
}
#endif
}  // namespace

void ByteText::AppendLatin1(const std::uint8_t* bytes, std::size_t n, ByteScan& scan) {
  const std::size_t m = scan.needle.size();
  if (wide_ || m == 0 || !scan.complete) {
    AppendLatin1(bytes, n);
    scan.complete = false;
    return;
  }
  if (scan.hit != npos || n == 0) {
    AppendLatin1(bytes, n);
    return;
  }
  // The scan's own search, over text the append has not changed.
  const auto find = [&](std::string_view hay, std::size_t from) {
    return scan.tails ? FindBytesBefore(hay, scan.needle, from, *scan.tails)
                      : FindBytes(hay, scan.needle, from);
  };
  const std::size_t at = n_.size();
  if (scan.from > at) {  // nothing to look at before the appended bytes: a plain search after
    AppendLatin1(bytes, n);
    scan.hit = find(narrow(), scan.from);
    if (scan.hit == npos && n_.size() >= m) scan.from = std::max(scan.from, n_.size() - m + 1);
    return;
  }
  n_.resize(at + n);  // not cleared: the copy writes it
  char* const dst = n_.data() + at;
  const char* const src = reinterpret_cast<const char*>(bytes);
  std::size_t found = npos;  // in the appended bytes, at a start the copy looked at
  std::size_t searched = 0;  // the copy looked at the starts below at + searched
#if defined(CORVANE_FIND_AVX2)
  if (HasAvx2())
    found = CopyFindingAvx2(dst, src, n, scan.needle.data(), m, scan.tails, scan.bypass_cache,
                            searched);
  else
    std::memcpy(dst, src, n);
#else
  std::memcpy(dst, src, n);
#endif
  // A needle that begins before the appended bytes comes first (its tail, if any, is in the
  // text now), then what the copy found, then the starts it could not tell.
  const std::size_t before = std::min(at + m - 1 + (scan.tails ? 2 : 0), n_.size());
  std::size_t hit = find(narrow().substr(0, before), scan.from);
  if (hit != npos && hit >= at) hit = npos;  // the copy's to find, the same way
  if (hit == npos) hit = found != npos ? at + found : find(narrow(), at + searched);
  scan.hit = hit;
  if (hit == npos && n_.size() >= m) scan.from = std::max(scan.from, n_.size() - m + 1);
}

std::size_t FindBytesBefore(std::string_view hay, std::string_view needle, std::size_t from,
                            const ByteTails& tails) noexcept {
  const auto accept = [&](std::size_t at) {
    const std::size_t after = at + needle.size();
    return BeginsWithAsFarAsItGoes(hay, after, tails.a) ||
           BeginsWithAsFarAsItGoes(hay, after, tails.b);
  };
#if defined(CORVANE_FIND_AVX2)
  // Up to two bytes short of the end, the tails' first two bytes are part of the filter.
  const std::size_t n = hay.size();
  const std::size_t m = needle.size();
  if (m > 0 && tails.a.size() >= 2 && tails.b.size() >= 2 && n >= m + 1 + 64 &&
      from <= n - m - 1 - 64 && HasAvx2()) {
    const std::size_t hit =
        FindBytesTailsAvx2(hay.data(), needle.data(), m, from, n - m - 1, tails, accept);
    if (hit != ByteText::npos) return hit;
  }
#endif
  return FindBytesWhere(hay, needle, from, accept);
}

std::size_t ByteText::Find(TextView needle, std::size_t from, std::size_t to) const {
  to = std::min(to, size());
  if (wide_) return FindText(TextView(w_).substr(0, to), needle, from);
  // A needle with a character above 8 bits cannot occur in narrow text.
  thread_local std::string narrow_needle;
  if (!NarrowText(needle, narrow_needle)) return npos;
  return FindBytes(narrow().substr(0, to), narrow_needle, from);
}

bool ByteText::EqualsAt(std::size_t pos, TextView text) const noexcept {
  if (pos > size() || size() - pos < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (at(pos + i) != text[i]) return false;
  return true;
}

Text ByteText::ToText(std::size_t pos, std::size_t n) const {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (wide_) return w_.substr(pos, n);
  Text out;
  WidenBytes(narrow().substr(pos, n), out);
  return out;
}

ByteText ByteText::Share(std::size_t pos, std::size_t n) const {
  ByteText out;
  if (wide_) {
    out.Append(*this, pos, n);
  } else {
    out.n_ = n_.Slice(pos, n);
  }
  return out;
}

Text ByteText::TakeText() {
  Text out = wide_ ? std::move(w_) : ToText();
  clear();
  return out;
}

bool operator==(const ByteText& a, const ByteText& b) noexcept {
  if (a.size() != b.size()) return false;
  if (!a.wide_ && !b.wide_) return a.narrow() == b.narrow();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.at(i) != b.at(i)) return false;
  return true;
}

}  // namespace corvane
