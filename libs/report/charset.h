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
// The same on byte text, read where it is; a character wider than a byte is never UTF-8.
bool IsValidUtf8(TextView byte_text);
// The length of the valid UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at);
std::size_t Utf8SequenceAt(TextView byte_text, std::size_t at);

// The bytes as UTF-8: valid sequences as they are, each byte of an invalid one as U+FFFD.
std::string DecodeUtf8Lossy(std::string_view bytes);

}  // namespace corvane::report
