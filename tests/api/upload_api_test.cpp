// The public API as hosts use it: a run over a host's request, what it filed (also after a
// failure, and before any run), the host's own failures passed unchanged, and the script
// time-out handed to the host's server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/corvane.hpp"

namespace {

using corvane::Failure;
using corvane::Upload;

std::vector<std::uint8_t> BytesOf(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

const std::string kFieldAndFile =
    "--AaB03x\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
    "Holiday\r\n"
    "--AaB03x\r\n"
    "Content-Disposition: form-data; name=\"pic\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n\r\n"
    "abc\r\n"
    "--AaB03x--\r\n";

TEST(Upload, ReadFilesFieldsAndFilesWhoseBytesOutliveTheUpload) {
  corvane::BufferRequest request(BytesOf(kFieldAndFile));
  // Declared outside the block so that the checks after it run on a copy whose Upload and file
  // list are already destroyed.
  std::optional<corvane::UploadFile> kept;
  {
    Upload upload;
    upload.Read(request);
    EXPECT_EQ(upload.Status(), corvane::tmDone);
    // Size covers the whole body, delimiters and part headers included, not just the values.
    EXPECT_EQ(upload.Size(), static_cast<std::int32_t>(kFieldAndFile.size()));
    const std::vector<corvane::UploadField> fields = upload.Fields();
    // ASSERT rather than EXPECT, since fields[0] below would be out of range on an empty list.
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(upload.FieldCount(), 1);
    EXPECT_EQ(upload.FileCount(), 1);
    EXPECT_EQ(fields[0].name, u"title");
    EXPECT_EQ(fields[0].value, u"Holiday");
    std::vector<corvane::UploadFile> files = upload.Files();
    ASSERT_EQ(files.size(), 1u);
    kept = files[0];
  }
  EXPECT_EQ(kept->Name(), u"pic");
  EXPECT_EQ(kept->FileName(), u"a.txt");
  EXPECT_EQ(kept->MimeType(), u"text/plain");
  EXPECT_EQ(kept->Size(), 3);
  // The line break before the closing delimiter belongs to the delimiter, so the file has 3 bytes,
  // not 5.
  EXPECT_EQ(kept->Bytes(), BytesOf("abc"));
}

// An UploadFile is a value: copies, assignments and moves share the one file, which lives until
// the last of them goes, on whatever thread that is.
TEST(UploadFile, CopiesShareTheFileUntilTheLastGoesOnAnyThread) {
  std::string body;
  for (int i = 0; i < 4; ++i)
    body += "--AaB03x\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
            "\"; filename=\"" + std::to_string(i) + ".txt\"\r\n\r\ncontent " +
            std::to_string(i) + "\r\n";
  body += "--AaB03x--\r\n";
  corvane::BufferRequest request(BytesOf(body));
  std::vector<corvane::UploadFile> files;
  {
    Upload upload;
    upload.Read(request);
    files = upload.Files();
  }
  ASSERT_EQ(files.size(), 4u);
  const auto expect_file = [](const corvane::UploadFile& file, int i) {
    EXPECT_EQ(file.Name(), corvane::Text(u"f") + static_cast<char16_t>(u'0' + i));
    EXPECT_EQ(file.Bytes(), BytesOf("content " + std::to_string(i)));
  };

  corvane::UploadFile copy = files[0];
  copy = files[1];  // lets go of file 0's copy, holds file 1
  copy = copy;      // itself: nothing changes
  expect_file(copy, 1);
  corvane::UploadFile moved = std::move(copy);
  expect_file(moved, 1);
  moved = std::move(moved);  // itself: nothing changes
  expect_file(moved, 1);
  corvane::UploadFile target = files[2];
  target = std::move(moved);  // lets go of file 2's copy
  expect_file(target, 1);
  copy = target;  // a moved-from file takes a copy again
  expect_file(copy, 1);

  // Each thread takes copies, reads them and lets them go; the last copies of some files go on
  // those threads, after this one let go of its own.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, mine = files] {
      for (int round = 0; round < 200; ++round) {
        std::vector<corvane::UploadFile> held = mine;
        const corvane::UploadFile& file = held[static_cast<std::size_t>((t + round) % 4)];
        EXPECT_EQ(file.Size(), 9);
      }
      EXPECT_EQ(mine[3].Bytes(), BytesOf("content 3"));
    });
  }
  files.clear();
  for (std::thread& thread : threads) thread.join();
  expect_file(target, 1);
}

