// Stream: reading by line and by count, the position and delimiter rules, Append's type rules,
// Binary's conversions, and the failures with their codes, each leaving the stream unchanged.
#include "stream/stream.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/globals.h"
#include "platform/runtime/code_page.h"
#include "runtime/raises.h"

namespace corvane {
namespace {

using test::FailureOf;
using test::NumberOf;

// The literals are the signed 32-bit reading of the sums beside them: 0x80040000 is -2147221504 as
// a signed value, and taking 9999 from it gives -2147231503. A test compares against these numbers
// as a caller receives them, not against the bare codes 9999, 1070 and 1080.
constexpr std::int32_t kUnknownReported = -2147231503;         // 0x80040000 - 9999
constexpr std::int32_t kTooLargeReported = -2147222574;        // 0x80040000 - 1070
constexpr std::int32_t kEmptyDelimiterReported = -2147222584;  // 0x80040000 - 1080

// Sets the global debug mode for one scope. The destructor puts the earlier level back even when a
// failed ASSERT returns from the test early, so the level does not leak into later tests.
class DebugLevel {
 public:
  // The member initializer reads the old mode before the body overwrites it; reading it after the
  // set would save the new level and restore nothing.
  explicit DebugLevel(std::int32_t level) : saved_(Globals::DebugMode()) {
    Globals::SetDebugMode(level);
  }
  ~DebugLevel() { Globals::SetDebugMode(saved_); }

 private:
  std::int32_t saved_;
};

// Parameterised cases print as their names.
template <class Case>
requires requires(const Case& c) {
  c.name;
}
// GoogleTest finds this overload through the namespace of the case types. The constraint keeps it
// off the types here that have no name member, such as State and LineStep, which would otherwise
// match and fail to compile.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Appending does not move the read position, so the stream comes back at position 1 with the CR LF
// delimiter it was made with.
Ref<Stream> StreamOf(const Text& text) {
  Ref<Stream> s = MakeRef<Stream>();
  s->Append(Variant(text));
  return s;
}

// The read position, found through the published operations alone and put back as it was.
std::int32_t Position(Stream& s) {
  // Read without a count returns everything from the position on, so the length less that is what
  // had been read. For "ab\r\ncd" after one ReadLine, 2 characters are unread of 6, 4 are read,
  // and the position is 5.
  const std::int32_t unread = static_cast<std::int32_t>(s.Read().size());
  const std::int32_t read = s.Length() - unread;
  // The Read above left the position at the end. Rewinding and reading the same number of
  // characters again brings it back; with nothing read before, the count is 0 and it stays at 1.
  s.MoveFirst();
  s.Read(Variant(read));
  return read + 1;
}

// Everything a failed operation must leave as it was.
struct State {
  Text contents;
  // Counted from 1; a stream read to its end stands at its length plus 1.
  std::int32_t position;
  Text delimiter;
  bool operator==(const State&) const = default;
};
// Contents gives the whole buffer whatever the position, and Position restores what it moves, so a
// snapshot can be taken right before the failing call without disturbing what is being checked.
State StateOf(Stream& s) {
  return {s.Contents(), Position(s), s.LineDelimiter()};
}

std::vector<std::uint8_t> AllBytes() {
  std::vector<std::uint8_t> all(256);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int b = 0; b < 256; ++b) all[b] = static_cast<std::uint8_t>(b);
  return all;
}

// An empty stream is at its end but not at a line end, since no delimiter precedes the position.
// Reading from it is no failure: it gives empty text, and the last check shows that none of the
// reads moved the position.
TEST(Stream, NewStreamIsEmptyAtItsEndAndHasNoBinaryStorage) {
  Ref<Stream> s = MakeRef<Stream>();
  EXPECT_EQ(s->Length(), 0);
  EXPECT_TRUE(s->AtEnd());
  EXPECT_FALSE(s->AtLineEnd());
  EXPECT_EQ(s->ReadLine(), u"");
  EXPECT_EQ(s->Read(), u"");
  EXPECT_FALSE(s->MoveFirst());
  EXPECT_FALSE(s->Binary().HasStorage());
  EXPECT_EQ(s->LineDelimiter(), u"\r\n");
  EXPECT_EQ(s->Contents(), u"");
  EXPECT_EQ(Position(*s), 1);
}

// What one ReadLine should return, and the state the stream should be in right after it.
struct LineStep {
  Text line;
  // Just past the delimiter, or the length plus 1 when the line ran to the end without one:
  // "ab\r\ncd" gives 5, then 7.
  std::int32_t position;
  bool at_line_end;
  bool at_end;
};

struct ReadLineCase {
  const char* name;
  Text buffer;
  Text delimiter;
  std::vector<LineStep> steps;  // one ReadLine each
};

class ReadLineSequence : public ::testing::TestWithParam<ReadLineCase> {};

TEST_P(ReadLineSequence, ReturnsEachLineAndStopsJustPastItsDelimiter) {
  const ReadLineCase& c = GetParam();
  Ref<Stream> s = StreamOf(c.buffer);
  s->SetLineDelimiter(c.delimiter);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "ReadLine #" << i + 1);
    const LineStep& step = c.steps[i];
    EXPECT_EQ(s->ReadLine(), step.line);
    EXPECT_EQ(Position(*s), step.position);
    EXPECT_EQ(s->AtLineEnd(), step.at_line_end);
    EXPECT_EQ(s->AtEnd(), step.at_end);
  }
  // Reading only moves the position; the buffer keeps the lines already returned.
  EXPECT_EQ(s->Contents(), c.buffer);
}

