// Variant: the automation variant as the component sees it, with the value tests and
// conversions of the language runtime (is numeric, to a 32-bit integer, is missing).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "platform/runtime/object.h"
#include "platform/runtime/text.h"

namespace corvane {

// A one-dimensional array of bytes. It has three distinct states: no storage at all (the null
// array reference, with no bounds), storage with no elements, and storage with elements.
class ByteArray {
 public:
  ByteArray() = default;  // no storage
  explicit ByteArray(std::vector<std::uint8_t> bytes, std::int32_t lower_bound = 0)
      : storage_(std::move(bytes)), lower_bound_(lower_bound) {}

  bool HasStorage() const noexcept { return storage_.has_value(); }
  // Bounds exist only with storage; an empty array has upper = lower - 1.
  std::int32_t LowerBound() const noexcept { return lower_bound_; }
  std::int32_t UpperBound() const noexcept {
    return lower_bound_ + static_cast<std::int32_t>(storage_ ? storage_->size() : 0) - 1;
  }
  std::size_t size() const noexcept { return storage_ ? storage_->size() : 0; }
  const std::vector<std::uint8_t>& bytes() const;
  std::vector<std::uint8_t>& bytes();
  friend bool operator==(const ByteArray&, const ByteArray&) = default;

 private:
  std::optional<std::vector<std::uint8_t>> storage_;
  std::int32_t lower_bound_ = 0;
};

enum class VarType {
  Empty,    // uninitialised
  Null,     // no valid data
  Boolean,  // true is -1 at the automation edge
  Integer,  // 16-bit signed
  Long,     // 32-bit signed
  Double,
  Text,
  Bytes,    // ByteArray
  Object,   // Ref<Object>, possibly null (Nothing)
  Missing,  // an optional argument that was not passed
};

class Variant {
 public:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) = default;
  };
  struct MissingTag {
    friend bool operator==(MissingTag, MissingTag) = default;
  };

  Variant() = default;
  Variant(bool b) : v_(b) {}
  Variant(std::int16_t i) : v_(i) {}
  Variant(std::int32_t i) : v_(i) {}
  Variant(double d) : v_(d) {}
  Variant(Text t) : v_(std::move(t)) {}
  Variant(const char16_t* t) : v_(Text(t)) {}
  Variant(ByteArray a) : v_(std::move(a)) {}
  Variant(Ref<Object> o) : v_(std::move(o)) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Variant(Ref<T> o) : v_(Ref<Object>(std::move(o))) {}

  static Variant Null() { return Variant(NullTag{}); }
  static Variant Missing() { return Variant(MissingTag{}); }

  VarType type() const noexcept { return static_cast<VarType>(v_.index()); }
  bool IsEmpty() const noexcept { return type() == VarType::Empty; }
  bool IsNull() const noexcept { return type() == VarType::Null; }
  bool IsText() const noexcept { return type() == VarType::Text; }
  bool IsBytes() const noexcept { return type() == VarType::Bytes; }
  bool IsObject() const noexcept { return type() == VarType::Object; }

  bool AsBoolean() const { return std::get<bool>(v_); }
  std::int16_t AsInteger() const { return std::get<std::int16_t>(v_); }
  std::int32_t AsLong() const { return std::get<std::int32_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const Text& AsText() const& { return std::get<Text>(v_); }
  Text AsText() && { return std::move(std::get<Text>(v_)); }
  const ByteArray& AsBytes() const& { return std::get<ByteArray>(v_); }
  ByteArray AsBytes() && { return std::move(std::get<ByteArray>(v_)); }
  const Ref<Object>& AsObject() const { return std::get<Ref<Object>>(v_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  explicit Variant(NullTag t) : v_(t) {}
  explicit Variant(MissingTag t) : v_(t) {}
  std::variant<std::monostate, NullTag, bool, std::int16_t, std::int32_t, double, Text, ByteArray,
               Ref<Object>, MissingTag>
      v_;
};

// Whether an optional argument was left out.
inline bool IsMissing(const Variant& v) noexcept {
  return v.type() == VarType::Missing;
}

// The runtime's "is numeric": numbers, Booleans, empty (which counts as 0), and text that reads
// as a number (spaces around it, a sign, digits with an optional decimal point and exponent, or
// &H / &O followed by hexadecimal or octal digits).
bool IsNumeric(const Variant& v);

// The number a numeric variant stands for; type mismatch (13) when it is not numeric.
double ToDouble(const Variant& v);

// Conversion to a 32-bit signed integer, a fraction rounded to the nearest integer with halves
// going to the even neighbour; overflow (6) outside the range, type mismatch (13) when the value
// is not numeric.
std::int32_t ToLong(const Variant& v);
std::int32_t RoundToLong(double d);

// The value as text: text as it is, empty as "", numbers in decimal, Booleans as "True"/"False";
// type mismatch (13) for null, arrays and objects.
Text ToText(const Variant& v);

// Parses the runtime's numeric text; nullopt when the text is not a number.
std::optional<double> ParseNumber(TextView text);

}  // namespace corvane
