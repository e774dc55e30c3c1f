// The parse loop over whole bodies: the worked example, block borders, the last part, empty
// parts, near-separators, and a sweep of every block size.
#include <gtest/gtest.h>

#include <random>

#include "corvane/settings.hpp"
#include "support/upload_fixture.h"

namespace corvane::test {
namespace {

// Ten lines, 186 characters: a field and a file, as a browser would send them.
const std::string kWorkedExample =
    "--AaB03x\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "Holiday\r\n"
    "--AaB03x\r\n"
    "Content-Disposition: form-data; name=\"pic\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n"
    "--AaB03x--\r\n";

TEST(ParseLoop, WorkedExampleReadsInBlocksOf64AndFilesBothParts) {
  ASSERT_EQ(kWorkedExample.size(), 186u);
  RunResult r = RunBody(kWorkedExample, {.block_size = 64});
  ASSERT_FALSE(r.failure) << ToUtf8(r.failure->description());
  EXPECT_EQ(r.status, tmDone);
  EXPECT_EQ(r.size, 186);
  // The first 64, then block 1 takes 54 pending characters and 10 request bytes, block 2 takes
  // 64 more (the separator straddles blocks 1 and 2), and the final read takes the last 48.
  EXPECT_EQ(r.asked, (std::vector<std::int32_t>{64, 10, 64, 48}));
  Filed expected;
  expected.fields = {{"title", "Holiday"}};
  expected.files = {{"pic", "a.txt", "text/plain", "hello"}};
  EXPECT_EQ(r.filed, expected);
}

TEST(ParseLoop, NoTextBetweenTheFirstLineAndTheClosingDelimiterFilesNothing) {
  RunResult r = RunBody("--b\r\n\r\n--b--\r\n");
  ASSERT_FALSE(r.failure);
  EXPECT_EQ(r.status, tmDone);
  EXPECT_EQ(r.filed, Filed{});
  // Without the CR LF that begins the closing delimiter, the body does not end with it.
  EXPECT_TRUE(RunBody("--b\r\n--b--\r\n").failure.has_value());
}

TEST(ParseLoop, EmptyPartsAreDroppedAndTheirNeighboursFiled) {
  std::string body =
      "--b\r\n"
      "\r\n--b\r\n"  // an empty part right after the boundary line
      "Content-Disposition: form-data; name=\"x\"\r\n\r\n1"
      "\r\n--b\r\n"
      "\r\n--b\r\n"  // two separators in a row
      "Content-Disposition: form-data; name=\"y\"\r\n\r\n2"
      "\r\n--b--\r\n";
  RunResult r = RunBody(body);
  ASSERT_FALSE(r.failure) << ToUtf8(r.failure->description());
  EXPECT_EQ(r.filed.fields, (decltype(r.filed.fields){{"x", "1"}, {"y", "2"}}));
}

TEST(ParseLoop, NearSeparatorsStayInTheContent) {
  const std::string content =
      "line\r\n--bound\r\n"  // the boundary with a shorter name
      "--boundary \r\n"      // a space before the CR LF
      "--boundaryX\r\n"      // further characters
      "--BOUNDARY\r\n"       // other case
      "\r\n--boundary";      // no CR LF after it: the very end of the content
  std::string body =
      Multipart("boundary", {FilePart("f", "a.bin", "application/octet-stream", content)});
  for (int block : {64, 65, 70, 100, 4096}) {
    RunResult r = RunBody(body, {.block_size = block});
    ASSERT_FALSE(r.failure) << block;
    ASSERT_EQ(r.filed.files.size(), 1u) << block;
    EXPECT_EQ(r.filed.files[0].content, content) << block;
  }
}

TEST(ParseLoop, SeparatorIsMatchedWithExactCase) {
  std::string body =
      "--AbC\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--abc\r\n"
      "y\r\n--AbC--\r\n";
  RunResult r = RunBody(body);
  ASSERT_FALSE(r.failure);
  EXPECT_EQ(r.filed.fields, (decltype(r.filed.fields){{"a", "x\r\n--abc\r\ny"}}));
}

TEST(ParseLoop, OnePartWithoutAnySeparatorIsFiledWhole) {
  std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"only\"\r\n\r\nvalue\r\n--b--\r\n";
  RunResult r = RunBody(body, {.block_size = 64});
  EXPECT_EQ(r.filed.fields, (decltype(r.filed.fields){{"only", "value"}}));
}

TEST(ParseLoop, MissingClosingDelimiterFailsAndKeepsWhatWasFiled) {
  // Small blocks, so that the first part is cut and filed before the final read.
  std::string body = Multipart("xyz", {FieldPart("a", "1"), FieldPart("b", std::string(200, 'v'))});
  body.resize(body.size() - 2);  // no final CR LF
  RunResult r = RunBody(body, {.block_size = 64});
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->number(), -2147222564);
  EXPECT_EQ(r.failure->description(), u"Internal error #1060");
  EXPECT_EQ(r.status, tmInitialized);
  EXPECT_EQ(r.filed.fields, (decltype(r.filed.fields){{"a", "1"}}));
}

TEST(ParseLoop, OverflowingThresholdFailsBeforeAnyBlockIsRead) {
  RunResult r = RunBody(kWorkedExample, {.block_size = 2147483647});
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->number(), static_cast<std::int32_t>(0x8003FFFA));
  EXPECT_EQ(r.failure->description(), u"Overflow");
  EXPECT_EQ(r.status, tmInitialized);
  EXPECT_EQ(r.asked, (std::vector<std::int32_t>{64}));  // only Init's first read
}

