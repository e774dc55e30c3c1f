// Where a body ends and what counts as header whitespace, each case run at every block size
// from 64 past the body's length and in replay: the form ends at its
// first closing delimiter, a body that never closes fails however short it is, a first line
// with a bare line break is no boundary line, the closing line of a 70-character boundary is
// an empty form, and HTAB is whitespace in part headers.
#include <gtest/gtest.h>

#include "corvane/settings.hpp"
#include "support/upload_fixture.h"

namespace corvane::test {
namespace {

const std::string kCd = "Content-Disposition: form-data; ";

struct EndCase {
  const char* what;
  std::string body;
  bool fails;  // with 1060, as a body that does not end with its closing delimiter
  // On success, what is filed; on failure, the most that may be filed (what came before the
  // part that the failure cuts off: the run may stop earlier, depending on the block size).
  Filed filed;
};

template <class T>
bool IsPrefix(const std::vector<T>& part, const std::vector<T>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

void RunEverywhere(const EndCase& c) {
  std::vector<std::pair<std::string, RunOptions>> runs = {{"replay", {.replay = true}}};
  for (int block = 64; block <= static_cast<int>(c.body.size()) + 16; ++block)
    runs.push_back({"block size " + std::to_string(block), {.block_size = block}});
  for (const auto& [how, options] : runs) {
    RunResult r = RunBody(c.body, options);
    if (c.fails) {
      ASSERT_TRUE(r.failure) << c.what << ", " << how;
      EXPECT_EQ(r.failure->description(), u"Internal error #1060") << c.what << ", " << how;
      EXPECT_EQ(r.status, tmInitialized) << c.what << ", " << how;
      EXPECT_TRUE(IsPrefix(r.filed.fields, c.filed.fields)) << c.what << ", " << how;
      EXPECT_TRUE(IsPrefix(r.filed.files, c.filed.files)) << c.what << ", " << how;
    } else {
      ASSERT_FALSE(r.failure) << c.what << ", " << how << ": " << ToUtf8(r.failure->description());
      EXPECT_EQ(r.status, tmDone) << c.what << ", " << how;
      EXPECT_EQ(r.filed, c.filed) << c.what << ", " << how;
    }
  }
}

Filed Fields(std::vector<std::pair<std::string, std::string>> fields) {
  Filed filed;
  filed.fields = std::move(fields);
  return filed;
}

// Before, a closing delimiter inside the body was taken as data, and a whole part after it
// was filed.
TEST(BodyEnd, TheFormEndsAtItsFirstClosingDelimiter) {
  const std::string a = kCd + "name=\"a\"\r\n\r\n1\r\n--b\r\n";
  const std::string b = std::string(70, 'B');
  const std::vector<EndCase> cases = {
      // Filed the value x CR LF --b-- before.
      {"a second closing line right after the first",
       "--b\r\n" + kCd + "name=\"x\"\r\n\r\nx\r\n--b--\r\n--b--\r\n",
       true,
       {}},
      {"an epilogue holding a whole part",
       "--b\r\n" + a + kCd + "name=\"x\"\r\n\r\nx\r\n--b--\r\n\r\n--b\r\n" + kCd +
           "name=\"evil\"\r\n\r\ny\r\n--b--\r\n",
       true, Fields({{"a", "1"}})},
      {"text between two closing lines",
       "--b\r\n" + a + kCd + "name=\"x\"\r\n\r\nx\r\n--b--\r\nnot for anyone\r\n--b--\r\n", true,
       Fields({{"a", "1"}})},
      {"a closing line as the first thing after the boundary line",
       "--b\r\n\r\n--b--\r\n" + a + "\r\n--b--\r\n",
       true,
       {}},
      {"a 70-character boundary closed twice",
       "--" + b + "\r\n" + kCd + "name=\"x\"\r\n\r\nx\r\n--" + b + "--\r\n--" + b + "--\r\n",
       true,
       {}},
      {"a long part before a second closing line",
       "--b\r\n" + a + kCd + "name=\"x\"\r\n\r\n" + std::string(300, 'x') +
           "\r\n--b--\r\n\r\n--b--\r\n",
       true, Fields({{"a", "1"}})},
      // Lines that only look like a closing line stay data, as before.
      {"near-closing lines stay in the value",
       "--b\r\n" + kCd +
           "name=\"x\"\r\n\r\nx\r\n--b--X\r\n--b-- \r\n--b---\r\n--B--\r\n--b-\r\n--b--\r\n",
       false, Fields({{"x", "x\r\n--b--X\r\n--b-- \r\n--b---\r\n--B--\r\n--b-"}})},
      {"a separator then the closing line", "--b\r\n" + a + "\r\n--b--\r\n", false,
       Fields({{"a", "1"}})},
  };
  for (const EndCase& c : cases) RunEverywhere(c);
}

// Before, a body that was its first line alone (or that had no CR LF in its first 74
// characters and nothing more) was an empty form, done, without any error.
TEST(BodyEnd, ABodyThatNeverClosesFailsWhateverItsSize) {
  std::string lf_only = "--b\n" + std::string("Content-Disposition: form-data; name=\"a\"\n\nv\n");
  lf_only += std::string(74 - 7 - lf_only.size(), 'v') + "\n--b--\n";
  ASSERT_EQ(lf_only.size(), 74u);
  const std::vector<EndCase> cases = {
      {"cut after the boundary line", "--AaB03x\r\n", true, {}},
      {"74 characters with LF line ends", lf_only, true, {}},
      {"75 characters with LF line ends", lf_only + "\n", true, {}},
      {"a short body without a line end", "a=b&c=d", true, {}},
      {"a closing line without its CR LF", "--b--", true, {}},
      {"a closing line and more", "--b--\r\nmore", true, {}},
      // These still close.
      {"the closing line alone is an empty form", "--b--\r\n", false, {}},
      {"an empty part before the closing line", "--b\r\n\r\n--b--\r\n", false, {}},
  };
  for (const EndCase& c : cases) RunEverywhere(c);
  // No body at all is no upload, as before.
  RunResult empty = RunBody("");
  EXPECT_FALSE(empty.failure);
  EXPECT_EQ(empty.status, tmDone);
}

// Before, a body written with LF line ends and closed by a line with CR LF was taken whole as
// its first line, which ends in "--": an empty form, done, its fields lost. A first line that
// holds a bare LF or CR is no boundary line; such a body fails exactly as a body without its
// closing delimiter does (number, source with every procedure passed, description, status),
// and nothing of it is filed, even where its first line closes it consistently.
TEST(BodyEnd, AFirstLineWithABareLineBreakIsNoBoundaryLine) {
  const std::string lf_body =
      "--MyBoundary\nContent-Disposition: form-data; name=\"a\"\n\nx\n--MyBoundary--\r\n";
  ASSERT_EQ(lf_body.size(), 73u);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"LF line ends, closed with CR LF", lf_body},
      {"the same, longer than the first-line search",
       "--MyBoundary\nContent-Disposition: form-data; name=\"a\"\n\n" + std::string(200, 'x') +
           "\n--MyBoundary--\r\n"},
      {"an LF inside a short first line", Multipart("My\nBoundary", {FieldPart("a", "x")})},
      {"a bare CR inside a short first line", Multipart("My\rBoundary", {FieldPart("a", "x")})},
      {"a CR before the first line's CR LF", Multipart("b\r", {FieldPart("a", "x")})},
      {"a first line that is an LF", "\n\r\n" + kCd + "name=\"a\"\r\n\r\nx\r\n\n--\r\n"},
      {"an LF-ended closing line alone", "--b--\n--b--\r\n"},
      {"a form with an LF in its boundary, long",
       Multipart("My\nBoundary", {FieldPart("a", std::string(300, 'x')), FieldPart("b", "y")})},
  };
  // The reference: a body whose boundary line is sound but that never closes.
  const std::string unclosed = "--b\r\n" + kCd + "name=\"a\"\r\n\r\nx\r\n";
  for (const auto& [what, body] : cases) {
    std::vector<std::pair<std::string, RunOptions>> runs = {
        {"replay", {.replay = true}}, {"replay, debug mode 2", {.debug_mode = 2, .replay = true}}};
    for (int block = 64; block <= static_cast<int>(body.size()) + 16; ++block) {
      runs.push_back({"block size " + std::to_string(block), {.block_size = block}});
      runs.push_back({"block size " + std::to_string(block) + ", debug mode 1",
                      {.block_size = block, .debug_mode = 1}});
    }
    runs.push_back({"reads of 7 bytes", {.block_size = 64, .max_chunk = 7}});
    for (const auto& [how, options] : runs) {
      RunResult r = RunBody(body, options);
      RunResult expected = RunBody(unclosed, options);
      ASSERT_TRUE(expected.failure) << how;
      ASSERT_TRUE(r.failure) << what << ", " << how;
      EXPECT_EQ(r.failure->number(), expected.failure->number()) << what << ", " << how;
      EXPECT_EQ(r.failure->source(), expected.failure->source()) << what << ", " << how;
      EXPECT_EQ(r.failure->description(), u"Internal error #1060") << what << ", " << how;
      EXPECT_EQ(r.status, tmInitialized) << what << ", " << how;
      EXPECT_EQ(r.filed, Filed()) << what << ", " << how;
      EXPECT_EQ(r.size, options.replay ? 0 : static_cast<std::int32_t>(body.size()))
          << what << ", " << how;
    }
  }
}

// Boundary lines of every other character parse as before: RFC 2046's characters, an inner
// space among them, and bytes outside them that parse consistently (a tab, NUL, high bytes).
TEST(BodyEnd, BoundaryLinesWithoutALineBreakStayAccepted) {
  const Filed filed = Fields({{"a", "1"}, {"b", "two\nlines\r"}});
  for (const std::string& boundary :
       {std::string("gc0p4Jq0M2Yt08j34c0p"), std::string("'()+_,-./:=? x"),
        std::string("simple boundary"), std::string("----WebKitFormBoundaryABCdef123"),
        std::string("a\tb\x01\xff"), std::string("nul\0inside", 10), std::string(70, '=')}) {
    const std::string body =
        Multipart(boundary, {FieldPart("a", "1"), FieldPart("b", "two\nlines\r")});
    RunEverywhere({"a boundary with characters beyond letters", body, false, filed});
  }
}

// Before, a closing line of 73 or 74 characters reached past the first read of 64 + 10 and
// the empty form failed with 1060.
TEST(BodyEnd, TheClosingLineOfABoundaryOfUpTo70CharactersIsAnEmptyForm) {
  for (std::size_t length : {1, 40, 60, 61, 62, 68, 69, 70}) {
    const std::string line = "--" + std::string(length, 'q') + "--";
    RunEverywhere({"closing line alone", line + "\r\n", false, {}});
    RunEverywhere({"closing line and a byte more", line + "\r\nx", true, {}});
    const std::string field = Multipart(std::string(length, 'q'), {FieldPart("n", "v")});
    RunEverywhere({"a field", field, false, Fields({{"n", "v"}})});
  }
}

// Before, only spaces were trimmed: the name of a part whose parameters followed a tab was
// lost, its file filed as a field, and a tab kept in its MIME type.
TEST(BodyEnd, HtabIsWhitespaceInPartHeaders) {
  const std::string body =
      "--b\r\n"
      "Content-Disposition:\tform-data;\tname=\"a\"\r\n\r\n\tvalue \t\r\n"
      "--b\r\n"
      "Content-Disposition: form-data ;\tname\t=\t\"f\"\t; \tfilename=\t\"x.txt\"\t\r\n"
      "Content-Type:\ttext/plain\t\r\n\r\n\tdata\t\r\n"
      "--b\r\n"
      "Content-Disposition: form-data;\tname=plain\t;filename=\t\"\t\"\r\n\r\n\r\n"
      "--b--\r\n";
  Filed expected;
  expected.fields = {{"a", "\tvalue \t"}};  // values are never trimmed
  expected.files = {{"f", "x.txt", "text/plain", "\tdata\t"}, {"plain", "\t", "", ""}};
  RunEverywhere({"tabs around ; and = and in header values", body, false, expected});
}

// What was wrong with a body that fails with 1060, as TakeBodyFault tells the host: the same at
// every block size and in replay, whichever read finds it.
TEST(BodyEnd, TheHostLearnsHowABodyDoesNotEnd) {
  const std::string form = "--b\r\n" + kCd + "name=\"a\"\r\n\r\n1\r\n";
  const struct {
    const char* what;
    std::string body;
    BodyFault fault;
  } cases[] = {
      {"cut after a part", form + "--b\r\n", BodyFault::kNoClosingBoundary},
      {"cut inside a part", form, BodyFault::kNoClosingBoundary},
      {"no boundary line first", "hello world\r\n" + std::string(300, 'x'),
       BodyFault::kNoBoundaryLine},
      {"a bare line break in the first line", "--b\ra\r\n" + form + "--b--\r\n",
       BodyFault::kNoBoundaryLine},
      {"text after the closing line", form + "--b--\r\n" + std::string(300, 'x'),
       BodyFault::kTextAfterClose},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, RunOptions>> runs = {{"replay", {.replay = true}}};
    for (int block : {64, 100, 4096}) runs.push_back({std::to_string(block), {.block_size = block}});
    for (const auto& [how, options] : runs) {
      TakeBodyFault();
      const RunResult r = RunBody(c.body, options);
      ASSERT_TRUE(r.failure) << c.what << ", " << how;
      EXPECT_EQ(TakeBodyFault(), c.fault) << c.what << ", " << how;
      EXPECT_EQ(TakeBodyFault(), BodyFault::kNone) << "taking it clears it";
    }
  }
  TakeBodyFault();
  EXPECT_FALSE(RunBody(form + "--b--\r\n").failure);
  EXPECT_EQ(TakeBodyFault(), BodyFault::kNone) << "a run that succeeds leaves none";
}

}  // namespace
}  // namespace corvane::test