// Without a run the getters must answer with empty lists and zeros instead of failing.
TEST(Upload, NothingIsFiledAndNoRunStartsBeforeRead) {
  Upload upload;
  EXPECT_TRUE(upload.Fields().empty());
  EXPECT_TRUE(upload.Files().empty());
  EXPECT_EQ(upload.FieldCount() + upload.FileCount(), 0);
  EXPECT_EQ(upload.Size(), 0);
  EXPECT_EQ(upload.Status(), corvane::tmUnknown);
  EXPECT_FALSE(upload.Started());
}

TEST(Upload, AFailedRunKeepsWhatItFiledBeforeTheFailure) {
  std::string body = kFieldAndFile;
  body.replace(body.size() - 4, 2, "++");  // a wrong closing delimiter
  corvane::BufferRequest request(BytesOf(body));
  Upload upload;
  // The body is longer than 64 bytes, so with this block size the bad ending is not in the first
  // block.
  upload.SetReadBlockSize(64);
  EXPECT_THROW(upload.Read(request), Failure);
  EXPECT_EQ(upload.Status(), corvane::tmInitialized);
  ASSERT_FALSE(upload.Fields().empty());
  EXPECT_EQ(upload.Fields()[0].name, u"title");
}

// A host whose client is gone, and a server that remembers the page's script time-out.
struct GoneRequest : corvane::HostRequest {
  std::int64_t TotalBytes() override { return 500; }
  std::vector<std::uint8_t> BinaryRead(std::int32_t&) override {
    throw Failure(-2147467259, u"Host", u"The client disconnected");
  }
};
struct RecordingServer : corvane::HostServer {
  void SetScriptTimeout(std::int32_t seconds) override { timeout = seconds; }
  // Starts at a value the test never sets, so a call that never came shows up as -1 instead of 7.
  std::int32_t timeout = -1;
};

TEST(Upload, AFailingHostRequestFailsTheReadBeforeTheRunStarts) {
  GoneRequest request;
  Upload upload;
  try {
    upload.Read(request);
    // FAIL returns from the test at once, so the checks after the try block run only when a
    // Failure was caught.
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_NE(f.number(), 0);
    EXPECT_FALSE(f.description().empty());
    EXPECT_STRNE(f.what(), "");
  }
  EXPECT_FALSE(upload.Started());
  EXPECT_TRUE(upload.Fields().empty());
}

TEST(Upload, TheScriptTimeOutReachesTheHostsServer) {
  corvane::BufferRequest request(BytesOf(kFieldAndFile));
  RecordingServer server;
  Upload upload;
  // Set before Read, because it is the run that passes the value on to the server given to it.
  upload.SetTimeout(7);
  upload.Read(request, &server);
  EXPECT_EQ(server.timeout, 7);
}

// Hosts of both kinds over the same body: one that only lends (its BinaryRead fails, so a run
// that reached for it would fail), and one written for BinaryRead alone, which the default
// ReadView serves.
class LendingOnlyRequest : public corvane::HostRequest {
 public:
  explicit LendingOnlyRequest(std::string body) : body_(std::move(body)) {}
  std::int64_t TotalBytes() override { return static_cast<std::int64_t>(body_.size()); }
  std::vector<std::uint8_t> BinaryRead(std::int32_t&) override {
    throw Failure(-2147467259, u"Host", u"BinaryRead was called");
  }
  const std::uint8_t* ReadView(std::int32_t& count) override {
    count = std::min(count, static_cast<std::int32_t>(body_.size() - at_));
    const auto* data = reinterpret_cast<const std::uint8_t*>(body_.data() + at_);
    at_ += static_cast<std::size_t>(count);
    ++lends;
    return data;
  }
  int lends = 0;

