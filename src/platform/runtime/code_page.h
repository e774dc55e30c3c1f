// The host's narrow code page: how body bytes widen to byte text and how a character narrows
// back. ISO-8859-1 is the default, where the two are exact inverses for all 256 bytes. Tests
// replace it on the current thread (CodePageScope) with a multi-byte one to reach the failures
// that only such a code page produces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/text.h"

namespace corvane {

class CodePage {
 public:
  virtual ~CodePage() = default;
  // Appends the text that the bytes widen to.
  virtual void Widen(const std::uint8_t* bytes, std::size_t n, Text& out) const = 0;
  // The character's narrow code: 0..255 for a single byte, larger when it takes two bytes.
  virtual std::uint32_t NarrowCode(char16_t c) const = 0;
  // Whether every byte is one character and back (lets callers skip per-character checks).
  virtual bool IsSingleByte() const = 0;
};

// ISO-8859-1: byte b is character U+00bb; characters above U+00FF narrow to '?' (63).
const CodePage& Latin1CodePage();

// A double-byte code page for tests: bytes 0x81..0x9F lead a two-byte character
// (lead << 8 | trail, one character for two bytes); a lead byte at the very end widens to
// U+FFFD. Every other byte is its own Latin-1 character.
const CodePage& TestDoubleByteCodePage();

// The code page in force on this thread.
const CodePage& CurrentCodePage();

// Puts a code page in force on this thread for the scope's life.
class CodePageScope {
 public:
  explicit CodePageScope(const CodePage& page);
  ~CodePageScope();
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;

 private:
  const CodePage* previous_;
};

}  // namespace corvane
