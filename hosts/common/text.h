// Small text helpers the hosts share for what HTTP and MIME put in header fields: trimming
// optional whitespace, ASCII case-insensitive comparison, and the token grammar (RFC 9110 5.6.2).
// Header values are bytes, not characters: nothing here looks at a locale.
#pragma once

#include <string>
#include <string_view>

namespace corvane::host {

// Without the spaces and tabs (OWS) around it.
std::string_view Trim(std::string_view s) noexcept;

// Equal when letters are compared without regard to ASCII case.
bool IEquals(std::string_view a, std::string_view b) noexcept;
bool IStartsWith(std::string_view s, std::string_view prefix) noexcept;
// With ASCII letters in lower case.
std::string Lower(std::string_view s);

// tchar: what a token (a method, a field name, a coding, a parameter name) is made of.
bool IsTokenChar(unsigned char c) noexcept;
// One or more tchar.
bool IsToken(std::string_view s) noexcept;
// A control character other than HTAB (CTL of RFC 5234, less the tab a field value may hold).
bool IsControl(unsigned char c) noexcept;

// Calls `each` with every element of a comma-separated list (#rule), trimmed; empty elements
// are passed too, so that a caller can ignore or refuse them.
template <class Each>
void ForEachListElement(std::string_view list, Each&& each) {
  for (;;) {
    const std::size_t comma = list.find(',');
    each(Trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace corvane::host