 private:
  std::string body_;
  std::size_t at_ = 0;
};

class BinaryReadOnlyRequest : public corvane::HostRequest {
 public:
  explicit BinaryReadOnlyRequest(std::string body) : body_(std::move(body)) {}
  std::int64_t TotalBytes() override { return static_cast<std::int64_t>(body_.size()); }
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override {
    count = std::min(count, static_cast<std::int32_t>(body_.size() - at_));
    std::vector<std::uint8_t> out(body_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  body_.begin() + static_cast<std::ptrdiff_t>(at_) + count);
    at_ += static_cast<std::size_t>(count);
    ++reads;
    return out;
  }
  int reads = 0;

 private:
  std::string body_;
  std::size_t at_ = 0;
};

TEST(Upload, ALendingHostAndABinaryReadHostFileTheSameForm) {
  const std::string content(100000, 'z');
  const std::string body =
      "--AaB03x\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHoliday\r\n"
      "--AaB03x\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"a.bin\"\r\n\r\n" +
      content + "\r\n--AaB03x--\r\n";
  LendingOnlyRequest lending(body);
  BinaryReadOnlyRequest plain(body);
  for (corvane::HostRequest* request : {static_cast<corvane::HostRequest*>(&lending),
                                        static_cast<corvane::HostRequest*>(&plain)}) {
    Upload upload;
    upload.SetReadBlockSize(4096);
    ASSERT_NO_THROW(upload.Read(*request));
    ASSERT_EQ(upload.FieldCount(), 1);
    EXPECT_EQ(upload.Fields()[0].value, u"Holiday");
    ASSERT_EQ(upload.FileCount(), 1);
    const std::vector<std::uint8_t> bytes = upload.Files()[0].Bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    EXPECT_EQ(upload.Size(), static_cast<std::int64_t>(body.size()));
  }
  EXPECT_GT(lending.lends, 20);  // every read, block by block, was a lent one
  EXPECT_GT(plain.reads, 20);
}

// A body declared past the 32-bit range is read like any other: the declared size reaches the
// API whole. The host here stops sending after its first bytes, so the run fails there.
TEST(Upload, ABodyDeclaredPast2GiBKeepsItsSize) {
  struct Large : corvane::HostRequest {
    std::string head = "--AaB03x\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nx\r\n";
    std::size_t at = 0;
    std::int64_t TotalBytes() override { return std::int64_t{3} << 30; }
    std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override {
      if (at == head.size()) throw Failure(-2147467259, u"Host", u"The client disconnected");
      count = std::min(count, static_cast<std::int32_t>(head.size() - at));
      std::vector<std::uint8_t> out(head.begin() + static_cast<std::ptrdiff_t>(at),
                                    head.begin() + static_cast<std::ptrdiff_t>(at) + count);
      at += static_cast<std::size_t>(count);
      return out;
    }
  } request;
  Upload upload;
  EXPECT_THROW(upload.Read(request), Failure);
  EXPECT_EQ(upload.Status(), corvane::tmInitialized);
  EXPECT_EQ(upload.Size(), std::int64_t{3} << 30);
}

