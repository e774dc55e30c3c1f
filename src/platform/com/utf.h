// UTF-16 (automation strings) <-> UTF-8 (file names, the registry, messages).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::com {

// Unpaired surrogates make the text unconvertible: nullopt.
std::optional<std::string> to_utf8(std::u16string_view text);
// Invalid UTF-8 sequences become U+FFFD, so a message from the system always arrives.
std::u16string to_utf16(std::string_view text);

}  // namespace corvane::com
