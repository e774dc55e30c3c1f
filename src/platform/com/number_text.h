// Numbers as automation text: what VariantChangeType reads from and writes to a BSTR. The
// invariant form throughout ('.' as decimal point), whatever the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::com {

__extension__ typedef __int128 Wide;  // holds every integer type a VARIANT carries

struct ParsedNumber {
  enum class Status { ok, not_a_number, overflow } status = Status::not_a_number;
  bool exact = false;  // integer holds the value exactly (no fraction, no exponent, or hex)
  Wide integer = 0;
  double real = 0;
};

// Accepts surrounding white space, a sign, digits with an optional decimal point, an exponent,
// or "&H" hex / "&O" octal, which give the 16-, 32- or 64-bit pattern their size needs.
ParsedNumber parse_number(std::u16string_view text);

// Whether the text, trimmed, is "True" or "False" in any case; sets *value.
bool parse_boolean_word(std::u16string_view text, bool* value);

std::string format_integer(Wide value);
std::string format_double(double value, int significant_digits);
std::string format_currency(int64_t scaled);  // scaled by 10,000

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double value);
Wide round_half_even_divide(Wide value, Wide divisor);

}  // namespace corvane::com
