#include "platform/runtime/variant.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/runtime/errors.h"

namespace corvane {

const std::vector<std::uint8_t>& ByteArray::bytes() const {
  // One shared empty vector stands in for absent storage, so reading leaves a null array null.
  static const std::vector<std::uint8_t> none;
  return storage_ ? *storage_ : none;
}

std::vector<std::uint8_t>& ByteArray::bytes() {
  // Asking for the writable vector turns a null array into an empty one, even if nothing is then
  // written. Overload choice goes by constness, so a mere read through a non-const ByteArray does
  // this too.
  if (!storage_) storage_.emplace();
  return *storage_;
}

std::optional<double> ParseNumber(TextView text) {
  TextView t = text;
  auto is_space = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;

  if (t.size() > 2 && t[0] == u'&' &&
      (t[1] == u'H' || t[1] == u'h' || t[1] == u'O' || t[1] == u'o')) {
    const int base = (t[1] == u'H' || t[1] == u'h') ? 16 : 8;
    std::uint64_t value = 0;
    for (char16_t c : t.substr(2)) {
      int digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        return std::nullopt;
      if (digit >= base) return std::nullopt;
      value = value * base + digit;
      // Checking after each digit keeps value within 32 bits before the next multiplication, so
      // the 64-bit arithmetic can't overflow. &HFFFF gives 65535, and &HFFFFFFFF still passes and
      // gives -1.
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    // Hex and octal literals are 32-bit patterns, as the runtime reads them.
    return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  }

  // Only characters checked here reach strtod, which by itself would also accept forms such as
  // "inf" and "0x10".
  std::string ascii;
  std::size_t i = 0;
  if (t[i] == u'+' || t[i] == u'-') ascii.push_back(static_cast<char>(t[i++]));
  bool digits = false;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
    ascii.push_back(static_cast<char>(t[i++])), digits = true;
  if (i < t.size() && t[i] == u'.') {
    ascii.push_back('.');
    ++i;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
      ascii.push_back(static_cast<char>(t[i++])), digits = true;
  }
  // A digit on either side of the point is enough: "5." and ".5" pass, "." and "-" don't.
  if (!digits) return std::nullopt;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    ascii.push_back('e');
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ascii.push_back(static_cast<char>(t[i++]));
    bool exp_digits = false;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9')
      ascii.push_back(static_cast<char>(t[i++])), exp_digits = true;
    if (!exp_digits) return std::nullopt;
  }
  // Leftover characters reject the whole text, so "12abc" is not read as 12.
  if (i != t.size()) return std::nullopt;
  return std::strtod(ascii.c_str(), nullptr);
}

bool IsNumeric(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Boolean:
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double:
      return true;
    case VarType::Text:
      return ParseNumber(v.AsText()).has_value();
    default:
      return false;
  }
}

double ToDouble(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty:
      return 0;
    case VarType::Boolean:
      return v.AsBoolean() ? -1 : 0;
    case VarType::Integer:
      return v.AsInteger();
    case VarType::Long:
      return v.AsLong();
    case VarType::Double:
      return v.AsDouble();
    case VarType::Text:
      if (auto d = ParseNumber(v.AsText())) return *d;
      break;
    default:
      break;
  }
  // Text that doesn't parse ends up here, as do null, arrays, objects and missing arguments.
  RaiseRuntimeError(kTypeMismatch);
}

std::int32_t RoundToLong(double d) {
  // NaN would pass both range comparisons below as false and reach the cast, which is undefined
  // for it.
  if (std::isnan(d)) RaiseRuntimeError(kOverflow);
  double r = std::nearbyint(d);  // the default rounding mode: to nearest, halves to even
  // The range is tested after rounding: 2147483647.4 becomes 2147483647 and passes, while
  // 2147483647.5 goes to the even 2147483648 and overflows.
  if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    RaiseRuntimeError(kOverflow);
  return static_cast<std::int32_t>(r);
}

std::int32_t ToLong(const Variant& v) {
  switch (v.type()) {
    case VarType::Long:
      return v.AsLong();
    case VarType::Integer:
      return v.AsInteger();
    default:
      return RoundToLong(ToDouble(v));
  }
}

Text ToText(const Variant& v) {
  switch (v.type()) {
    case VarType::Empty:
      return Text();
    case VarType::Text:
      return v.AsText();
    case VarType::Boolean:
      return v.AsBoolean() ? u"True" : u"False";
    case VarType::Integer:
      return FromUtf8(std::to_string(v.AsInteger()));
    case VarType::Long:
      return FromUtf8(std::to_string(v.AsLong()));
    case VarType::Double: {
      double d = v.AsDouble();
      // The bound keeps the cast to long long in range. Whole numbers from 1e15 up take the format
      // below, where 1e15 itself reads "1e+15".
      if (d == std::floor(d) && std::fabs(d) < 1e15)
        return FromUtf8(std::to_string(static_cast<long long>(d)));
      char buf[32];
      // Fifteen significant digits drop binary rounding noise, so the sum 0.1 + 0.2 reads "0.3".
      std::snprintf(buf, sizeof buf, "%.15g", d);
      return FromUtf8(buf);
    }
    default:
      RaiseRuntimeError(kTypeMismatch);
  }
}

}  // namespace corvane
