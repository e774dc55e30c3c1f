// The charset a form's texts are read in. The component hands out byte text (one character
// per body byte); a report decodes it as the page's charset, UTF-8 unless told otherwise (what
// browsers send from a UTF-8 page), or keeps each byte as its code point (latin1).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corvane/corvane.hpp"

namespace corvane::report {

enum class Charset {
  kUtf8,    // decoded; invalid sequences become U+FFFD and the exact bytes come alongside
  kLatin1,  // each byte as its code point: exact, for byte-for-byte comparisons
};

// "utf-8"/"utf8" or "latin1"/"iso-8859-1" (any case); nullopt for anything else.
std::optional<Charset> CharsetNamed(std::string_view name);

// The bytes of byte text, or nullopt when a character is wider than a byte (not from a body).
std::optional<std::string> AsBytes(TextView byte_text);

bool IsValidUtf8(std::string_view bytes);

// The bytes as UTF-8: valid sequences as they are, each byte of an invalid one as U+FFFD.
std::string DecodeUtf8Lossy(std::string_view bytes);

}  // namespace corvane::report