TEST(Upload, BufferRequestLendsItsBytesWhereTheyAreAndBinaryReadCopiesThem) {
  corvane::BufferRequest request(BytesOf("abcdefgh"));
  std::int32_t count = 3;
  const std::uint8_t* first = request.ReadView(count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::string(first, first + 3), "abc");
  count = 100;
  const std::uint8_t* second = request.ReadView(count);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(second, first + 3);  // the same storage, not a copy
  count = 4;
  EXPECT_TRUE(request.BinaryRead(count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(request.TotalBytes(), 8);
}

}  // namespace

// A file past the spool threshold, read back through the reader in pieces of every awkward
// size, and through ForEachChunk across its pieces; the same bytes as Bytes() gives.
TEST(UploadFile, ReadAndForEachChunkGiveTheBytesOfASpooledFile) {
  corvane::SetThreadSpoolSettings(corvane::SpoolSettings{4096, ""});
  // Three full chunks and 5 bytes, so the last chunk is a short one.
  std::string content(3 * corvane::UploadFile::kChunk + 5, '\0');
  // i * 31 alone repeats every 256 bytes; i / 977 shifts the pattern, so a block read from the
  // wrong offset shows. Byte 0 is 0, for example, while byte 4096 is 4.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
  // Four characters from i must fit in the content, hence the bound: a line break nearer the end
  // is followed by the "\r\n" added after the content, not by dashes.
  for (std::size_t i = 0; i + 3 < content.size(); ++i)  // no "\r\n--" inside the file
    if (content[i] == '\r' && content[i + 1] == '\n') content[i + 1] = 'n';
  const std::string body = "--AaB03x\r\nContent-Disposition: form-data; name=\"f\"; "
                           "filename=\"big.bin\"\r\nContent-Type: a/b\r\n\r\n" +
                           content + "\r\n--AaB03x--\r\n";
  corvane::BufferRequest request(BytesOf(body));
  Upload upload;
  upload.Read(request);
  // Taken off the thread as soon as the run is over, so that later tests do not inherit the small
  // threshold; the file must stay readable without it.
  corvane::SetThreadSpoolSettings(std::nullopt);
  const corvane::UploadFile file = upload.Files().at(0);
  const std::vector<std::uint8_t> want = BytesOf(content);
  EXPECT_EQ(file.Bytes(), want);
  // One byte, a size that does not divide a chunk, the threshold itself, and one byte more than a
  // chunk, so that reads start and end at varied places around chunk borders.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, corvane::UploadFile::kChunk + 1}) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(piece);
    // What has been gathered so far is the next offset, so a short read loses nothing, and 0 ends
    // the loop.
    for (std::size_t n; (n = file.Read(got.size(), buf.data(), piece)) > 0;)
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(got, want) << "pieces of " << piece;
  }
  // An offset past the end gives 0 with nothing to write, so even a null buffer will do.
  EXPECT_EQ(file.Read(want.size() + 10, nullptr, 10), 0u);
  std::vector<std::uint8_t> visited;
  int calls = 0;
  file.ForEachChunk([&](const std::uint8_t* data, std::size_t n) {
    visited.insert(visited.end(), data, data + n);
    ++calls;
  });
  EXPECT_EQ(visited, want);
  // Three calls with a full chunk and one with the remaining 5 bytes.
  EXPECT_EQ(calls, 4);
}

TEST(Upload, ACrossedFormLimitFailsWithItsNumberAndTellsItselfApart) {
  corvane::FormLimits limits;
  limits.max_files = 0;
  corvane::SetThreadFormLimits(limits);
  corvane::BufferRequest request(BytesOf(kFieldAndFile));
  Upload upload;
  std::optional<Failure> failure;
  try {
    upload.Read(request);
  } catch (const Failure& f) {
    failure = f;
  }
  corvane::SetThreadFormLimits(std::nullopt);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(corvane::IsFormLimitFailure(failure->number()));
  // The description names the part that crossed it, and so does TakeFormLimitPart.
  EXPECT_EQ(corvane::ToUtf8(failure->description()),
            "Upload has more than 0 files (field \"pic\", file \"a.txt\").");
  const std::optional<corvane::FormLimitPart> part = corvane::TakeFormLimitPart();
  ASSERT_TRUE(part);
  EXPECT_EQ(corvane::ToUtf8(part->field), "pic");
  ASSERT_TRUE(part->file);
  EXPECT_EQ(corvane::ToUtf8(*part->file), "a.txt");
  EXPECT_FALSE(corvane::TakeFormLimitPart());
  EXPECT_EQ(upload.Fields().size(), 1u);  // filed before the file
  EXPECT_FALSE(corvane::IsFormLimitFailure(1060));
  EXPECT_EQ(corvane::FormLimitOf(failure->number()), corvane::FormLimit::kFiles);
  EXPECT_EQ(corvane::FormLimitOf(1060), std::nullopt);
}

