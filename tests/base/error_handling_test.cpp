// Error reporting: how RaiseError builds a report's number, description and source from a code,
// the failure being handled and the debug level, and how the Guarded handlers chain reports.
#include "base/error_handling.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/globals.h"
#include "platform/runtime/errors.h"
#include "runtime/raises.h"

namespace corvane {
namespace {

// The lowest code there is. Subtracted from 0x80040000 it gives 262144, the largest positive
// number a report can have.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Sets the thread's debug level for one test and puts the old one back.
class DebugLevel {
 public:
  // The old level is saved in the initialiser, before the body replaces it. Restoring in the
  // destructor also covers a test that an ASSERT ends early.
  explicit DebugLevel(std::int32_t level) : saved_(Globals::DebugMode()) {
    Globals::SetDebugMode(level);
  }
  ~DebugLevel() { Globals::SetDebugMode(saved_); }

 private:
  std::int32_t saved_;
};

using test::FailureOf;

// Parameterised cases print as their names.
template <class Case>
requires requires(const Case& c) {
  // Limits the printer to case types that have a name. CodeCase, SourceCase and PlatformCase have
  // none and keep googletest's default output.
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// A platform failure that a handler may be handling.
const Failure kHandled(5, u"Corvane", u"handled text");

// The number is 0x80040000 minus the code in signed 32-bit terms, where 0x80040000 is -2147221504.
// So 1090 gives -2147222594, and -2147222594 used as a code gives 1090 again.
struct CodeCase {
  std::int32_t code;
  std::int32_t number;
  Text description;  // with kHandled being handled
  // Differs from the field above in the rows with codes up to 512: they take their text from the
  // handled failure, so without one it is empty.
  Text description_without_handled;
};

class ReportOfCode : public ::testing::TestWithParam<CodeCase> {};

// Raises the same code with and without a handled failure: the number must be equal in both, while
// the description may differ.
TEST_P(ReportOfCode, HasTheNumberAndDescriptionOfTheCode) {
  const CodeCase& c = GetParam();
  // At level 0 the source is the fixed component name, so neither "Proc()" nor the handled source
  // shows up in it.
  DebugLevel off(0);
  auto with = FailureOf([&] { RaiseError(c.code, u"Proc()", &kHandled); });
  ASSERT_TRUE(with);
  EXPECT_EQ(with->number(), c.number);
  // A report numbered 0 would look like no failure at all to the caller.
  EXPECT_NE(with->number(), 0);
  EXPECT_EQ(with->description(), c.description);
  EXPECT_EQ(with->source(), u"Corvane::Tamrel");

  auto without = FailureOf([&] { RaiseError(c.code, u"Proc()"); });
  ASSERT_TRUE(without);
  EXPECT_EQ(without->number(), c.number);
  EXPECT_EQ(without->description(), c.description_without_handled);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReportOfCode,
    ::testing::Values(
        // The component's own codes: 0x80040000 - code, with the table's message.
        CodeCase{1010, -2147222514, u"Internal error #1010", u"Internal error #1010"},
        CodeCase{1020, -2147222524, u"Internal error #1020", u"Internal error #1020"},
        CodeCase{1030, -2147222534, u"Internal error #1030", u"Internal error #1030"},
        CodeCase{1040, -2147222544, u"Internal error #1040", u"Internal error #1040"},
        CodeCase{1050, -2147222554, u"Internal error #1050", u"Internal error #1050"},
        CodeCase{1060, -2147222564, u"Internal error #1060", u"Internal error #1060"},
        CodeCase{1070, -2147222574, u"Cannot upload more than 1 Gb.",
                 u"Cannot upload more than 1 Gb."},
        CodeCase{1080, -2147222584, u"Line delimiter cannot be empty.",
                 u"Line delimiter cannot be empty."},
        CodeCase{1090, -2147222594, u"Upload data is missing.", u"Upload data is missing."},
        CodeCase{9999, -2147231503, u"Unknown error.", u"Unknown error."},
        // Just above the threshold: the description is replaced.
        CodeCase{513, -2147222017, u"Internal error #513", u"Internal error #513"},
        // Up to 512, and every negative code: the handled description is kept.
        CodeCase{512, -2147222016, u"handled text", u""},
        CodeCase{5, -2147221509, u"handled text", u""},
        CodeCase{-2147222594, 1090, u"handled text", u""},  // 0x8003FBBE back to 1090
        CodeCase{-1, -2147221503, u"handled text", u""},
        CodeCase{kIntMin, 262144, u"handled text", u""},
        // The largest code that still has a number, and the platform's 0x80004005 made positive.
        CodeCase{262144, kIntMin, u"Internal error #262144", u"Internal error #262144"},
        CodeCase{245755, -2147467259, u"Internal error #245755", u"Internal error #245755"}));

// 0x80040000 - 262145 would be one below the smallest 32-bit integer, so the caller gets the
// runtime's overflow failure instead of a report. Neither the handled text nor the procedure name
// may appear in it, and both debug levels are tried because the level must make no difference.
TEST(ReportOfCode, AboveTheLargestReportableCodeRaisesTheRuntimeOverflowError) {
  for (std::int32_t level : {0, 1}) {
    DebugLevel debug(level);
    for (std::int32_t code : {262145, 1000000, kIntMax}) {
      auto f = FailureOf([&] { RaiseError(code, u"Proc()", &kHandled); });
      ASSERT_TRUE(f);
      EXPECT_EQ(f->number(), kOverflow) << code;
      EXPECT_EQ(f->source(), kRuntimeSource) << code;
      EXPECT_EQ(f->description(), u"Overflow") << code;
    }
  }
}

TEST(ReportOfCode, HandledNumberOf0x80040000StillFailsWithANonZeroNumber) {
  // 0x80040000 - 0x80040000 is 0, which marks no failure; the report keeps 0x80040000.
  const Failure odd(kReportBase, u"Host", u"odd failure");
  // Passing the handled failure's own number as the code is what a Guarded handler without a fixed
  // code does.
  auto f = FailureOf([&] { RaiseError(odd.number(), u"Proc()", &odd); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), kReportBase);
  EXPECT_EQ(f->description(), u"odd failure");

  // It keeps failing through any number of handlers.
  auto chained =
      FailureOf([&] { Guarded(u"Outer()", [&] { Guarded(u"Inner()", [&] { throw odd; }); }); });
  // Other numbers alternate from handler to handler, but this one maps to itself. Its code is
  // negative too, so the description is kept at both steps.
  ASSERT_TRUE(chained);
  EXPECT_NE(chained->number(), 0);
  EXPECT_EQ(chained->description(), u"odd failure");
}

// At level 0 or below the source is the fixed name, whatever is being handled. Above 0 it is the
// handled source, or nothing, followed by "@" and the procedure name, so the sources build up a
// trace from the innermost procedure outwards.
struct SourceCase {
  std::int32_t debug_level;
  std::optional<Text> handled_source;  // nullopt: nothing is being handled
  Text source;
};

class ReportSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ReportSource, FollowsTheDebugLevelAndTheHandledSource) {
  const SourceCase& c = GetParam();
  DebugLevel debug(c.debug_level);
  std::optional<Failure> handled;
  // The number 9 and the text "x" have no influence on the expected source.
  if (c.handled_source) handled.emplace(9, *c.handled_source, u"x");
  auto f = FailureOf([&] { RaiseError(9999, u"Stream::Read()", handled ? &*handled : nullptr); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->source(), c.source);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ReportSource,
    ::testing::Values(SourceCase{0, std::nullopt, u"Corvane::Tamrel"},
                      SourceCase{0, Text(u"Corvane"), u"Corvane::Tamrel"},
                      SourceCase{-5, Text(u"Corvane"), u"Corvane::Tamrel"},
                      SourceCase{kIntMin, std::nullopt, u"Corvane::Tamrel"},
                      SourceCase{1, std::nullopt, u"@Stream::Read()"},
                      SourceCase{1, Text(u""), u"@Stream::Read()"},
                      SourceCase{1, Text(u"Corvane"), u"Corvane@Stream::Read()"},
                      SourceCase{kIntMax, Text(u"@A()@B()"), u"@A()@B()@Stream::Read()"}));

// Wraps the body in pass-the-caught-number handlers, innermost first, as the run nests them.
void ThroughHandlers(const std::vector<Text>& innermost_first, const std::function<void()>& body,
                     std::size_t at = 0) {
  // Recursion opens the outermost handler first, so depth "at" takes the name at size - 1 - at.
  // With three names, depth 0 opens the third, depth 2 the first, and depth 3 runs the body inside
  // them all. An empty list runs the body with no handler.
  if (at == innermost_first.size()) return body();
  Guarded(innermost_first[innermost_first.size() - 1 - at],
          [&] { ThroughHandlers(innermost_first, body, at + 1); });
}

// The report of the runtime's out-of-memory failure made by "InputStream::ReadInput()".
void ReadInputOutOfMemory() {
  // The std::bad_alloc reaches the code function as a Failure numbered kOutOfMemory and is swapped
  // for kErrDataMissing, so the report leaves here as -2147222594. The handlers around it then
  // flip that number: four of them give it back, three give 1090.
  GuardedWith(
      u"InputStream::ReadInput()",
      [](const Failure& f) { return f.number() == kOutOfMemory ? kErrDataMissing : f.number(); },
      [] { throw std::bad_alloc(); });
}

// The body makes the first failure, the handlers pass it up, and the remaining fields describe
// what is left after the outermost one.
struct ChainCase {
  const char* name;
  std::function<void()> body;
  std::vector<Text> handlers;  // innermost first
  // After an even number of handlers this is the number the body left, after an odd number
  // 0x80040000 minus it. In BlockSumOverflows the runtime's 6 passes three handlers as
  // -2147221510, 6 and -2147221510.
  std::int32_t number;
  Text description;
  // Compared at level 1; at level 0 the test expects the fixed component name instead.
  Text debug_source;
};

class ReportChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ReportChain, ScriptSeesTheNumberDescriptionAndSourceOfTheLastReport) {
  const ChainCase& c = GetParam();
  // The number and description must be the same at both levels; the source alone depends on the
  // level.
  for (std::int32_t level : {0, 1}) {
    DebugLevel debug(level);
    auto f = FailureOf([&] { ThroughHandlers(c.handlers, c.body); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), c.number) << "debug " << level;
    EXPECT_EQ(f->description(), c.description) << "debug " << level;
    EXPECT_EQ(f->source(), level > 0 ? c.debug_source : Text(u"Corvane::Tamrel"));
  }
}

// A procedure can appear twice in a row in a debug source, as InputStream::Read() does in the
// first case: once for its own RaiseError and once for the handler of the same name that catches
// that report.
INSTANTIATE_TEST_SUITE_P(
    UploadRun, ReportChain,
    ::testing::Values(
        ChainCase{
            "CloseDelimiterMissing",
            [] { RaiseError(kErrCloseDelimiter, u"InputStream::Read()"); },
            {u"InputStream::Read()", u"Parser::Parse()", u"Form::Init()", u"Tamrel::Form/Get"},
            -2147222564,
            u"Internal error #1060",
            u"@InputStream::Read()@InputStream::Read()@Parser::Parse()@Form::Init()"
            u"@Tamrel::Form/Get"},
        ChainCase{
            "OutOfMemoryWhileParsing",
            ReadInputOutOfMemory,
            {u"InputStream::Read()", u"Parser::Parse()", u"Form::Init()", u"Tamrel::Form/Get"},
            -2147222594,
            u"Upload data is missing.",
            u"Corvane@InputStream::ReadInput()@InputStream::Read()@Parser::Parse()"
            u"@Form::Init()@Tamrel::Form/Get"},
        ChainCase{"OutOfMemoryWhileReadingTheFirstCharacters",
                  ReadInputOutOfMemory,
                  {u"InputStream::Init()", u"Form::Init()", u"Tamrel::Form/Get"},
                  1090,
                  u"Upload data is missing.",
                  u"Corvane@InputStream::ReadInput()@InputStream::Init()@Form::Init()"
                  u"@Tamrel::Form/Get"},
        ChainCase{"ParseRecordHidesWhatFailedBelowIt",
                  [] {
                    // Two fixed codes in a row: the inner one replaces the type mismatch, the
                    // outer one replaces that with 1040's number and text. Three more handlers
                    // turn -2147222544 into 1040. The debug source still names both procedures, so
                    // the trace shows what the number and description have lost.
                    Guarded(u"Parser::ParseRecord()", kErrParseRecord, [] {
                      Guarded(u"Parser::ParseParameters()", kErrParseParameters,
                              [] { RaiseRuntimeError(kTypeMismatch); });
                    });
                  },
                  {u"Parser::Parse()", u"Form::Init()", u"Tamrel::Form/Get"},
                  1040,
                  u"Internal error #1040",
                  u"Corvane@Parser::ParseParameters()@Parser::ParseRecord()@Parser::Parse()"
                  u"@Form::Init()@Tamrel::Form/Get"},
        ChainCase{"KeylessFileAddFails",
                  [] {
                    // The fixed code discards the runtime error's number and text. Four handlers
                    // follow, an even count, so the report's -2147222514 is what arrives.
                    Guarded(u"Files::Add()", kErrFilesAdd,
                            [] { RaiseRuntimeError(kKeyAlreadyUsed); });
                  },
                  {u"Parser::Dispatch()", u"Parser::Parse()", u"Form::Init()", u"Tamrel::Form/Get"},
                  -2147222514,
                  u"Internal error #1010",
                  u"Corvane@Files::Add()@Parser::Dispatch()@Parser::Parse()@Form::Init()"
                  u"@Tamrel::Form/Get"},
        ChainCase{"StreamOperationFails",
                  [] {
                    // The report leaves as -2147231503 and the three handlers make it 9999,
                    // -2147231503 and 9999. The middle one sees a positive code above 512 and
                    // takes "Unknown error." from the table again.
                    Guarded(u"Stream::Append()", kErrUnknown,
                            [] { RaiseRuntimeError(kSubscriptOutOfRange); });
                  },
                  {u"Parser::Parse()", u"Form::Init()", u"Tamrel::Form/Get"},
                  9999,
                  u"Unknown error.",
                  u"Corvane@Stream::Append()@Parser::Parse()@Form::Init()@Tamrel::Form/Get"},
        ChainCase{"BlockSumOverflows",
                  [] { CheckedAdd(kIntMax, 64); },
                  {u"Parser::Parse()", u"Form::Init()", u"Tamrel::Form/Get"},
                  -2147221510,
                  u"Overflow",
                  u"Corvane@Parser::Parse()@Form::Init()@Tamrel::Form/Get"}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from a raw platform failure instead of a report, so the first handler sees a number that
// has not yet been subtracted from 0x80040000.
struct PlatformCase {
  std::int32_t number;  // the platform failure
  int reports;          // pass-caught handlers it climbs
  std::int32_t seen;
  Text description;
};

class PlatformFailureChain : public ::testing::TestWithParam<PlatformCase> {};

// What happens to the text depends on the code at each step. For 0x80004005 the first code is
// negative, so "E" stays and the number becomes 245755. That is above 512, so the second handler
// writes "Internal error #245755". The third code is negative again and keeps this new text.
TEST_P(PlatformFailureChain, AlternatesNumbersAndKeepsOrLosesTheDescription) {
  const PlatformCase& c = GetParam();
  std::vector<Text> handlers;
  // The names P0, P1 and so on would show up in a debug source, which this test does not compare.
  for (int i = 0; i < c.reports; ++i) handlers.push_back(u"P" + FromUtf8(std::to_string(i)));
  auto f = FailureOf(
      [&] { ThroughHandlers(handlers, [&] { throw Failure(c.number, u"Host", u"E"); }); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), c.seen);
  EXPECT_EQ(f->description(), c.description);
}

INSTANTIATE_TEST_SUITE_P(Numbers, PlatformFailureChain,
                         ::testing::Values(
                             // A small positive number keeps the platform's description every step.
                             PlatformCase{5, 1, -2147221509, u"E"}, PlatformCase{5, 2, 5, u"E"},
                             PlatformCase{5, 3, -2147221509, u"E"},
                             // 0x80040001..0xFFFFFFFF stay negative, so the description survives.
                             PlatformCase{-1, 1, -2147221503, u"E"}, PlatformCase{-1, 2, -1, u"E"},
                             // 0x80004005 turns positive above 512: the second report replaces the
                             // description, and the replaced text stays from then on.
                             PlatformCase{-2147467259, 1, 245755, u"E"},
                             PlatformCase{-2147467259, 2, -2147467259, u"Internal error #245755"},
                             PlatformCase{-2147467259, 3, 245755, u"Internal error #245755"},
                             // 0x8003FE00 turns into 512, which is still a kept description.
                             PlatformCase{-2147222016, 2, -2147222016, u"E"}));

// Two handlers that pass the caught number on cancel each other out, because 0x80040000 -
// (0x80040000 - n) is n.
TEST(ReportChain, TwoReportsReturnToTheCodeAndKeepItsDescription) {
  auto f = FailureOf([] {
    Guarded(u"Outer()", [] { Guarded(u"Inner()", [] { RaiseError(1090, u"Body()"); }); });
  });
  ASSERT_TRUE(f);
  // Body: 0x8003FBBE; Inner: 1090; Outer: 0x8003FBBE.
  EXPECT_EQ(f->number(), -2147222594);
  // Inner keeps the text because its code is negative. Outer's code is 1090, so it takes the
  // message from the table anew and arrives at the same words.
  EXPECT_EQ(f->description(), u"Upload data is missing.");

  // One handler fewer and the caller sees 1090 itself. Adding or removing a Guarded layer
  // therefore changes the number that scripts receive.
  auto g = FailureOf([] { Guarded(u"Only()", [] { RaiseError(1090, u"Body()"); }); });
  ASSERT_TRUE(g);
  EXPECT_EQ(g->number(), 1090);
  EXPECT_EQ(g->description(), u"Upload data is missing.");
}

// A fixed code ignores the caught number and text, here those of 1090, and reports 0x80040000 -
// 1040 with its own message. The source is still built on the caught one, so "@Body()" stays in
// front.
TEST(ReportChain, FixedCodeStartsAfreshButKeepsTheDebugSource) {
  DebugLevel on(1);
  auto f = FailureOf([] {
    Guarded(u"Parser::ParseRecord()", kErrParseRecord, [] { RaiseError(1090, u"Body()"); });
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), -2147222544);
  EXPECT_EQ(f->description(), u"Internal error #1040");
  EXPECT_EQ(f->source(), u"@Body()@Parser::ParseRecord()");
}

// Body and Inner report at level 0, and each sets the fixed name. Outer reports after the level
// has become 1, so it appends "@Outer()" to the source it caught.
TEST(ReportChain, DebugLevelIsReadAtEachReport) {
  DebugLevel off(0);
  auto f = FailureOf([] {
    Guarded(u"Outer()", [] {
      try {
        Guarded(u"Inner()", [] { RaiseError(9999, u"Body()"); });
      } catch (...) {
        // Set directly, without a second DebugLevel object, so that it lasts until Outer's handler
        // runs. The object at the top of the test still restores the earlier level.
        Globals::SetDebugMode(1);
        // A bare rethrow hands Inner's report on unchanged, leaving the level as the one thing
        // that differs for Outer.
        throw;
      }
    });
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->source(), u"Corvane::Tamrel@Outer()");
}

TEST(Guarded, ReturnsTheBodysValueWhenNothingFails) {
  // Guarded returns whatever type its body returns, an int here and a Text below, with and without
  // a fixed code.
  EXPECT_EQ(Guarded(u"P()", [] { return 42; }), 42);
  EXPECT_EQ(Guarded(u"P()", kErrUnknown, [] { return Text(u"ok"); }), u"ok");
}

struct GuardCase {
  const char* name;
  // Picks the overload: nullopt uses the caught failure's number as the code, a value replaces it.
  std::optional<std::int32_t> fixed_code;
  std::function<void()> body;
  std::int32_t number;
  Text description;
  Text debug_source;
};

class GuardedHandler : public ::testing::TestWithParam<GuardCase> {};

// Level 1 makes the reports countable, since each one adds an "@P()" to the source.
TEST_P(GuardedHandler, ReportsTheCaughtFailureOnceUnderItsName) {
  const GuardCase& c = GetParam();
  DebugLevel on(1);
  auto f = FailureOf([&] {
    if (c.fixed_code)
      Guarded(u"P()", *c.fixed_code, c.body);
    else
      Guarded(u"P()", c.body);
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), c.number);
  EXPECT_EQ(f->description(), c.description);
  EXPECT_EQ(f->source(), c.debug_source);
}

// Without a fixed code, small runtime numbers are subtracted from 0x80040000 and keep their text:
// 9 for the subscript error, 7 for std::bad_alloc, 51 for another standard exception, whose what()
// becomes the description. With a fixed code above 512 the table's message wins, so "x" is lost.
// The last case has two "@P()" because the body reports once before the handler does, taking 1060
// to -2147222564 and back.
INSTANTIATE_TEST_SUITE_P(
    Catches, GuardedHandler,
    ::testing::Values(GuardCase{"CaughtRuntimeErrorNumber", std::nullopt,
                                [] { RaiseRuntimeError(kSubscriptOutOfRange); }, kReportBase - 9,
                                u"Subscript out of range", u"Corvane@P()"},
                      GuardCase{"FixedCodeInsteadOfTheCaughtNumber", kErrEmptyDelimiter,
                                [] { RaiseRuntimeError(kSubscriptOutOfRange); }, -2147222584,
                                u"Line delimiter cannot be empty.", u"Corvane@P()"},
                      GuardCase{"BadAllocAsOutOfMemory", std::nullopt,
                                [] { throw std::bad_alloc(); }, kReportBase - 7, u"Out of memory",
                                u"Corvane@P()"},
                      GuardCase{"ForeignStdExceptionAsInternalError", std::nullopt,
                                [] { throw std::runtime_error("disk on fire"); }, kReportBase - 51,
                                u"disk on fire", u"Corvane@P()"},
                      GuardCase{"ForeignExceptionUnderFixedCode", kErrUnknown,
                                [] { throw std::logic_error("x"); }, -2147231503, u"Unknown error.",
                                u"Corvane@P()"},
                      GuardCase{"OwnReportFromTheBody", std::nullopt,
                                [] { RaiseError(1060, u"P()"); }, 1060, u"Internal error #1060",
                                u"@P()@P()"}),
    [](const auto& info) { return std::string(info.param.name); });

// The code function chooses just the code. A failure it does not single out is still reported by
// the handler under its own number, so type mismatch, 13, arrives as 0x80040000 - 13 and keeps its
// text because 13 is not above 512.
TEST(Guarded, ConditionalCodePassesOtherFailuresThrough) {
  auto code_for = [](const Failure& f) {
    return f.number() == kOutOfMemory ? kErrDataMissing : f.number();
  };
  auto f = FailureOf([&] {
    GuardedWith(u"InputStream::ReadInput()", code_for, [] { RaiseRuntimeError(kTypeMismatch); });
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), kReportBase - 13);
  EXPECT_EQ(f->description(), u"Type mismatch");
}

}  // namespace
}  // namespace corvane
