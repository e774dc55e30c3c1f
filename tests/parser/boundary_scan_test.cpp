// The boundary scan as a table of byte strings, in the manner of Go's scanUntilBoundary tests:
// each row is a text, where the scan starts, whether more text may follow, and what it finds.
// The same rows run over 16-bit text, and every row that finds a mark also runs with the first
// occurrence given (as the reads that copy the body in find it).
#include "parser/boundary_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kPrefix = "\r\n--b";  // CR LF and the boundary line "--b"

struct Row {
  const char* what;
  std::string text;
  std::size_t from;
  bool final;
  MarkScan want;
};

const Row kRows[] = {
    {"empty text", "", 0, false, {MarkScan::kData, npos}},
    {"data only", "hello world", 0, false, {MarkScan::kData, npos}},
    {"a separator", "abc\r\n--b\r\nmore", 0, false, {MarkScan::kSeparator, 3}},
    {"the closing delimiter", "abc\r\n--b--\r\n", 0, false, {MarkScan::kClose, 3}},
    {"a separator at the very start", "\r\n--b\r\n", 0, false, {MarkScan::kSeparator, 0}},
    {"the first of two marks", "x\r\n--b\r\ny\r\n--b--\r\n", 0, false, {MarkScan::kSeparator, 1}},
    {"from past the first mark", "x\r\n--b\r\ny\r\n--b--\r\n", 2, false, {MarkScan::kClose, 9}},
    // A line that only begins like the boundary is data, and the scan goes on past it.
    {"boundary followed by a letter",
     "a\r\n--bX\r\nb\r\n--b\r\n",
     0,
     false,
     {MarkScan::kSeparator, 10}},
    {"boundary followed by a space", "a\r\n--b \r\n", 0, false, {MarkScan::kData, npos}},
    {"boundary followed by one hyphen", "a\r\n--b-\r\n", 0, false, {MarkScan::kData, npos}},
    {"boundary followed by -- and a letter", "a\r\n--b--x", 0, false, {MarkScan::kData, npos}},
    {"case differs", "a\r\n--B\r\n", 0, false, {MarkScan::kData, npos}},
    {"LF alone before the boundary", "a\n--b\r\n", 0, false, {MarkScan::kData, npos}},
    // Near the end of what is there: undecided while more may come.
    {"boundary at the end", "abc\r\n--b", 0, false, {MarkScan::kUndecided, 3}},
    {"boundary and CR at the end", "abc\r\n--b\r", 0, false, {MarkScan::kUndecided, 3}},
    {"boundary and - at the end", "abc\r\n--b-", 0, false, {MarkScan::kUndecided, 3}},
    {"boundary and -- at the end", "abc\r\n--b--", 0, false, {MarkScan::kUndecided, 3}},
    {"boundary and --CR at the end", "abc\r\n--b--\r", 0, false, {MarkScan::kUndecided, 3}},
    {"boundary and a letter at the end", "abc\r\n--bz", 0, false, {MarkScan::kData, npos}},
    {"a partial prefix is not looked at", "abc\r\n--", 0, false, {MarkScan::kData, npos}},
    // The final text: nothing more comes, so nothing is undecided.
    {"final: boundary at the end", "abc\r\n--b", 0, true, {MarkScan::kData, npos}},
    {"final: boundary and CR", "abc\r\n--b\r", 0, true, {MarkScan::kData, npos}},
    {"final: -- ends the text", "abc\r\n--b--", 0, true, {MarkScan::kClose, 3}},
    {"final: -- then more", "abc\r\n--b--x", 0, true, {MarkScan::kData, npos}},
    {"final: a separator", "abc\r\n--b\r\nx", 0, true, {MarkScan::kSeparator, 3}},
    // Regression: a data boundary line right before a real one must not hide it.
    {"data line then a mark that overlaps its tail",
     "\r\n--b\r\n--b\r\n",
     1,
     false,
     {MarkScan::kSeparator, 5}},
    {"data boundary then the mark", "\r\n--b-\r\n--b--\r\n", 0, false, {MarkScan::kClose, 6}},
};

std::u16string Wide(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

TEST(BoundaryScan, FindsTheFirstMarkAndTellsDataFromUndecided) {
  for (const Row& row : kRows) {
    EXPECT_EQ(ScanForMark(row.text, kPrefix, row.from, row.final), row.want) << row.what;
    const std::u16string text = Wide(row.text), prefix = Wide(kPrefix);
    EXPECT_EQ(
        ScanForMark(std::u16string_view(text), std::u16string_view(prefix), row.from, row.final),
        row.want)
        << row.what << " (16-bit)";
    // The first occurrence given, as the reads find it, changes nothing.
    const std::size_t first = row.text.find(kPrefix, row.from);
    if (first != npos) {
      EXPECT_EQ(ScanForMark(row.text, kPrefix, row.from, row.final, first), row.want)
          << row.what << " (first occurrence given)";
    }
  }
}

// Every text of marks and data, cut at every length: what the scan finds in a prefix of the
// text is either what it finds in the whole text, or undecided at that place, or nothing where
// the mark has not begun to arrive; never a different mark.
TEST(BoundaryScan, APrefixOfTheTextNeverFindsAnotherMark) {
  const std::string texts[] = {
      "ab\r\n--bX\r\n--b-\r\n--b\r\ncd",
      "\r\n--b--\r\n",
      "x\r\n--b-x\r\n--b--\r\n",
  };
  for (const std::string& text : texts) {
    const MarkScan whole = ScanForMark(text, kPrefix, 0, false);
    for (std::size_t n = 0; n <= text.size(); ++n) {
      const MarkScan part = ScanForMark(std::string_view(text).substr(0, n), kPrefix, 0, false);
      if (part.kind == MarkScan::kUndecided || part.kind == MarkScan::kData) {
        EXPECT_TRUE(whole.kind == MarkScan::kData || part.at == npos || part.at <= whole.at)
            << text.size() << " cut at " << n;
        if (part.kind == MarkScan::kData && whole.at != npos) {
          EXPECT_GT(whole.at + kPrefix.size(), n) << "cut at " << n;  // not there yet
        }
        continue;
      }
      EXPECT_EQ(part, whole) << "cut at " << n;
    }
  }
}

}  // namespace
}  // namespace corvane