// A host that keeps the body in a spool (a file) and says so: the large files' content is that
// range of the spool, so the run writes no spool file of its own, and the files stay readable
// after the host's request and its spool reference are gone. Without BodySpool the same run
// writes the large contents to a spool of the component's own.
class SpooledBodyRequest : public corvane::HostRequest {
 public:
  SpooledBodyRequest(std::shared_ptr<corvane::Spool> spool, bool tell)
      : spool_(std::move(spool)), tell_(tell) {}
  std::int64_t TotalBytes() override { return static_cast<std::int64_t>(spool_->size()); }
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(count, 0)));
    out.resize(spool_->ReadAt(at_, out.data(), out.size()));
    at_ += out.size();
    count = static_cast<std::int32_t>(out.size());
    return out;
  }
  std::shared_ptr<const corvane::Spool> BodySpool() override { return tell_ ? spool_ : nullptr; }

 private:
  std::shared_ptr<corvane::Spool> spool_;
  bool tell_;
  std::uint64_t at_ = 0;
};

TEST(UploadFile, ALargeFileOfASpooledBodyIsARangeOfTheSpoolNotACopy) {
  corvane::SetThreadSpoolSettings(corvane::SpoolSettings{4096, ""});
  auto pattern = [](std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
    return s;
  };
  const std::string first = pattern(100000, 1), second = pattern(50001, 7);
  const std::string body =
      "--AaB03x\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.bin\"\r\n\r\n" +
      first + "\r\n--AaB03x\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nshort\r\n"
      "--AaB03x\r\nContent-Disposition: form-data; name=\"b\"; filename=\"b.bin\"\r\n\r\n" +
      second + "\r\n--AaB03x--\r\n";
  for (const bool tell : {true, false}) {
    for (const std::int32_t block : {64, 1000, 4096, 524288}) {
      SCOPED_TRACE(testing::Message() << "BodySpool " << tell << ", block " << block);
      std::vector<corvane::UploadFile> files;
      std::uint64_t written;
      {
        auto spool = std::make_shared<corvane::Spool>(0);  // in a file
        spool->Append(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        SpooledBodyRequest request(std::move(spool), tell);
        const std::uint64_t before = corvane::Spool::BytesInFiles();
        Upload upload;
        upload.SetReadBlockSize(block);
        ASSERT_NO_THROW(upload.Read(request));
        written = corvane::Spool::BytesInFiles() - before;
        files = upload.Files();
        ASSERT_EQ(upload.FieldCount(), 1);
        EXPECT_EQ(upload.Fields()[0].value, u"short");
      }
      if (tell)
        EXPECT_EQ(written, 0u);  // no copy: the contents are the body's spool
      else
        EXPECT_GE(written, first.size() + second.size());
      ASSERT_EQ(files.size(), 2u);
      const std::vector<std::uint8_t> a = files[0].Bytes(), b = files[1].Bytes();
      EXPECT_EQ(std::string(a.begin(), a.end()), first);
      EXPECT_EQ(std::string(b.begin(), b.end()), second);
    }
  }
  corvane::SetThreadSpoolSettings(std::nullopt);
}

// WriteTo puts a file's bytes into a descriptor: from a spool by the kernel, from memory by
// write; the same bytes as Bytes() either way.
TEST(UploadFile, WriteToGivesTheBytesOfASpooledAndOfAnInMemoryFile) {
  for (const std::uint64_t threshold : {std::uint64_t{4096}, std::uint64_t{0}}) {
    SCOPED_TRACE(threshold);
    corvane::SetThreadSpoolSettings(corvane::SpoolSettings{threshold, ""});
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
    corvane::BufferRequest request(BytesOf(
        "--AaB03x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n" +
        content + "\r\n--AaB03x--\r\n"));
    Upload upload;
    upload.Read(request);
    ASSERT_EQ(upload.FileCount(), 1);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    upload.Files()[0].WriteTo(fileno(out));
    std::string back(content.size() + 10, '\0');
    std::rewind(out);
    back.resize(std::fread(back.data(), 1, back.size(), out));
    std::fclose(out);
    EXPECT_EQ(back, content);
    corvane::SetThreadSpoolSettings(std::nullopt);
  }
}
