// Runtime errors: their numbers, descriptions and fixed source, what a handler sees as the
// failure being handled, and the checked 32-bit arithmetic.
#include "platform/runtime/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

#include "runtime/raises.h"

namespace corvane {
namespace {

using test::FailureOf;
using test::NumberOf;

// The ends of the 32-bit range: one step past either must raise 6, not wrap round.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

TEST(RuntimeError, CarriesItsNumberItsDescriptionAndTheRuntimeSource) {
  const std::pair<std::int32_t, Text> table[] = {
      {5, u"Invalid procedure call or argument"},
      {6, u"Overflow"},
      {7, u"Out of memory"},
      {9, u"Subscript out of range"},
      {13, u"Type mismatch"},
      {457, u"This key is already associated with an element of this collection"},
  };
  for (const auto& [number, description] : table) {
    // The init capture gives the lambda a plain copy, since a structured binding could not be
    // captured by name before C++20.
    auto f = FailureOf([n = number] { RaiseRuntimeError(n); });
    // Stops the test here, because the lines below dereference the optional.
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), number);
    EXPECT_EQ(f->description(), description);
    EXPECT_EQ(f->source(), u"Corvane");
  }
}

// What CurrentFailure makes of whatever was thrown.
Failure Caught(const std::function<void()>& thrower) {
  // CurrentFailure has to run inside the handler, while the exception is still the one being
  // handled. Its result is returned by value, so it outlives the handler.
  try {
    thrower();
  } catch (...) {
    return CurrentFailure();
  }
  // Records the test failure without leaving the function, so a Failure must still be returned.
  // Its number 0 matches none of the numbers the callers expect.
  ADD_FAILURE() << "nothing was thrown";
  return Failure(0, u"", u"");
}

TEST(CurrentFailure, OursAsItIsBadAllocAs7AndAnythingElseAs51) {
  // A Failure keeps all three parts, including its own source, which is not replaced by the
  // runtime's.
  Failure ours = Caught([] { throw Failure(1090, u"src", u"desc"); });
  EXPECT_EQ(ours.number(), 1090);
  EXPECT_EQ(ours.source(), u"src");
  EXPECT_EQ(ours.description(), u"desc");

  Failure memory = Caught([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.number(), 7);
  EXPECT_EQ(memory.description(), u"Out of memory");
  EXPECT_EQ(memory.source(), u"Corvane");

  // A standard exception other than bad_alloc becomes 51, with its what() text as the description.
  Failure foreign = Caught([] { throw std::out_of_range("index 12"); });
  EXPECT_EQ(foreign.number(), 51);
  EXPECT_EQ(foreign.description(), u"index 12");

  // A thrown int carries no text, so only the number is checked.
  Failure odd = Caught([] { throw 42; });
  EXPECT_EQ(odd.number(), 51);
}

TEST(Failure, WhatIsTheDescriptionInUtf8) {
  const Failure f(5, u"s", u"caf\u00e9");
  EXPECT_STREQ(f.what(), "caf\xc3\xa9");
}

struct ArithmeticCase {
  char op;  // '+' or '-'
  std::int32_t a, b;
  std::optional<std::int32_t> result;  // nullopt: overflow (6)
};

TEST(CheckedArithmetic, GivesTheTrueResultOrOverflow) {
  // The edge cases sit one step apart: 0 - kIntMin would be 2147483648 and overflows, while -1 -
  // kIntMin is exactly kIntMax and fits. Negating the right operand and adding would go wrong
  // here, since -kIntMin is itself out of range.
  const ArithmeticCase table[] = {
      {'+', 2, 3, 5},
      {'+', kIntMax, 0, kIntMax},
      {'+', kIntMax, 1, std::nullopt},
      {'+', kIntMax, 64, std::nullopt},
      {'+', kIntMin, -1, std::nullopt},
      {'+', kIntMin, kIntMax, -1},
      {'-', 5, 7, -2},
      {'-', kIntMin, 1, std::nullopt},
      {'-', 0, kIntMin, std::nullopt},
      {'-', -1, kIntMin, kIntMax},
      {'-', kIntMax, -1, std::nullopt},
  };
  for (const ArithmeticCase& c : table) {
    SCOPED_TRACE(testing::Message() << c.a << ' ' << c.op << ' ' << c.b);
    // No row expects 0, so a result that was never assigned cannot pass.
    std::int32_t got = 0;
    auto error = NumberOf([&] { got = c.op == '+' ? CheckedAdd(c.a, c.b) : CheckedSub(c.a, c.b); });
    if (c.result) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(got, *c.result);
    } else {
      EXPECT_EQ(error, 6);
    }
  }
}

TEST(CheckedArithmetic, LengthMustFitIn32SignedBits) {
  EXPECT_EQ(CheckedLength(0), 0);
  EXPECT_EQ(CheckedLength(static_cast<std::size_t>(kIntMax)), kIntMax);
  // The cast comes before the + 1, so 2147483648 is formed as a std::size_t and not by overflowing
  // a signed integer.
  EXPECT_EQ(NumberOf([] { CheckedLength(static_cast<std::size_t>(kIntMax) + 1); }), 6);
}

}  // namespace
}  // namespace corvane
