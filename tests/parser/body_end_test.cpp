// Where a body ends and what counts as header whitespace, each case run at every block size
// from 64 past the body's length and in replay: the form ends at its
// first closing delimiter, a body that never closes fails however short it is, the closing
// line of a 70-character boundary is an empty form, and HTAB is whitespace in part headers.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvane::test
