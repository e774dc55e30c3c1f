// Variant: its states, the byte array's three states, and the runtime's value tests and
// conversions (is numeric, to a 32-bit integer with halves to even, to text).
#include "platform/runtime/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/raises.h"

namespace corvane {
namespace {

using test::NumberOf;

// The ends of the range ToLong can return; the cases below reach both by rounding.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Parameterised cases print as their names.
template <class Case>
requires requires(const Case& c) {
  // Limits the template to types with a name member, so that other types keep the printing
  // GoogleTest gives them.
  c.name;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the case type.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The least that can be a live object, for the tests that need a reference that is not null.
class Thing : public Object {};

TEST(ByteArray, NoStorageNoElementsAndElementsAreThreeDistinctStates) {
  const ByteArray none;
  // An explicit empty vector gives storage with no elements, unlike the default constructor above,
  // which gives no storage.
  const ByteArray zero(std::vector<std::uint8_t>{});
  const ByteArray three({7, 8, 9});

  EXPECT_FALSE(none.HasStorage());
  EXPECT_EQ(none.size(), 0u);

  EXPECT_TRUE(zero.HasStorage());
  EXPECT_EQ(zero.size(), 0u);
  // An upper bound below the lower one is how an array without elements shows in its bounds, so a
  // loop from lower to upper runs zero times.
  EXPECT_LT(zero.UpperBound(), zero.LowerBound());

  EXPECT_TRUE(three.HasStorage());
  EXPECT_EQ(three.LowerBound(), 0);
  EXPECT_EQ(three.UpperBound(), 2);
  EXPECT_EQ(three.bytes(), (std::vector<std::uint8_t>{7, 8, 9}));

  // Both have size 0, so equality must look at the storage too, and the difference must survive
  // being wrapped in a Variant.
  EXPECT_NE(none, zero);
  EXPECT_NE(zero, three);
  EXPECT_NE(Variant(none), Variant(zero));
}

TEST(ByteArray, KeepsItsLowerBoundThroughAVariant) {
  // The second argument is the lower bound. The upper one follows as lower + size - 1, here 1 + 3
  // - 1 = 3.
  const Variant v(ByteArray({1, 2, 3}, 1));
  ASSERT_TRUE(v.IsBytes());
  EXPECT_EQ(v.AsBytes().LowerBound(), 1);
  EXPECT_EQ(v.AsBytes().UpperBound(), 3);
  EXPECT_NE(v, Variant(ByteArray({1, 2, 3})));  // same bytes, other bounds

  // The same sum with no elements: 1 + 0 - 1 = 0, one below the lower bound.
  const ByteArray empty_from_one(std::vector<std::uint8_t>{}, 1);
  EXPECT_EQ(empty_from_one.LowerBound(), 1);
  EXPECT_EQ(empty_from_one.UpperBound(), 0);
}

// The C++ type of the argument alone picks the state: 3, 3.0 and u"3" become Long, Double and
// Text, and the text is not turned into a number.
TEST(Variant, EachConstructorGivesItsOwnType) {
  EXPECT_EQ(Variant().type(), VarType::Empty);
  EXPECT_EQ(Variant::Null().type(), VarType::Null);
  EXPECT_EQ(Variant::Missing().type(), VarType::Missing);
  EXPECT_EQ(Variant(true).type(), VarType::Boolean);
  EXPECT_EQ(Variant(std::int16_t{3}).type(), VarType::Integer);
  EXPECT_EQ(Variant(3).type(), VarType::Long);
  EXPECT_EQ(Variant(3.0).type(), VarType::Double);
  EXPECT_EQ(Variant(u"3").type(), VarType::Text);
  EXPECT_EQ(Variant(ByteArray()).type(), VarType::Bytes);
  EXPECT_EQ(Variant(MakeRef<Thing>()).type(), VarType::Object);
  EXPECT_EQ(Variant(Ref<Object>()).type(), VarType::Object);  // Nothing is still an object

  // A missing argument is a state of its own, so neither Empty nor Null may be taken for it.
  EXPECT_TRUE(IsMissing(Variant::Missing()));
  EXPECT_FALSE(IsMissing(Variant()));
  EXPECT_FALSE(IsMissing(Variant::Null()));
}

TEST(Variant, HoldsTheSameObjectItWasGiven) {
  Ref<Thing> thing = MakeRef<Thing>();
  const Variant v(thing);
  EXPECT_EQ(v.AsObject().get(), thing.get());
  // One reference is held by thing and one by the Variant, which shares the object and does not
  // copy it.
  EXPECT_EQ(thing->RefCount(), 2u);
}

struct NumericCase {
  // Also becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  Variant value;
  bool numeric;
  std::optional<std::int32_t> as_long;  // nullopt: ToLong fails with `error`
  // Read only when as_long is nullopt; rows that convert leave it at 0.
  std::int32_t error = 0;
};

class NumericValue : public ::testing::TestWithParam<NumericCase> {};

// The two functions agree in this sense: in the table, a value that is not numeric fails in ToLong
// with 13, and a numeric one either converts or fails with 6 because it does not fit.
TEST_P(NumericValue, IsNumericAndToLongAgree) {
  const NumericCase& c = GetParam();
  EXPECT_EQ(IsNumeric(c.value), c.numeric);
  if (c.as_long) {
    std::int32_t got = 0;
    EXPECT_EQ(NumberOf([&] { got = ToLong(c.value); }), std::nullopt);
    EXPECT_EQ(got, *c.as_long);
  } else {
    EXPECT_EQ(NumberOf([&] { ToLong(c.value); }), c.error);
  }
}

// NaN is expected to count as numeric and to fail in ToLong with 6, like a number out of range,
// not with 13.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounding comes before the range check: 2147483647.5 goes to the even 2147483648 and overflows,
// while -2147483648.5 goes to the even -2147483648 and fits. Text is read as a number first and
// then rounded alike, so " 2.5 " gives 2. Hex digits are taken as a 32-bit pattern, so &HFFFFFFFF
// is -1, although decimal 3000000000 overflows. An Empty value counts as 0, but an empty text is
// not a number and fails with 13.
INSTANTIATE_TEST_SUITE_P(
    Values, NumericValue,
    ::testing::Values(
        NumericCase{"Long", Variant(64), true, 64},
        NumericCase{"Integer", Variant(std::int16_t{-3}), true, -3},
        NumericCase{"WholeDouble", Variant(7.0), true, 7},
        NumericCase{"HalfDownToEven", Variant(2.5), true, 2},
        NumericCase{"HalfUpToEven", Variant(3.5), true, 4},
        NumericCase{"HalfToZero", Variant(0.5), true, 0},
        NumericCase{"OneAndAHalf", Variant(1.5), true, 2},
        NumericCase{"NegativeHalf", Variant(-2.5), true, -2},
        NumericCase{"NegativeOneAndAHalf", Variant(-1.5), true, -2},
        NumericCase{"BelowHalf", Variant(2.4999), true, 2},
        NumericCase{"AboveHalf", Variant(2.5001), true, 3},
        NumericCase{"LargestLong", Variant(2147483647.0), true, kIntMax},
        NumericCase{"HalfAboveLargestRoundsOut", Variant(2147483647.5), true, std::nullopt, 6},
        NumericCase{"OneAboveLargest", Variant(2147483648.0), true, std::nullopt, 6},
        NumericCase{"HalfBelowSmallestRoundsIn", Variant(-2147483648.5), true, kIntMin},
        NumericCase{"OneBelowSmallest", Variant(-2147483649.0), true, std::nullopt, 6},
        NumericCase{"NaN", Variant(kNaN), true, std::nullopt, 6},
        NumericCase{"DigitsText", Variant(u"64"), true, 64},
        NumericCase{"SpacedDecimalText", Variant(u" 2.5 "), true, 2},
        NumericCase{"SignedText", Variant(u"-7"), true, -7},
        NumericCase{"PlusText", Variant(u"+7"), true, 7},
        NumericCase{"LeadingPointText", Variant(u".5"), true, 0},
        NumericCase{"ExponentText", Variant(u"1e3"), true, 1000},
        NumericCase{"HexText", Variant(u"&HFF"), true, 255},
        NumericCase{"LowerHexText", Variant(u"&hff"), true, 255},
        NumericCase{"OctalText", Variant(u"&O17"), true, 15},
        NumericCase{"HexAllOnesIsMinusOne", Variant(u"&HFFFFFFFF"), true, -1},
        NumericCase{"TooLargeText", Variant(u"3000000000"), true, std::nullopt, 6},
        NumericCase{"LettersText", Variant(u"abc"), false, std::nullopt, 13},
        NumericCase{"EmptyText", Variant(u""), false, std::nullopt, 13},
        NumericCase{"SpacesText", Variant(u"   "), false, std::nullopt, 13},
        NumericCase{"SignOnlyText", Variant(u"-"), false, std::nullopt, 13},
        NumericCase{"TwoPointsText", Variant(u"1.2.3"), false, std::nullopt, 13},
        NumericCase{"TwoNumbersText", Variant(u"2 3"), false, std::nullopt, 13},
        NumericCase{"ExponentWithoutDigits", Variant(u"1e"), false, std::nullopt, 13},
        NumericCase{"HexWithoutDigits", Variant(u"&H"), false, std::nullopt, 13},
        NumericCase{"BadHexDigit", Variant(u"&HFG"), false, std::nullopt, 13},
        NumericCase{"BadOctalDigit", Variant(u"&O8"), false, std::nullopt, 13},
        NumericCase{"Empty", Variant(), true, 0},
        NumericCase{"Null", Variant::Null(), false, std::nullopt, 13},
        NumericCase{"True", Variant(true), true, -1}, NumericCase{"False", Variant(false), true, 0},
        NumericCase{"Missing", Variant::Missing(), false, std::nullopt, 13},
        NumericCase{"Bytes", Variant(ByteArray({1})), false, std::nullopt, 13},
        NumericCase{"Object", Variant(Ref<Object>()), false, std::nullopt, 13}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToText, GivesTextsNumbersAndBooleansAndRejectsTheRest) {
  // Empty converts to an empty text, whereas Null below is an error.
  EXPECT_EQ(ToText(Variant()), u"");
  EXPECT_EQ(ToText(Variant(u"a b")), u"a b");
  EXPECT_EQ(ToText(Variant(42)), u"42");
  EXPECT_EQ(ToText(Variant(std::int16_t{-3})), u"-3");
  // A whole Double is written without a decimal point, just like an integer.
  EXPECT_EQ(ToText(Variant(-3.0)), u"-3");
  EXPECT_EQ(ToText(Variant(2.5)), u"2.5");
  // Booleans become words here, although ToLong turns the same values into -1 and 0.
  EXPECT_EQ(ToText(Variant(true)), u"True");
  EXPECT_EQ(ToText(Variant(false)), u"False");
  EXPECT_EQ(NumberOf([] { ToText(Variant::Null()); }), 13);
  // The byte 65 is not read as the letter A: bytes are never converted to text here, and fail with
  // 13 as Null and objects do.
  EXPECT_EQ(NumberOf([] { ToText(Variant(ByteArray({65}))); }), 13);
  EXPECT_EQ(NumberOf([] { ToText(Variant(MakeRef<Thing>())); }), 13);
}

}  // namespace
}  // namespace corvane
