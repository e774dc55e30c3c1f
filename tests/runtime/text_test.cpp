// The shared text operations: trimming spaces only, splitting with empty pieces kept, the
// first n characters, and the UTF-8 conversions used for messages.
#include "platform/runtime/text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TrimSpaces, RemovesSpacesAtBothEndsAndNothingElse) {
  EXPECT_EQ(TrimSpaces(u"  a b  "), u"a b");
  EXPECT_EQ(TrimSpaces(u"\ta\t"), u"\ta\t");
  // The outer spaces go, and trimming stops at the carriage return and line feed.
  EXPECT_EQ(TrimSpaces(u" \r\n "), u"\r\n");
  EXPECT_EQ(TrimSpaces(u"   "), u"");
  EXPECT_EQ(TrimSpaces(u""), u"");
}

TEST(SplitText, CutsAtEveryDelimiterKeepingEmptyPieces) {
  // A text with n delimiters gives n + 1 pieces, so ";a;" gives three; the empty text is the
  // exception and gives none.
  const std::pair<Text, std::vector<TextView>> table[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a;b", {u"a", u"b"}},
      {u"a;;b", {u"a", u"", u"b"}},
      {u";a;", {u"", u"a", u""}},
      {u";", {u"", u""}},
  };
  for (const auto& [text, pieces] : table) {
    SCOPED_TRACE(ToUtf8(text));
    EXPECT_EQ(SplitText(text, u";"), pieces);
  }
  // Matching runs left to right without overlap: the first two hyphens of "---" are the delimiter
  // and the third begins the next piece.
  EXPECT_EQ(SplitText(u"a--b---c", u"--"), (std::vector<TextView>{u"a", u"b", u"-c"}));
}

TEST(FirstChars, OfAShorterTextIsTheWholeText) {
  EXPECT_EQ(FirstChars(u"abcdef", 3), u"abc");
  EXPECT_EQ(FirstChars(u"ab", 64), u"ab");
  EXPECT_EQ(FirstChars(u"", 1), u"");
}

TEST(Utf8, RoundTripsTextOutsideTheBasicPlane) {
  // U+1F600 is a surrogate pair in UTF-16 and must become one four-byte sequence, not two
  // three-byte ones.
  const Text text = u"caf\u00e9 \u20ac \U0001F600";
  EXPECT_EQ(ToUtf8(text), "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  // The byte FF never occurs in UTF-8 and becomes one U+FFFD. The literal is split because "\xffb"
  // would read b as another hex digit.
  EXPECT_EQ(FromUtf8("a\xff"
                     "b"),
            u"a\ufffdb");
}

}  // namespace
}  // namespace corvane