// The threshold that overflows is the part separator's length plus the block size, and no more:
// the look-ahead the loop keeps beyond it must not move the limit. An empty body has the
// separator CR LF CR LF (4 characters); the worked example's separator has 12, and its closing
// delimiter 14, so the largest block the loop takes is then refused by the input stream's own
// check of the block plus the closing delimiter.
TEST(ParseLoop, TheThresholdOverflowsAtSeparatorLengthPlusBlockSize) {
  struct Case {
    const char* what;
    std::string body;
    std::int32_t block_size;
    const char16_t* failed_in;  // null: the run succeeds
  } cases[] = {
      {"empty body, 4 + 2147483643 fits", "", 2147483643, nullptr},
      {"empty body, 4 + 2147483644 overflows", "", 2147483644,
       u"Corvane@Parser::Parse()@Form::Init()@Tamrel::Form/Get"},
      {"12 + 2147483635 fits; 14 more for the final read does not", kWorkedExample, 2147483635,
       u"Corvane@InputStream::Read()@Parser::Parse()@Form::Init()@Tamrel::Form/Get"},
      {"12 + 2147483636 overflows", kWorkedExample, 2147483636,
       u"Corvane@Parser::Parse()@Form::Init()@Tamrel::Form/Get"},
  };
  for (const Case& c : cases) {
    RunResult r = RunBody(c.body, {.block_size = c.block_size, .debug_mode = 1});
    if (!c.failed_in) {
      EXPECT_FALSE(r.failure) << c.what;
      EXPECT_EQ(r.status, tmDone) << c.what;
      continue;
    }
    ASSERT_TRUE(r.failure) << c.what;
    EXPECT_EQ(r.failure->description(), u"Overflow") << c.what;
    EXPECT_EQ(ToUtf8(r.failure->source()), ToUtf8(c.failed_in)) << c.what;
    EXPECT_EQ(r.status, tmInitialized) << c.what;
  }
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

std::string Pseudorandom(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Parts long enough to spill (past 100 bytes), each followed by another, so that their
// separators fall at every place of a block.
std::string LongPartsThenMore(const std::string& b) {
  std::vector<Part> parts;
  for (unsigned i = 0; i < 6; ++i) {
    parts.push_back(FilePart("f" + std::to_string(i), "f.bin", "application/octet-stream",
                             Pseudorandom(150 + 37 * i, 30 + i)));
    if (i % 2) parts.push_back(FieldPart("between", "x"));
  }
  parts.push_back(FilePart("near", "n.txt", "text/plain",
                           std::string(150, '-') + "\r\n--" + b + "-\r\n" + "\r\n--" + b + " "));
  parts.push_back(FieldPart("last", "y"));
  return Multipart(b, parts);
}

// Each body is run at every block size from 64 past its length; every run must file exactly
// what the run with the default block size files. Faults at block borders show up here.
TEST(ParseLoop, SplitSweepFilesTheSameAtEveryBlockSize) {
  const std::string b = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"fields", Multipart(b, {FieldPart("title", "Holiday"), FieldPart("a", ""),
                               FieldPart("A", "same key, other case")})},
      {"files", Multipart(b, {FilePart("pic", "a.txt", "text/plain", "hello\r\nworld\r\n"),
                              FilePart("empty", "e.txt", "text/plain", "")})},
      {"all bytes", Multipart(b, {FilePart("bin", "all.bin", "application/octet-stream",
                                           AllBytes() + AllBytes())})},
      {"near separators",
       Multipart(b, {FilePart("f", "n.txt", "text/plain",
                              "\r\n--" + b.substr(0, b.size() - 1) + "\r\n--" + b + "-\r\n" +
                                  "\r\n-" + "\r\n--" + b + " \r\n" + "\r\n--" + b + "--x" +
                                  "\r\n--" + b + "\r\r\n--" + b + "-")})},
      {"empty parts", "--" + b + "\r\n\r\n--" + b + "\r\n\r\n--" + b + "\r\n" +
                          "Content-Disposition: form-data; name=\"z\"\r\n\r\nlast\r\n--" + b +
                          "--\r\n"},
      {"long parts, then more", LongPartsThenMore(b)},
      {"long last part",
       Multipart(b, {FieldPart("first", "1"), FilePart("big", "big.bin", "application/octet-stream",
                                                       Pseudorandom(700, 7))})},
  };
  for (const auto& [name, body] : bodies) {
    RunResult reference = RunBody(body);
    ASSERT_FALSE(reference.failure) << name << ": " << ToUtf8(reference.failure->description());
    ASSERT_EQ(reference.status, tmDone) << name;
    // Once more with parts past 100 bytes spilling to their files block by block: the same
    // parts, and the host asked for the same counts as without the spill.
    auto run = [&](std::uint64_t spill_at, int block) {
      SetThreadSpoolSettings(SpoolSettings{.threshold = spill_at});
      return RunBody(body, {.block_size = block});
    };
    for (int block = 64; block <= static_cast<int>(body.size()) + 16; ++block) {
      const RunResult in_memory = run(0, block);
      const RunResult r = run(100, block);
      ASSERT_FALSE(in_memory.failure) << name << " at block size " << block;
      ASSERT_FALSE(r.failure) << name << " spilled at block size " << block << ": "
                              << ToUtf8(r.failure->description());
      ASSERT_EQ(in_memory.filed, reference.filed) << name << " at block size " << block;
      ASSERT_EQ(r.filed, reference.filed) << name << " spilled at block size " << block;
      ASSERT_EQ(r.asked, in_memory.asked) << name << " at block size " << block;
    }
    SetThreadSpoolSettings(std::nullopt);
  }
}