// Several cases read on past the end: the line is then empty and the position stays. After
// "ab\r\n" AtLineEnd also stays true, because the delimiter still stands right before position 5.
// In "aaab" with "aa", the match at the very start gives an empty line and position 3; no further
// "aa" follows from there, so the next line is "ab". In "\r\r\nq" the delimiter starts at the
// second character, which leaves the first CR as the line.
INSTANTIATE_TEST_SUITE_P(
    Buffers, ReadLineSequence,
    ::testing::Values(
        ReadLineCase{"TwoLinesLastWithoutDelimiter",
                     u"ab\r\ncd",
                     u"\r\n",
                     {{u"ab", 5, true, false}, {u"cd", 7, false, true}, {u"", 7, false, true}}},
        ReadLineCase{"OneLineEndedByDelimiter",
                     u"ab\r\n",
                     u"\r\n",
                     {{u"ab", 5, true, true}, {u"", 5, true, true}, {u"", 5, true, true}}},
        ReadLineCase{"TwoEmptyLines",
                     u"\r\n\r\n",
                     u"\r\n",
                     {{u"", 3, true, false}, {u"", 5, true, true}, {u"", 5, true, true}}},
        ReadLineCase{
            "LoneCrAndLfAreNoDelimiter", u"x\ry\nz", u"\r\n", {{u"x\ry\nz", 6, false, true}}},
        ReadLineCase{"CrBeforeTheDelimiterBelongsToTheLine",
                     u"\r\r\nq",
                     u"\r\n",
                     {{u"\r", 4, true, false}, {u"q", 5, false, true}}},
        ReadLineCase{
            "DashDelimiter", u"a--b--", u"--", {{u"a", 4, true, false}, {u"b", 7, true, true}}},
        ReadLineCase{"OverlappingDelimiterTakesTheFirstOccurrence",
                     u"aaab",
                     u"aa",
                     {{u"", 3, true, false}, {u"ab", 5, false, true}}},
        ReadLineCase{
            "LongerThanASearchBlock",
            u"0123456789abcdefghij\r\n0123456789",
            u"\r\n",
            {{u"0123456789abcdefghij", 23, true, false}, {u"0123456789", 33, false, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamRead, CountsMoveThroughTheBufferAsPublished) {
  Ref<Stream> s = StreamOf(u"abcdef");
  EXPECT_EQ(s->Read(Variant(2)), u"ab");
  EXPECT_EQ(s->Read(Variant(u"2")), u"cd");
  EXPECT_EQ(s->Read(Variant(0)), u"");
  EXPECT_EQ(Position(*s), 5);
  // A count beyond what is left is cut to the rest: from position 5 of 6 characters, 10 gives two
  // and stops at 7.
  EXPECT_EQ(s->Read(Variant(10)), u"ef");
  EXPECT_TRUE(s->AtEnd());
  EXPECT_EQ(s->Read(), u"");
  EXPECT_EQ(Position(*s), 7);
}

struct ReadCountCase {
  const char* name;
  // A Variant, since the conversion to a whole number is part of what is tested.
  Variant count;
  Text result;
};

class ReadCount : public ::testing::TestWithParam<ReadCountCase> {};

TEST_P(ReadCount, FromTheStartOfAbcdef) {
  const ReadCountCase& c = GetParam();
  Ref<Stream> s = StreamOf(u"abcdef");
  EXPECT_EQ(s->Read(c.count), c.result);
  EXPECT_EQ(Position(*s), 1 + static_cast<std::int32_t>(c.result.size()));
}

// Halves round to the even neighbour: 2.5 reads 2, 3.5 reads 4 and 0.5 reads none. A missing count
// means the whole rest, while an Empty one counts as 0. The largest Long must still be cut to the
// six characters, which guards against overflow when the count is added to a position.
INSTANTIATE_TEST_SUITE_P(
    Counts, ReadCount,
    ::testing::Values(ReadCountCase{"Missing", Variant::Missing(), u"abcdef"},
                      ReadCountCase{"Empty", Variant(), u""},
                      ReadCountCase{"Integer", Variant(std::int16_t{4}), u"abcd"},
                      ReadCountCase{"HalfDownToEven", Variant(2.5), u"ab"},
                      ReadCountCase{"HalfUpToEven", Variant(3.5), u"abcd"},
                      ReadCountCase{"HalfToZero", Variant(0.5), u""},
                      ReadCountCase{"SpacedText", Variant(u" 3 "), u"abc"},
                      ReadCountCase{"HexText", Variant(u"&H2"), u"ab"},
                      ReadCountCase{"False", Variant(false), u""},
                      ReadCountCase{"LargestLong",
                                    Variant(std::numeric_limits<std::int32_t>::max()), u"abcdef"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadFailureCase {
  const char* name;
  Variant count;
  std::int32_t number;
  Text description;
  // The source expected at debug level 1; at level 0 each case reports the same general source.
  Text debug_source;
};

class ReadFailure : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(ReadFailure, ReportsItsCodeAndLeavesThePositionUnchanged) {
  const ReadFailureCase& c = GetParam();
  for (std::int32_t level : {0, 1}) {
    DebugLevel debug(level);
    Ref<Stream> s = StreamOf(u"abcdef");
    // Moves off position 1, so that a failure which wrongly rewound the stream would show in the
    // comparison.
    s->Read(Variant(1));
    const State before = StateOf(*s);
    auto f = FailureOf([&] { s->Read(c.count); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), c.number);
    EXPECT_EQ(f->description(), c.description);
    EXPECT_EQ(f->source(), level > 0 ? c.debug_source : Text(u"Corvane::Tamrel"));
    EXPECT_EQ(StateOf(*s), before);
  }
}

// The first group holds values that do convert to a number but cannot serve as a count: negative
// ones, True as -1, and those above 2147483647. The second holds values with no numeric reading.
// The groups differ in code and description, and at debug level 1 in the source prefix as well.
INSTANTIATE_TEST_SUITE_P(
    Counts, ReadFailure,
    ::testing::Values(
        // Slicing fails inside the handler, which reports 1070.
        ReadFailureCase{"MinusOne", Variant(-1), kTooLargeReported,
                        u"Cannot upload more than 1 Gb.", u"Corvane@Stream::Read()"},
        ReadFailureCase{"MinusOneText", Variant(u"-1"), kTooLargeReported,
                        u"Cannot upload more than 1 Gb.", u"Corvane@Stream::Read()"},
        ReadFailureCase{"TrueIsMinusOne", Variant(true), kTooLargeReported,
                        u"Cannot upload more than 1 Gb.", u"Corvane@Stream::Read()"},
        ReadFailureCase{"BeyondLong", Variant(1e10), kTooLargeReported,
                        u"Cannot upload more than 1 Gb.", u"Corvane@Stream::Read()"},
        ReadFailureCase{"BeyondLongText", Variant(u"3000000000"), kTooLargeReported,
                        u"Cannot upload more than 1 Gb.", u"Corvane@Stream::Read()"},
        // Not numeric: 9999 reported straight to the caller, with nothing being handled.
        ReadFailureCase{"Letters", Variant(u"abc"), kUnknownReported, u"Unknown error.",
                        u"@Stream::Read()"},
        ReadFailureCase{"EmptyText", Variant(u""), kUnknownReported, u"Unknown error.",
                        u"@Stream::Read()"},
        ReadFailureCase{"Null", Variant::Null(), kUnknownReported, u"Unknown error.",
                        u"@Stream::Read()"},
        ReadFailureCase{"Object", Variant(Ref<Object>()), kUnknownReported, u"Unknown error.",
                        u"@Stream::Read()"},
        ReadFailureCase{"Bytes", Variant(ByteArray({2})), kUnknownReported, u"Unknown error.",
                        u"@Stream::Read()"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamMoveFirst, TellsWhetherThePositionChanged) {
  Ref<Stream> s = StreamOf(u"ab\r\ncd");
  EXPECT_FALSE(s->MoveFirst());
  s->ReadLine();
  EXPECT_TRUE(s->MoveFirst());
  EXPECT_EQ(Position(*s), 1);
  EXPECT_FALSE(s->MoveFirst());
  EXPECT_EQ(s->ReadLine(), u"ab");
}

TEST(StreamAtLineEnd, LooksOnlyAtTheTextBeforeThePosition) {
  Ref<Stream> s = StreamOf(u"\r\nab\r\ncd");
  EXPECT_FALSE(s->AtLineEnd());  // a delimiter follows, but none precedes
  s->Read(Variant(1));
  EXPECT_FALSE(s->AtLineEnd());
  s->Read(Variant(1));
  EXPECT_TRUE(s->AtLineEnd());
  s->Read(Variant(4));  // a read that happens to stop just past a delimiter
  EXPECT_TRUE(s->AtLineEnd());
  // The answer is worked out from the current delimiter and the text before position 7, not
  // remembered from the last read. That text ends in "ab\r\n", so "b\r\n" matches and "xb\r\n"
  // does not.
  s->SetLineDelimiter(u"b\r\n");
  EXPECT_TRUE(s->AtLineEnd());
  s->SetLineDelimiter(u"xb\r\n");
  EXPECT_FALSE(s->AtLineEnd());
  s->SetLineDelimiter(u"\r\nab\r\n");  // exactly the whole text before the position
  EXPECT_TRUE(s->AtLineEnd());
  s->SetLineDelimiter(u"?\r\nab\r\n");  // longer than the text before the position
  EXPECT_FALSE(s->AtLineEnd());
}

TEST(StreamLineDelimiter, EmptyFailsWith1080AndKeepsTheOldOne) {
  for (std::int32_t level : {0, 1}) {
    DebugLevel debug(level);
    Ref<Stream> s = StreamOf(u"a--b\r\nc");
    s->SetLineDelimiter(u"--");
    const State before = StateOf(*s);
    auto f = FailureOf([&] { s->SetLineDelimiter(u""); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), kEmptyDelimiterReported);
    EXPECT_EQ(f->description(), u"Line delimiter cannot be empty.");
    EXPECT_EQ(f->source(), level > 0 ? Text(u"@Stream::LineDelimiter/Let") : u"Corvane::Tamrel");
    EXPECT_EQ(StateOf(*s), before);
    // Reading on proves which delimiter is in force: the split falls at "--", and the CR LF stays
    // inside the second line.
    EXPECT_EQ(s->ReadLine(), u"a");
    EXPECT_EQ(s->ReadLine(), u"b\r\nc");
  }
}

TEST(StreamLineDelimiter, ChangingItNeverMovesThePosition) {
  Ref<Stream> s = StreamOf(u"ab\r\ncd--ef");
  s->ReadLine();
  s->SetLineDelimiter(u"--");
  EXPECT_EQ(Position(*s), 5);
  EXPECT_EQ(s->LineDelimiter(), u"--");
  EXPECT_EQ(s->ReadLine(), u"cd");
  EXPECT_EQ(s->ReadLine(), u"ef");
}

struct AppendCase {
  const char* name;
  Variant value;
  // False means that the value was ignored without a failure.
  bool result;
  Text appended;
};

class StreamAppend : public ::testing::TestWithParam<AppendCase> {};

// Each value appended three ways: to "xy" read up to position 2 (by const reference and by
// rvalue), and to a new empty stream by rvalue, where the text can be taken over.
TEST_P(StreamAppend, AppendsTextAndByteArraysWithElementsAndIgnoresTheRest) {
  const AppendCase& c = GetParam();
  // Way 0 passes a const-style lvalue, way 1 an rvalue onto existing text, and way 2 an rvalue
  // into an empty stream.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(testing::Message() << "way " << way);
    Ref<Stream> s = way == 2 ? MakeRef<Stream>() : StreamOf(u"xy");
    if (way != 2) s->Read(Variant(1));
    const State before = StateOf(*s);
    // A fresh copy for each way, because an rvalue append may empty the variant it is given.
    Variant value = c.value;
    const bool result = way == 0 ? s->Append(value) : s->Append(std::move(value));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(s->Contents(), before.contents + c.appended);
    EXPECT_EQ(Position(*s), before.position);
  }
}

// Empty text returns true although it adds nothing, while a byte array without elements returns
// false. Numbers are not turned into text, yet the text "12" is appended as it is. The explicit
// length 3 is needed because the text holds a NUL, at which a plain literal would be cut.
INSTANTIATE_TEST_SUITE_P(
    Values, StreamAppend,
    ::testing::Values(
        AppendCase{"Text", Variant(u"ab\r\n"), true, u"ab\r\n"},
        AppendCase{"DigitsStayText", Variant(u"12"), true, u"12"},
        AppendCase{"EmptyText", Variant(u""), true, u""},
        AppendCase{"Bytes", Variant(ByteArray({0x41, 0x00, 0xFF})), true, Text(u"A\0\xff", 3)},
        AppendCase{"BytesFromLowerBoundOne", Variant(ByteArray({0x41, 0x42}, 1)), true, u"AB"},
        AppendCase{"BytesWithoutElements", Variant(ByteArray(std::vector<std::uint8_t>{})), false,
                   u""},
        AppendCase{"Long", Variant(5), false, u""}, AppendCase{"Double", Variant(2.5), false, u""},
        AppendCase{"Boolean", Variant(true), false, u""},
        AppendCase{"Empty", Variant(), false, u""}, AppendCase{"Null", Variant::Null(), false, u""},
        AppendCase{"Missing", Variant::Missing(), false, u""},
        AppendCase{"Object", Variant(MakeRef<Stream>()), false, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// An array with no storage at all differs from one with storage but no elements: the first fails
// with 9999, the second is merely ignored.
TEST(StreamAppend, ByteArrayWithoutStorageFailsWith9999AndChangesNothing) {
  for (std::int32_t level : {0, 1}) {
    DebugLevel debug(level);
    for (bool by_rvalue : {false, true}) {
      Ref<Stream> s = StreamOf(u"xy");
      s->Read(Variant(1));
      const State before = StateOf(*s);
      // Built anew in each pass, since the rvalue form may move from it.
      Variant none{ByteArray()};
      auto f = FailureOf([&] { by_rvalue ? s->Append(std::move(none)) : s->Append(none); });
      ASSERT_TRUE(f);
      EXPECT_EQ(f->number(), kUnknownReported);
      EXPECT_EQ(f->description(), u"Unknown error.");
      EXPECT_EQ(f->source(), level > 0 ? Text(u"Corvane@Stream::Append()") : u"Corvane::Tamrel");
      EXPECT_EQ(StateOf(*s), before);
    }
  }
}

// The appended text joins the unfinished last line: "cd" was unread at position 5, so the next
// line runs on to "cdef".
TEST(StreamAppend, TextAppendedInTheMiddleIsReadAfterTheOldRest) {
  Ref<Stream> s = StreamOf(u"ab\r\ncd");
  EXPECT_EQ(s->ReadLine(), u"ab");
  s->Append(Variant(u"ef\r\ngh"));
  EXPECT_EQ(Position(*s), 5);
  EXPECT_EQ(s->ReadLine(), u"cdef");
  EXPECT_EQ(s->ReadLine(), u"gh");
  EXPECT_TRUE(s->AtEnd());
}

TEST(StreamReplace, SetsTheBufferAndRewinds) {
  Ref<Stream> s = StreamOf(u"old text");
  s->Read(Variant(4));
  s->Replace(u"new");
  EXPECT_EQ(Position(*s), 1);
  EXPECT_EQ(s->Contents(), u"new");
  EXPECT_EQ(s->Read(), u"new");
  EXPECT_EQ(s->Contents(), u"new");  // whatever the position
}

TEST(StreamBinary, RoundTripsAll256BytesWhateverThePosition) {
  Ref<Stream> s = MakeRef<Stream>();
  ASSERT_TRUE(s->Append(Variant(ByteArray(AllBytes()))));
  EXPECT_EQ(s->Length(), 256);
  // Moves to position 101, to show that Binary converts from the start of the buffer and leaves
  // the position alone.
  s->Read(Variant(100));
  const ByteArray bytes = s->Binary();
  ASSERT_TRUE(bytes.HasStorage());
  EXPECT_EQ(bytes.LowerBound(), 0);
  EXPECT_EQ(bytes.UpperBound(), 255);
  EXPECT_EQ(bytes.bytes(), AllBytes());
  EXPECT_EQ(Position(*s), 101);
}

TEST(StreamBinary, OfAnEmptyBufferHasNoStorage) {
  Ref<Stream> s = StreamOf(u"abc");
  s->Replace(u"");
  EXPECT_FALSE(s->Binary().HasStorage());
  // Appending empty text succeeds but must not bring an empty array with storage into being.
  s->Append(Variant(u""));
  EXPECT_FALSE(s->Binary().HasStorage());
}

TEST(StreamBinary, OnLatin1ACharacterAboveFFNarrowsToQuestionMark) {
  Ref<Stream> s = StreamOf(u"a\u20acb");
  EXPECT_EQ(s->Binary().bytes(), (std::vector<std::uint8_t>{'a', '?', 'b'}));
}

TEST(StreamBinary, OnADoubleByteCodePageATwoByteCharacterFailsWith9999) {
  // Declared ahead of the loop so that the page covers both debug levels and the single-byte check
  // at the end.
  CodePageScope page(TestDoubleByteCodePage());
  for (std::int32_t level : {0, 1}) {
    DebugLevel debug(level);
    Ref<Stream> s = StreamOf(u"ab\u8142c");
    s->Read(Variant(1));
    const State before = StateOf(*s);
    // Starts with a known element, so that any assignment from the failing call would be noticed.
    ByteArray got({1});
    auto f = FailureOf([&] { got = s->Binary(); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), kUnknownReported);
    EXPECT_EQ(f->description(), u"Unknown error.");
    EXPECT_EQ(f->source(), level > 0 ? Text(u"Corvane@Stream::Binary/Get") : u"Corvane::Tamrel");
    EXPECT_EQ(got, ByteArray({1}));  // no array came back
    EXPECT_EQ(StateOf(*s), before);
  }
  // Single-byte characters still convert on that page.
  EXPECT_EQ(StreamOf(u"a\u00e9")->Binary().bytes(), (std::vector<std::uint8_t>{'a', 0xE9}));
}

// The bytes pair up from the left: 0x41 stands alone, 0x81 takes 0x42 with it as U+8142, 0x43
// stands alone, and 0x9F has no byte after it and becomes U+FFFD. Length counts the resulting
// characters, not the bytes given.
TEST(StreamAppend, BytesOnADoubleByteCodePageWidenToFewerCharacters) {
  CodePageScope page(TestDoubleByteCodePage());
  Ref<Stream> s = MakeRef<Stream>();
  EXPECT_TRUE(s->Append(Variant(ByteArray({'A', 0x81, 0x42, 'C', 0x9F}))));
  EXPECT_EQ(s->Length(), 4);  // five bytes: one pair and a lead byte left at the end
  EXPECT_EQ(s->Contents(), u"A\u8142C\ufffd");
}

}  // namespace
}  // namespace corvane
