// Form limits: each one at its value (the run completes) and one below what the body needs
// (the run fails with the limit's code and a description naming the value, keeps the parts
// filed before, and stops reading the body there).
#include <gtest/gtest.h>

#include <numeric>

#include "base/error_handling.h"
#include "corvane/settings.hpp"
#include "support/upload_fixture.h"

namespace corvane::test {
namespace {

const std::string kBoundary = "LimitsBoundary";

class ThreadLimits {
 public:
  explicit ThreadLimits(const FormLimits& limits) { SetThreadFormLimits(limits); }
  ~ThreadLimits() { SetThreadFormLimits(std::nullopt); }
};

struct LimitCase {
  const char* what;
  std::optional<std::uint64_t> FormLimits::*limit;
  std::uint64_t value;  // the least value this body passes at
  std::int32_t code;
  std::string description;  // at value - 1
  std::string body;
  std::size_t filed_before;  // fields and files filed when value - 1 stops the run
  // The part named (TakeFormLimitPart): none for a header block or a part past max_parts, whose
  // headers are not read by then; no file name for a field.
  std::optional<std::string> field = std::nullopt;
  std::optional<std::string> file = std::nullopt;
};

std::size_t FiledCount(const RunResult& r) {
  return r.filed.fields.size() + r.filed.files.size();
}

// Header block of a part as the parser counts it: header lines and the empty line ending them.
const std::string kFileHead =
    "Content-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\nContent-Type: a/b\r\n";

std::vector<LimitCase> Cases() {
  const std::string three_parts = Multipart(
      kBoundary, {FieldPart("a", "1"), FilePart("f", "a.bin", "a/b", "xyz"), FieldPart("b", "2")});
  // An empty part (two separators in a row) counts as a part.
  const std::string with_empty =
      "--" + kBoundary + "\r\n\r\n" + Multipart(kBoundary, {FieldPart("a", "1")});
  const std::string two_files =
      Multipart(kBoundary, {FilePart("f", "a.bin", "a/b", "1"), FieldPart("x", "y"),
                            FilePart("g", "b.bin", "a/b", "2")});
  const std::string big_header =
      Multipart(kBoundary, {FieldPart("a", "1"), {kFileHead, std::string(500, 'c')}});
  return {
      {"parts", &FormLimits::max_parts, 3, kErrTooManyParts, "Upload has more than 2 parts.",
       three_parts, 2},
      {"parts, an empty one among them", &FormLimits::max_parts, 2, kErrTooManyParts,
       "Upload has more than 1 part.", with_empty, 0},
      {"files", &FormLimits::max_files, 2, kErrTooManyFiles, "Upload has more than 1 file (field \"g\", file \"b.bin\").",
       two_files, 2, "g", "b.bin"},
      {"part header", &FormLimits::max_part_header, kFileHead.size() + 2, kErrPartHeaderTooLarge,
       "Upload has a part whose header block is larger than " +
           std::to_string(kFileHead.size() + 1) + " bytes.",
       big_header, 1},
      {"file size", &FormLimits::max_file_size, 500, kErrFileTooLarge,
       "Upload has a file larger than 499 bytes (field \"f\", file \"a.bin\").", big_header, 1, "f",
       "a.bin"},
      {"field size", &FormLimits::max_field_size, 3, kErrFieldTooLarge,
       "Upload has a field value larger than 2 bytes (field \"b\").",
       Multipart(kBoundary,
                 {FieldPart("a", "12"), FilePart("f", "a.bin", "a/b", std::string(900, 'x')),
                  FieldPart("b", "123")}),
       2, "b"},
      // Names, file names and types count with the values: 3 + (1 + 5 + 3) + 4 bytes.
      {"fields size", &FormLimits::max_fields_size, 16, kErrFieldsTooLarge,
       "Upload has more than 15 bytes of field values and names (field \"b\").",
       Multipart(kBoundary,
                 {FieldPart("a", "12"), FilePart("f", "a.bin", "a/b", std::string(900, 'x')),
                  FieldPart("b", "123")}),
       2, "b"},
      // 2 + (2 + 5 + 3) bytes: the file's content does not count.
      {"fields size, a file's names", &FormLimits::max_fields_size, 12, kErrFieldsTooLarge,
       "Upload has more than 11 bytes of field values and names (field \"fg\", file \"a.bin\").",
       Multipart(kBoundary, {FieldPart("a", "1"), FilePart("fg", "a.bin", "a/b", "xyz")}), 1, "fg",
       "a.bin"},
  };
}

TEST(FormLimits, EachLimitAtItsValuePassesAndOneBelowFailsWithItsCode) {
  for (const LimitCase& c : Cases()) {
    for (std::int32_t block : {64, 100, 4096}) {
      SCOPED_TRACE(testing::Message() << c.what << ", block " << block);
      FormLimits limits;
      limits.*c.limit = c.value;
      {
        ThreadLimits in_force(limits);
        RunResult ok = RunBody(c.body, {.block_size = block});
        EXPECT_FALSE(ok.failure) << ToUtf8(ok.failure->description());
        EXPECT_EQ(ok.status, tmDone);
      }
      limits.*c.limit = c.value - 1;
      ThreadLimits in_force(limits);
      RunResult r = RunBody(c.body, {.block_size = block});
      ASSERT_TRUE(r.failure);
      EXPECT_EQ(r.failure->number(), c.code);  // reported by Parse, passed on by three handlers
      EXPECT_EQ(ToUtf8(r.failure->description()), c.description);
      EXPECT_EQ(r.status, tmInitialized);
      EXPECT_EQ(FiledCount(r), c.filed_before);
      const std::optional<FormLimitPart> part = TakeFormLimitPart();
      EXPECT_EQ(part.has_value(), c.field.has_value());
      if (part && c.field) {
        EXPECT_EQ(ToUtf8(part->field), *c.field);
        EXPECT_EQ(part->file ? std::optional(ToUtf8(*part->file)) : std::nullopt, c.file);
      }
      EXPECT_FALSE(TakeFormLimitPart()) << "taking the part clears it";
    }
  }
}

TEST(FormLimits, NoneByDefault) {
  std::vector<Part> parts;
  for (int i = 0; i < 2000; ++i) parts.push_back(FilePart("f", "a", "a/b", ""));
  const RunResult r = RunBody(Multipart(kBoundary, parts));
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(r.filed.files.size(), 2000u);
}

std::int64_t BytesAsked(const RunResult& r) {
  return std::accumulate(r.asked.begin(), r.asked.end(), std::int64_t{0});
}

// A crossed limit stops the run where it is seen: the rest of the body is never read, even
// when the part that crosses it is far from complete.
TEST(FormLimits, CrossingALimitStopsReadingTheBody) {
  const std::string huge_file = Multipart(
      kBoundary, {FieldPart("a", "1"), FilePart("f", "a.bin", "a/b", std::string(4 << 20, 'z'))});
  const std::string huge_header = Multipart(kBoundary, {{std::string(4 << 20, 'h'), "content"}});
  const std::string huge_field =
      Multipart(kBoundary, {FieldPart("a", "1"), FieldPart("v", std::string(4 << 20, 'v'))});
  struct Stop {
    const char* what;
    FormLimits limits;
    std::string body;
    std::int32_t code;
    bool named;
  } stops[] = {
      {"file size", {.max_file_size = 1000}, huge_file, kErrFileTooLarge, true},
      {"header block", {.max_part_header = 16384}, huge_header, kErrPartHeaderTooLarge, false},
      // No limit on one field: the form's total stops the value as it comes.
      {"fields size", {.max_fields_size = 8192}, huge_field, kErrFieldsTooLarge, true},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.what);
    ThreadLimits in_force(s.limits);
    RunResult r = RunBody(s.body, {.block_size = 4096});
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->number(), s.code);
    EXPECT_LT(BytesAsked(r), 64 * 1024) << "of " << s.body.size();
    // A part seen while it still comes is named too, once its headers are read.
    EXPECT_EQ(ToUtf8(r.failure->description()).find("(field \"") != std::string::npos, s.named)
        << ToUtf8(r.failure->description());
    EXPECT_EQ(TakeFormLimitPart().has_value(), s.named);
  }
}

}  // namespace
}  // namespace corvane::test