TEST(ParseLoop, LastPartLongerThanTwoBlocksIsOneRecord) {
  const std::string content = Pseudorandom(64 * 5 + 3, 11);
  std::string body =
      Multipart("zz", {FieldPart("a", "x"), FilePart("f", "f.bin", "application/x", content)});
  RunResult r = RunBody(body, {.block_size = 64});
  ASSERT_FALSE(r.failure);
  ASSERT_EQ(r.filed.files.size(), 1u);
  EXPECT_EQ(r.filed.files[0].content, content);
  EXPECT_EQ(r.filed.fields.size(), 1u);
}

// Parts of several megabytes in memory grow in buffers of their own that the next part's buffer
// is made ready for (large ones are huge pages): files past that size, one after another,
// between small parts, each filed whole; the same with the spool in force.
TEST(ParseLoop, LargePartsOneAfterAnotherAreFiledWhole) {
  const std::string big1 = Pseudorandom((9u << 20) + 5, 21);
  const std::string big2 = Pseudorandom((10u << 20) - 3, 22);
  const std::string body =
      Multipart("large", {FieldPart("a", "1"), FilePart("f1", "1.bin", "application/x", big1),
                          FilePart("f2", "2.bin", "application/x", big2), FieldPart("b", "2"),
                          FilePart("f3", "3.bin", "application/x", Pseudorandom(3000, 23))});
  for (std::uint64_t spill_at : {std::uint64_t{0}, std::uint64_t{1} << 20}) {
    SetThreadSpoolSettings(SpoolSettings{.threshold = spill_at});
    for (int block : {0, 65536}) {
      RunResult r = block ? RunBody(body, {.block_size = block}) : RunBody(body);
      ASSERT_FALSE(r.failure) << spill_at << " " << block;
      ASSERT_EQ(r.filed.files.size(), 3u);
      EXPECT_TRUE(r.filed.files[0].content == big1) << spill_at << " " << block;
      EXPECT_TRUE(r.filed.files[1].content == big2) << spill_at << " " << block;
      EXPECT_EQ(r.filed.files[2].content, Pseudorandom(3000, 23));
      EXPECT_EQ(r.filed.fields, (decltype(r.filed.fields){{"a", "1"}, {"b", "2"}}));
    }
  }
  SetThreadSpoolSettings(std::nullopt);
}

}  // namespace
}  // namespace corvane::test
