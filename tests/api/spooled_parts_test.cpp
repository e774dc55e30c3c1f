// Parts that go to a spool are filed as the same parts kept in memory. Whatever the blocks hold
// (boundary lines that are data, marks at a block's edge or split across two, limits crossed on
// the way, bodies that end wrong), a run that spools every part past a few hundred bytes files
// exactly what the same run in memory files: the same fields, files, sizes and failures, body
// after body, block size after block size, through a lending host and a BinaryRead host.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"

namespace {

using corvane::Upload;

class ArrayRequest : public corvane::HostRequest {
 public:
  explicit ArrayRequest(const std::string& body) : body_(body) {}
  std::int64_t TotalBytes() override { return static_cast<std::int64_t>(body_.size()); }
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override {
    const std::size_t n = std::min(body_.size() - at_, static_cast<std::size_t>(std::max(count, 0)));
    std::vector<std::uint8_t> out(body_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  body_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    count = static_cast<std::int32_t>(n);
    return out;
  }

 private:
  const std::string& body_;
  std::size_t at_ = 0;
};

struct Outcome {
  std::optional<std::int32_t> failure;
  std::int32_t status = 0;
  std::int64_t size = 0;
  std::vector<std::pair<std::u16string, std::u16string>> fields;
  struct File {
    std::u16string name, filename, type;
    std::string bytes;
    bool operator==(const File&) const = default;
  };
  std::vector<File> files;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "failure " << (o.failure ? *o.failure : 0) << ", status " << o.status << ", size "
      << o.size << ", " << o.fields.size() << " fields, files:";
  for (const Outcome::File& f : o.files) *os << " " << f.bytes.size();
}

Outcome ReadWith(corvane::HostRequest& request, std::int32_t block) {
  Outcome outcome;
  Upload upload;
  upload.SetReadBlockSize(block);
  try {
    upload.Read(request);
  } catch (const corvane::Failure& f) {
    outcome.failure = f.number();
  }
  outcome.status = upload.Status();
  outcome.size = upload.Size();
  for (const corvane::UploadField& field : upload.Fields())
    outcome.fields.emplace_back(field.name, field.value);
  for (const corvane::UploadFile& file : upload.Files()) {
    const std::vector<std::uint8_t> bytes = file.Bytes();
    outcome.files.push_back({file.Name(), file.FileName(), file.MimeType(),
                             std::string(bytes.begin(), bytes.end())});
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(bytes.size()));
  }
  return outcome;
}

// Content that is mostly plain, with boundary lines that are data (the boundary line followed
// by anything but CR LF or "--" CR LF) and pieces of them, at random places.
std::string Content(std::mt19937& rng, std::size_t size) {
  static const char* const kNear[] = {"\r\n--AaB03x", "\r\n--AaB03x-", "\r\n--AaB03x--",
                                      "\r\n--AaB03", "\r\n--", "\r\n-", "\r", "\r\n--AaB03x\r"};
  static const char* const kAfter[] = {"X", "-X", "--X", "--\rX", "\rX", " "};
  std::string out;
  while (out.size() < size) {
    switch (rng() % 8) {
      case 0:
        out += kNear[rng() % 8];
        out += kAfter[rng() % 6];
        break;
      case 1:
        out += kNear[3 + rng() % 4];  // a beginning of one
        out += 'y';
        break;
      default:
        out.append(1 + rng() % 200, static_cast<char>('a' + rng() % 26));
    }
  }
  return out;
}

TEST(SpooledParts, FileWhatTheSameRunInMemoryFiles) {
  std::mt19937 rng(20270103);
  int runs = 0;
  for (int body_index = 0; body_index < 120; ++body_index) {
    std::string body;
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int p = 0; p < parts; ++p) {
      body += "--AaB03x\r\n";
      const bool file = rng() % 3 != 0;
      body += "Content-Disposition: form-data; name=\"p" + std::to_string(p) + "\"";
      if (file) body += "; filename=\"f" + std::to_string(p) + ".bin\"\r\nContent-Type: x/y";
      body += "\r\n\r\n";
      body += Content(rng, rng() % 4 == 0 ? rng() % 100 : 500 + rng() % 6000);
      body += "\r\n";
    }
    switch (rng() % 6) {
      case 0:
        body += "--AaB03x--";  // no CR LF after the closing line: the body ends wrong
        break;
      case 1:
        body += "--AaB03x--\r\ntrailing";  // text after the closing line
        break;
      default:
        body += "--AaB03x--\r\n";
    }
    // Some runs cross a limit on the way.
    std::optional<corvane::FormLimits> limits;
    if (rng() % 5 == 0) {
      limits.emplace();
      limits->max_file_size = 1000 + rng() % 4000;
    }
    corvane::SetThreadFormLimits(limits);
    for (std::int32_t block : {128, 200, 257, 1024}) {
      for (bool lends : {true, false}) {
        SCOPED_TRACE(testing::Message() << "body " << body_index << " block " << block
                                        << (lends ? " lending" : " BinaryRead"));
        const auto run = [&](std::uint64_t threshold) {
          corvane::SetThreadSpoolSettings(corvane::SpoolSettings{threshold, ""});
          corvane::BufferRequest lending(std::vector<std::uint8_t>(body.begin(), body.end()));
          ArrayRequest arrays(body);
          if (lends) return ReadWith(lending, block);
          return ReadWith(arrays, block);
        };
        const Outcome in_memory = run(0);
        const Outcome spooled = run(300);  // every part past 300 bytes goes to a spool
        EXPECT_EQ(spooled.failure, in_memory.failure);
        EXPECT_EQ(spooled.status, in_memory.status);
        EXPECT_EQ(spooled.size, in_memory.size);
        if (!in_memory.failure) {
          EXPECT_EQ(spooled, in_memory);
          ++runs;
        } else {
          // What a failed run filed before its failure: where the body ends wrong, the parts
          // that came whole before it are filed or not as the end was read sooner or later.
          // Either is a start of the other.
          const auto starts = [](const auto& a, const auto& b) {
            return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
          };
          EXPECT_TRUE(starts(spooled.files, in_memory.files) ||
                      starts(in_memory.files, spooled.files));
          EXPECT_TRUE(starts(spooled.fields, in_memory.fields) ||
                      starts(in_memory.fields, spooled.fields));
        }
      }
    }
  }
  corvane::SetThreadFormLimits(std::nullopt);
  corvane::SetThreadSpoolSettings(std::nullopt);
  EXPECT_GT(runs, 400);  // most bodies are whole forms
}

}  // namespace
