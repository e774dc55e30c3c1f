// Exact search for a short needle in 16-bit text, fast on long haystacks: candidates are found
// by comparing the needle's first and last characters eight positions at a time.
#pragma once

#include <cstddef>

#include "platform/runtime/text.h"

namespace corvane {

// Index of the first occurrence of `needle` in `hay` at or after `from`, or TextView::npos.
std::size_t FindText(TextView hay, TextView needle, std::size_t from = 0) noexcept;

}  // namespace corvane
