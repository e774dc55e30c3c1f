// The boundary scan: where the next mark is in the text the parser holds, as a pure function of
// that text. A mark is a boundary line after CR LF: the part separator when CR LF follows it,
// the closing delimiter when "--" CR LF does. Anything else after the boundary line is data.
//
// The text is the body as far as it has been read; more may follow unless `final` is set. Near
// its end a boundary line may be followed by too few characters to tell what it is: that is
// undecided until more text comes. At the very end of the final text, "--" alone after the
// boundary line is the closing delimiter whose own CR LF began the body's last (stripped) one.
#pragma once

#include <cstddef>
#include <string_view>

#include "stream/byte_text.h"

namespace corvane {

// What may follow a boundary line that is a mark: CR LF (a separator) or "--" (the close). A
// boundary line followed by neither is data.
inline constexpr ByteTails kMarkTails{"\r\n", "--"};

struct MarkScan {
  enum Kind {
    kData,       // no mark at or after `from`: everything there is data, as far as it goes
    kSeparator,  // a part separator begins at `at`
    kClose,      // the closing delimiter begins at `at`
    kUndecided,  // a boundary line begins at `at`; what follows it has not arrived
  };
  Kind kind;
  std::size_t at;  // where the mark begins; for kData, npos
  bool operator==(const MarkScan&) const = default;
};

// The first mark in `text` that begins at or after `from`. `prefix` is CR LF and the boundary
// line (what both marks begin with); `first` may give the first occurrence of the prefix at or
// after `from` where a search has already found it (npos: none known, the scan searches).
MarkScan ScanForMark(std::string_view text, std::string_view prefix, std::size_t from, bool final,
                     std::size_t first = std::string_view::npos) noexcept;
// The same over 16-bit text (a working buffer that holds characters above 8 bits).
MarkScan ScanForMark(std::u16string_view text, std::u16string_view prefix, std::size_t from,
                     bool final) noexcept;

}  // namespace corvane
