// Content kept in the spool: where the threshold falls, that every accessor and the reader give
// the same bytes from a file as from memory, how a spool that cannot take the content fails
// the run, and that the temporary file goes with the last reference to its content.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/tamrel.h"
#include "corvane/settings.hpp"
#include "model/file.h"
#include "platform/host/memory_request.h"
#include "runtime/raises.h"
#include "support/upload_fixture.h"

namespace corvane {
namespace {

using test::Bytes;
using test::FailureOf;
using test::Narrow;

constexpr std::uint64_t kThreshold = 1000;

// A spool directory of the test's own, in force on this thread while the object lives.
class SpoolDir {
 public:
  explicit SpoolDir(std::uint64_t threshold = kThreshold) {
    char name[] = "/tmp/corvane-spool-test-XXXXXX";
    path_ = ::mkdtemp(name);
    Use(threshold, path_);
  }
  ~SpoolDir() {
    SetThreadSpoolSettings(std::nullopt);
    std::filesystem::remove_all(path_);
  }
  void Use(std::uint64_t threshold, const std::string& dir) {
    SetThreadSpoolSettings(SpoolSettings{threshold, dir});
  }
  const std::string& path() const { return path_; }
  // Open temporary files of this process in the directory (they have no name: "(deleted)").
  int OpenFiles() const {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with(path_ + "/") && target.ends_with(" (deleted)")) ++n;
    }
    return n;
  }
  bool Empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::string path_;
};

// Bytes of every value, with CR LF pairs in them so that ReadLine has lines to cut.
std::string Data(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) % 251);
  for (std::size_t i = 5; i + 1 < n; i += 97) {
    s[i] = '\r';
    s[i + 1] = '\n';
  }
  return s;
}

std::string Bytes(const ByteArray& array) {
  if (!array.HasStorage()) return {};
  return std::string(array.bytes().begin(), array.bytes().end());
}

// The content as each published accessor and the reader give it, all compared with `expected`.
void ExpectContent(const Content& content, const std::string& expected) {
  EXPECT_EQ(Narrow(content.Text()), expected);
  EXPECT_EQ(Bytes(content.Binary()), expected);
  EXPECT_EQ(content.Size(), expected.size());

  Stream& s = *content.TextStream();
  s.MoveFirst();
  std::string lines;
  while (!s.AtEnd()) {
    lines += Narrow(s.ReadLine());
    if (s.AtLineEnd()) lines += "\r\n";
  }
  EXPECT_EQ(lines, expected) << "by ReadLine";
  s.MoveFirst();
  std::string counted;
  for (Text piece = s.Read(Variant(7)); !piece.empty(); piece = s.Read(Variant(7)))
    counted += Narrow(piece);
  EXPECT_EQ(counted, expected) << "by Read(7)";
  s.MoveFirst();
  s.SetLineDelimiter(u"\x05\x88");  // a two-byte delimiter that the data holds here and there
  std::string cut;
  while (!s.AtEnd()) {
    cut += Narrow(s.ReadLine());
    if (s.AtLineEnd()) cut += "\x05\x88";
  }
  s.SetLineDelimiter(u"\r\n");
  s.MoveFirst();
  EXPECT_EQ(cut, expected) << "by ReadLine at another delimiter";

  // What the hosts' reader (UploadFile::Read) reads through.
  std::string read;
  std::uint8_t buf[333];
  for (std::size_t n; (n = s.ReadBytes(read.size(), buf, sizeof buf)) > 0;)
    read.append(reinterpret_cast<char*>(buf), n);
  EXPECT_EQ(read, expected) << "by ReadBytes";
}

const std::string kBoundary = "SpoolTestBoundary";

struct UploadRun {
  Ref<Tamrel> upload;
  Ref<Form> form;
  std::optional<Failure> failure;
};

UploadRun Upload(const std::string& body, std::int32_t block_size = 0) {
  auto request = MemoryRequest::FromText(body);
  ContextScope scope(MakeRef<SimpleObjectContext>(request, MakeRef<RecordingServer>()));
  UploadRun run{MakeRef<Tamrel>(), nullptr, std::nullopt};
  if (block_size > 0) run.upload->SetReadBlockSize(block_size);
  try {
    run.form = run.upload->Form();
  } catch (const Failure& f) {
    run.failure = f;
    if (run.upload->Status() != tmUnknown) run.form = run.upload->Form();
  }
  return run;
}

Ref<File> FileAt(const UploadRun& run, std::int32_t position) {
  return RefCast<File>(run.form->Files()->Item(Variant(position)));
}

