/*
 * Classifies, trims and compares header bytes by fixed ASCII ranges, with one folding helper
 * behind every case-insensitive test, so bytes from 0x80 up match only themselves and are never
 * token characters.
 */
#include "text.h"

namespace corvane::host {
namespace {

constexpr unsigned char LowerAscii(unsigned char c) noexcept {
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61); the range test keeps '[' (0x5B) from
  // becoming '{' (0x7B).
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

}  // namespace

// The result points into the caller's bytes, so it must not outlive them; all blanks give an empty
// view.
std::string_view Trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(static_cast<unsigned char>(a[i])) !=
        LowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(LowerAscii(static_cast<unsigned char>(c)));
  return out;
}

bool IsTokenChar(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return true;
  if (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) noexcept {
  // The loop below would accept an empty string.
  if (s.empty()) return false;
  for (const char c : s)
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  return true;
}

bool IsControl(unsigned char c) noexcept {
  // CR, LF and NUL fall below 0x20; DEL (0x7F) needs its own test.
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

}  // namespace corvane::host
