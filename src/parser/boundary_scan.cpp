#include "parser/boundary_scan.h"

#include "stream/byte_text.h"

namespace corvane {

namespace {
// What a boundary line found at `at` turns out to be, from the characters after it.
template <class Char>
MarkScan::Kind Classify(std::basic_string_view<Char> text, std::size_t after, bool final) {
  const std::size_t left = text.size() - after;
  const auto is = [&](std::size_t i, char c) { return text[after + i] == Char(c); };
  if (left >= 2 && is(0, '\r') && is(1, '\n')) return MarkScan::kSeparator;
  if (left >= 4 && is(0, '-') && is(1, '-') && is(2, '\r') && is(3, '\n')) return MarkScan::kClose;
  if (final) {
    // The input stream took off the body's closing delimiter; one whose own CR LF begins that
    // one ends the text with "--".
    if (left == 2 && is(0, '-') && is(1, '-')) return MarkScan::kClose;
    return MarkScan::kData;
  }
  // Too few characters after it to tell: only those that can still begin a mark.
  if (left == 0) return MarkScan::kUndecided;
  if (left == 1 && (is(0, '\r') || is(0, '-'))) return MarkScan::kUndecided;
  if (left < 4 && is(0, '-') && is(1, '-') && (left == 2 || is(2, '\r')))
    return MarkScan::kUndecided;
  return MarkScan::kData;
}

}  // namespace

MarkScan ScanForMark(std::string_view text, std::string_view prefix, std::size_t from, bool final,
                     std::size_t first) noexcept {
  constexpr std::size_t npos = std::string_view::npos;
  if (prefix.empty()) return {MarkScan::kData, npos};
  // The first occurrence is most often a mark, and the plain search finds it at the least
  // cost. Past one that is data, occurrences followed by neither CR LF nor "--" are passed over
  // inside the search.
  std::size_t at = first != npos ? first : FindBytes(text, prefix, from);
  while (at != npos) {
    const MarkScan::Kind kind = Classify(text, at + prefix.size(), final);
    if (kind != MarkScan::kData) return {kind, at};
    at = FindBytesBefore(text, prefix, at + 1, kMarkTails);
  }
  return {MarkScan::kData, npos};
}

MarkScan ScanForMark(std::u16string_view text, std::u16string_view prefix, std::size_t from,
                     bool final) noexcept {
  constexpr std::size_t npos = std::u16string_view::npos;
  if (prefix.empty()) return {MarkScan::kData, npos};
  for (std::size_t at = text.find(prefix, from); at != npos; at = text.find(prefix, at + 1)) {
    const MarkScan::Kind kind = Classify(text, at + prefix.size(), final);
    if (kind != MarkScan::kData) return {kind, at};
  }
  return {MarkScan::kData, npos};
}

}  // namespace corvane