TEST(Spool, ThresholdCrossedAtEveryBlockSizeAroundIt) {
  SpoolDir spool;
  const std::size_t t = kThreshold;
  for (std::size_t size : {t - 1, t, t + 1, 5 * t}) {
    for (std::int32_t block : {64, 999, 1000, 1001, 3000}) {
      SCOPED_TRACE(testing::Message() << "content " << size << ", block " << block);
      const std::string data = Data(size);
      const std::string body = test::Multipart(
          kBoundary, {test::FieldPart("title", "x"),
                      test::FilePart("pic", "a.bin", "application/octet-stream", data),
                      test::FieldPart("after", Data(size, 2))});
      UploadRun run = Upload(body, block);
      ASSERT_FALSE(run.failure) << ToUtf8(run.failure->description());
      ASSERT_EQ(run.form->Files()->Count(), 1);
      Ref<File> file = FileAt(run, 1);
      EXPECT_EQ(file->GetContent()->TextStream()->InFile(), size > t);
      EXPECT_EQ(spool.OpenFiles(), size > t ? 1 : 0);
      ExpectContent(*file->GetContent(), data);
      EXPECT_EQ(Narrow(RefCast<Field>(run.form->Fields()->Item(Variant(2)))->Value()),
                Data(size, 2));
      if (HasFailure()) return;
    }
  }
}

TEST(Spool, AssignedTextAndBytesSpillPastTheThreshold) {
  SpoolDir spool;
  for (std::size_t size : {kThreshold - 1, kThreshold, kThreshold + 1}) {
    const std::string data = Data(size, 3);
    Ref<File> by_text = MakeRef<File>();
    by_text->SetContent(Variant(Bytes(data)));
    Ref<File> by_bytes = MakeRef<File>();
    by_bytes->SetContent(Variant(ByteArray(std::vector<std::uint8_t>(data.begin(), data.end()))));
    for (const Ref<File>& file : {by_text, by_bytes}) {
      SCOPED_TRACE(testing::Message() << "content " << size);
      EXPECT_EQ(file->GetContent()->TextStream()->InFile(), size > kThreshold);
      ExpectContent(*file->GetContent(), data);
      EXPECT_EQ(file->Size(), static_cast<std::int32_t>(size));
    }
  }
}

TEST(Spool, ThresholdZeroKeepsEverythingInMemory) {
  SpoolDir spool(0);
  const std::string data = Data(100 * kThreshold);
  UploadRun run = Upload(test::Multipart(kBoundary, {test::FilePart("f", "f.bin", "a/b", data)}));
  ASSERT_FALSE(run.failure);
  EXPECT_FALSE(FileAt(run, 1)->GetContent()->TextStream()->InFile());
  EXPECT_EQ(spool.OpenFiles(), 0);
  ExpectContent(*FileAt(run, 1)->GetContent(), data);
}

TEST(Spool, TheFileGoesWithTheLastReferenceToItsContent) {
  SpoolDir spool;
  Ref<Stream> kept;
  {
    UploadRun run = Upload(
        test::Multipart(kBoundary, {test::FilePart("a", "a.bin", "a/b", Data(3 * kThreshold)),
                                    test::FilePart("b", "b.bin", "a/b", Data(4 * kThreshold))}));
    ASSERT_FALSE(run.failure);
    EXPECT_EQ(spool.OpenFiles(), 2);
    kept = FileAt(run, 2)->GetContent()->TextStream();
    // A new assignment gives the content a new stream; the old one keeps its file.
    FileAt(run, 2)->SetContent(Variant(u"small"));
    EXPECT_EQ(spool.OpenFiles(), 2);
  }
  EXPECT_EQ(spool.OpenFiles(), 1);  // the form is gone; the stream a caller held is not
  EXPECT_EQ(Narrow(kept->Contents()), Data(4 * kThreshold));
  kept.reset();
  EXPECT_EQ(spool.OpenFiles(), 0);
  EXPECT_TRUE(spool.Empty());  // never a name in the directory
}

// A run whose spool fails: the parts before the failing one stay filed, the status stays
// tmInitialized, the failure is the out-of-memory one, and no file is left open or named.
void ExpectSpoolFailure(const SpoolDir& spool, const UploadRun& run) {
  ASSERT_TRUE(run.failure);
  EXPECT_EQ(run.upload->Status(), tmInitialized);
  EXPECT_EQ(run.failure->description(), RuntimeErrorDescription(kOutOfMemory));
  ASSERT_TRUE(run.form);
  EXPECT_EQ(run.form->Fields()->Count(), 1);
  EXPECT_EQ(run.form->Files()->Count(), 1);  // the small file before the large one
  EXPECT_EQ(spool.OpenFiles(), 0);
  EXPECT_TRUE(spool.Empty());
}

std::string SmallThenLarge(std::size_t large) {
  return test::Multipart(
      kBoundary, {test::FieldPart("title", "x"), test::FilePart("small", "s.bin", "a/b", Data(10)),
                  test::FilePart("large", "l.bin", "a/b", Data(large))});
}

