// GUID text in the braced registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <corvane/comrt.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::com {

constexpr size_t kGuidTextLength = 38;  // without the terminator

std::string guid_to_string(const GUID& guid);
// Exactly the braced form; hex digits in either case.
std::optional<GUID> parse_guid(std::string_view text);
std::optional<GUID> parse_guid(std::u16string_view text);

}  // namespace corvane::com
