#include "charset.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace corvane::report {
namespace {

// A byte's or a character's value, never sign-extended.
std::uint32_t Unit(char c) noexcept {
  return static_cast<unsigned char>(c);
}
std::uint32_t Unit(char16_t c) noexcept {
  return c;
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one. The
// characters of byte text are bytes; a wider one is no part of UTF-8.
template <class Char>
std::size_t SequenceLength(std::basic_string_view<Char> s) {
  if (Unit(s[0]) > 0xFF) return 0;
  const unsigned char b = static_cast<unsigned char>(s[0]);
  std::size_t len;
  std::uint32_t cp;
  if (b < 0x80) {
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07;
  } else {
    return 0;
  }
  if (len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (Unit(s[k]) > 0xFF) return 0;
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

std::optional<Charset> CharsetNamed(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "utf-8" || lower == "utf8") return Charset::kUtf8;
  if (lower == "latin1" || lower == "iso-8859-1") return Charset::kLatin1;
  return std::nullopt;
}

std::optional<std::string> AsBytes(TextView byte_text) {
  std::string bytes;
  bytes.reserve(byte_text.size());
  for (char16_t c : byte_text) {
    if (c > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<char>(c));
  }
  return bytes;
}

namespace {

template <class Char>
bool AllUtf8(std::basic_string_view<Char> s) {
  for (std::size_t i = 0; i < s.size();) {
    // Plain ASCII runs are the usual case: they need no decoding.
    if (Unit(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = SequenceLength(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  return AllUtf8(s);
}

bool IsValidUtf8(TextView byte_text) {
  return AllUtf8(byte_text);
}

std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at) {
  return SequenceLength(bytes.substr(at));
}

std::size_t Utf8SequenceAt(TextView byte_text, std::size_t at) {
  return SequenceLength(byte_text.substr(at));
}

std::string DecodeUtf8Lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = SequenceLength(s.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace corvane::report