TEST(Spool, DirectoryThatCannotBeWrittenFailsTheRunAsOutOfMemory) {
  SpoolDir spool;
  const std::string not_a_dir = spool.path() + "/plain-file";
  {
    std::FILE* f = std::fopen(not_a_dir.c_str(), "w");
    std::fclose(f);
  }
  for (const std::string& dir : {not_a_dir, spool.path() + "/missing"}) {
    SCOPED_TRACE(dir);
    spool.Use(kThreshold, dir);
    UploadRun run = Upload(SmallThenLarge(3 * kThreshold));
    ASSERT_TRUE(run.failure);
    EXPECT_EQ(run.upload->Status(), tmInitialized);
    EXPECT_EQ(run.failure->description(), RuntimeErrorDescription(kOutOfMemory));
    EXPECT_EQ(run.form->Files()->Count(), 1);
    EXPECT_EQ(spool.OpenFiles(), 0);
  }
}

// A file-size limit stands in for a full disk: writes past it fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(Spool, FullDiskFailsTheRunAndLeavesNoFile) {
  // Small writes, and writes large enough that the file's room is allocated before each.
  for (std::int32_t block : {4096, 96 * 1024}) {
    SpoolDir spool;
    UploadRun run;
    {
      FileSizeLimit full(64 * 1024);
      run = Upload(SmallThenLarge(400 * 1024), block);
    }
    ExpectSpoolFailure(spool, run);
    run = {};
    EXPECT_EQ(spool.OpenFiles(), 0);
  }
}

// Room allocated ahead of a write is only the room the write takes: a file that fits the disk
// is stored whole, however large its writes.
TEST(Spool, FileThatFitsTheDiskIsStoredWithLargeWrites) {
  SpoolDir spool;
  const std::string body = SmallThenLarge(500 * 1024);
  UploadRun run;
  {
    FileSizeLimit nearly_full(501 * 1024);  // the part's header lines are in its file too
    run = Upload(body, 128 * 1024);
  }
  ASSERT_FALSE(run.failure);
  ASSERT_EQ(run.form->Files()->Count(), 2);
  const Ref<File> large = FileAt(run, 2);
  EXPECT_TRUE(large->GetContent()->TextStream()->InFile());
  ExpectContent(*large->GetContent(), Data(500 * 1024));
}

TEST(Spool, FullDiskFailsAnAssignmentAndLeavesTheContentEmpty) {
  SpoolDir spool;
  Ref<File> file = MakeRef<File>();
  file->SetContent(Variant(u"old"));
  std::optional<Failure> failure;
  {
    FileSizeLimit full(64 * 1024);
    const std::string data = Data(200 * 1024);
    failure = FailureOf([&] {
      file->SetContent(Variant(ByteArray(std::vector<std::uint8_t>(data.begin(), data.end()))));
    });
  }
  ASSERT_TRUE(failure);
  // Stream::Append reports any failure inside as 9999; Content::Value/Let passes it on.
  EXPECT_EQ(failure->description(), u"Unknown error.");
  EXPECT_EQ(file->Size(), 0);
  EXPECT_EQ(spool.OpenFiles(), 0);
}

TEST(SpoolSettings, EnvironmentGivesTheProcessDefaults) {
  struct Case {
    const char* threshold;
    const char* dir;
    std::uint64_t want_threshold;
    std::string want_dir;
  } cases[] = {
      {nullptr, nullptr, SpoolSettings::kDefaultThreshold, ""},
      {"0", "/var/spool/x", 0, "/var/spool/x"},
      {"4096", "", 4096, ""},
      {"12k", nullptr, SpoolSettings::kDefaultThreshold, ""},  // not a number of bytes
  };
  for (const Case& c : cases) {
    c.threshold ? ::setenv("CORVANE_SPOOL_THRESHOLD", c.threshold, 1)
                : ::unsetenv("CORVANE_SPOOL_THRESHOLD");
    c.dir ? ::setenv("CORVANE_SPOOL_DIR", c.dir, 1) : ::unsetenv("CORVANE_SPOOL_DIR");
    const SpoolSettings got = SpoolSettingsFromEnvironment();
    EXPECT_EQ(got.threshold, c.want_threshold) << (c.threshold ? c.threshold : "(unset)");
    EXPECT_EQ(got.directory, c.want_dir);
  }
  ::unsetenv("CORVANE_SPOOL_THRESHOLD");
  ::unsetenv("CORVANE_SPOOL_DIR");
}

TEST(SpoolSettings, ThreadValueWinsOverTheProcessValueOnItsThreadOnly) {
  const SpoolSettings saved = ProcessSpoolSettings();
  SetProcessSpoolSettings(SpoolSettings{111, "/p"});
  SetThreadSpoolSettings(SpoolSettings{222, "/t"});
  EXPECT_EQ(CurrentSpoolSettings().threshold, 222u);
  std::uint64_t other = 0;
  std::thread([&] { other = CurrentSpoolSettings().threshold; }).join();
  EXPECT_EQ(other, 111u);
  SetThreadSpoolSettings(std::nullopt);
  EXPECT_EQ(CurrentSpoolSettings().threshold, 111u);
  EXPECT_EQ(CurrentSpoolSettings().directory, "/p");
  SetProcessSpoolSettings(saved);
}

}  // namespace
}  // namespace corvane
