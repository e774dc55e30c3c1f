// Text as the component hands it out: a counted string of 16-bit characters (UTF-16 code units),
// and its conversion to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "corvane/export.hpp"

namespace corvane {

using Text = std::u16string;
using TextView = std::u16string_view;

// UTF-8 to text and back. Form texts are byte text (one character per body byte): for them
// these are not the conversions to use (see the charset decoding of the tools).
CORVANE_API Text FromUtf8(std::string_view utf8);
CORVANE_API std::string ToUtf8(TextView text);

}  // namespace corvane
