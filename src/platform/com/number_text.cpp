/*
 * Parses UTF-16 text into numbers or booleans and formats numbers back as narrow text, without
 * consulting the locale. Decimal input is validated by hand while an ASCII copy is built, which
 * then yields an exact integer where possible and a double through from_chars. Hex and octal input
 * takes a separate path that treats the digits as a bit pattern. Two helpers round halves to even,
 * for doubles and for integer division.
 */
#include "number_text.h"

#include <charconv>
#include <cmath>

namespace corvane::com {
namespace {

bool is_space(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

int digit_value(char16_t c, int radix) {
  int v = -1;
  if (c >= u'0' && c <= u'9') v = c - u'0';
  if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
  if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
  // Rejects digits too large for the radix, such as '8' in octal, and passes on the -1 of a
  // non-digit.
  return v < radix ? v : -1;
}

char16_t upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
}

ParsedNumber parse_radix(std::u16string_view digits, int radix) {
  ParsedNumber out;
  if (digits.empty()) return out;
  uint64_t value = 0;
  const int bits_per_digit = radix == 16 ? 4 : 3;
  for (const char16_t c : digits) {
    const int v = digit_value(c, radix);
    if (v < 0) return out;
    // Tests the bits that the next shift would push out. Leading zeros therefore never overflow,
    // however many there are.
    if ((value >> (64 - bits_per_digit)) != 0) {
      out.status = ParsedNumber::Status::overflow;
      return out;
    }
    value = value << bits_per_digit | static_cast<uint64_t>(v);
  }
  // The text is a bit pattern of the smallest width that holds it.
  Wide signed_value;
  // The value, not the digit count, picks the width: &HFFFF and &H0000FFFF both give -1, while
  // &H10000 gives 65536.
  if (value <= 0xFFFF) {
    signed_value = static_cast<int16_t>(value);
  } else if (value <= 0xFFFFFFFF) {
    signed_value = static_cast<int32_t>(value);
  } else {
    signed_value = static_cast<int64_t>(value);
  }
  out.status = ParsedNumber::Status::ok;
  out.exact = true;
  out.integer = signed_value;
  out.real = static_cast<double>(signed_value);
  return out;
}

}  // namespace

ParsedNumber parse_number(std::u16string_view text) {
  ParsedNumber out;
  text = trim(text);
  if (text.size() >= 2 && text[0] == u'&') {
    const char16_t kind = upper(text[1]);
    if (kind == u'H') return parse_radix(text.substr(2), 16);
    if (kind == u'O') return parse_radix(text.substr(2), 8);
    return out;
  }

  // Validate the decimal form and copy it as ASCII for from_chars (which takes no '+').
  std::string ascii;
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    if (text[i] == u'-') ascii += '-';
    ++i;
  }
  size_t integer_digits = 0;  // significant digits before the point (leading zeros skipped)
  size_t fraction_zeros = 0;  // zeros right after the point, before any other digit
  bool any_digit = false;
  bool nonzero = false;
  bool fraction = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    any_digit = true;
    // Counts from the first nonzero digit: "0100" has three significant digits.
    if (text[i] != u'0' || nonzero) {
      nonzero = true;
      ++integer_digits;
    }
    ascii += static_cast<char>(text[i]);
  }
  if (i < text.size() && text[i] == u'.') {
    fraction = true;
    ascii += '.';
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      any_digit = true;
      if (text[i] != u'0') nonzero = true;
      if (!nonzero) ++fraction_zeros;
      ascii += static_cast<char>(text[i]);
    }
  }
  // At least one digit is needed on either side of the point, so "5." and ".5" pass but "." and
  // "-" do not.
  if (!any_digit) return out;
  int64_t exponent = 0;
  bool has_exponent = false;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    has_exponent = true;
    ascii += 'e';
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
      ascii += static_cast<char>(text[i]);
      ++i;
    }
    const size_t exponent_start = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Stops growing at six digits to avoid overflow; ascii still receives the full exponent.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - u'0');
      ascii += static_cast<char>(text[i]);
    }
    if (i == exponent_start) return out;
    // Looks at the character just before the exponent digits, which is '-', '+' or the 'e' itself.
    if (ascii[ascii.size() - (i - exponent_start) - 1] == '-') exponent = -exponent;
  }
  if (i != text.size()) return out;

  out.status = ParsedNumber::Status::ok;
  // Thirty digits stay below 10^30, well within 128 bits. Longer integers are returned only as a
  // double.
  if (!fraction && !has_exponent && integer_digits <= 30) {
    Wide value = 0;
    for (const char c : ascii) {
      if (c != '-') value = value * 10 + (c - '0');
    }
    out.exact = true;
    out.integer = ascii.front() == '-' ? -value : value;
  }
  double real = 0;
  const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), real);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small to hold is zero; too large is an overflow.
    const int64_t magnitude = integer_digits > 0 ? exponent + static_cast<int64_t>(integer_digits)
                                                 : exponent - static_cast<int64_t>(fraction_zeros);
    // Magnitude places the number as 0.ddd times ten to that power. "1e400" gives 401, an
    // overflow; "0.001e-400" gives -400 - 2 = -402, which becomes zero.
    if (!nonzero || magnitude <= 0) {
      real = 0;
    } else {
      out.status = ParsedNumber::Status::overflow;
    }
  } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
    out.status = ParsedNumber::Status::not_a_number;
  }
  out.real = real;
  return out;
}

// Leaves *value untouched when neither word matches.
bool parse_boolean_word(std::u16string_view text, bool* value) {
  text = trim(text);
  const auto is = [&](std::u16string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (upper(text[i]) != upper(word[i])) return false;
    }
    return true;
  };
  if (is(u"True")) {
    *value = true;
    return true;
  }
  if (is(u"False")) {
    *value = false;
    return true;
  }
  return false;
}

// The value must lie between -2^63 and 2^64 - 1, because each branch narrows it to 64 bits.
std::string format_integer(Wide value) {
  char buffer[48];
  std::to_chars_result result;
  if (value < 0) {
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(value));
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(value));
  }
  return std::string(buffer, result.ptr);
}

std::string format_double(double value, int significant_digits) {
  if (value == 0) return "0";  // also for -0
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::general, significant_digits);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');  // 1E+20, INF, NAN
  }
  return text;
}

std::string format_currency(int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
  // counterpart does not fit.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : scaled;
  std::string text = negative ? "-" : "";
  text += format_integer(static_cast<Wide>(magnitude / 10000));
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros: 10500 has fraction 500, padded to "0500" and trimmed to "05",
    // giving "1.05".
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += '.' + digits;
  }
  return text;
}

double round_half_even(double value) {
  const double floor = std::floor(value);
  const double rest = value - floor;
  if (rest > 0.5) return floor + 1;
  if (rest < 0.5) return floor;
  // On an exact half the even neighbour wins: -2.5 has floor -3, which is odd, so the result is
  // -2.
  return std::fmod(floor, 2) == 0 ? floor : floor + 1;
}

// Expects a positive divisor, since twice the remainder's magnitude is compared with it directly.
// For 25 / 10 the quotient 2 is even and stays; for 35 / 10 it is 3 and becomes 4.
Wide round_half_even_divide(Wide value, Wide divisor) {
  Wide quotient = value / divisor;
  Wide remainder = value % divisor;  // has the sign of value
  const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) {
    // The direction comes from value because the quotient may be 0: -7 / 10 truncates to 0 and
    // must become -1.
    quotient += value < 0 ? -1 : 1;
  }
  return quotient;
}

}  // namespace corvane::com
