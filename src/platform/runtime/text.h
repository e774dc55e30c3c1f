// Text: the automation string, a counted string of 16-bit characters, and the few text
// operations the component shares (trim spaces, split, ASCII views for messages).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/text.hpp"  // Text, TextView, FromUtf8, ToUtf8

namespace corvane {

// Removes space characters (code 32) at both ends and nothing else: tabs stay.
TextView TrimSpaces(TextView text) noexcept;

// Cuts the text at every occurrence of the delimiter, left to right; empty pieces are kept and
// an empty text yields no pieces at all.
std::vector<TextView> SplitText(TextView text, TextView delimiter);

// The first n characters, or the whole text when it is shorter.
inline TextView FirstChars(TextView text, std::size_t n) noexcept {
  return text.substr(0, n);
}

}  // namespace corvane
