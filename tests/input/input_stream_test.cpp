// The input stream on its own: the first read and the boundary line, the block-size offer,
// short reads, the final read's checks, capture and replay.
#include "input/input_stream.h"

#include <gtest/gtest.h>

#include "base/error_handling.h"
#include "base/globals.h"
#include "platform/runtime/code_page.h"
#include "support/upload_fixture.h"

namespace corvane::test {
namespace {

struct HostRun {
  Ref<MemoryRequest> request;
  ContextScope scope;
  explicit HostRun(std::string_view body, std::int32_t max_chunk = 0)
      : request(MemoryRequest::FromText(body, max_chunk)),
        scope(MakeRef<SimpleObjectContext>(request, MakeRef<RecordingServer>())) {}
};

std::string Boundary(std::size_t line_length) {
  return "--" + std::string(line_length - 2, 'x');
}

// Boundary lines of up to 62 characters end within the first 64 and are read exactly as the
// first read finds them. Longer ones (up to 72, for the 70-character boundaries RFC 2046
// allows) take up to 10 characters more, and lines of 73 or 74 (the closing line of such a
// boundary) 2 more again; past that the line is cut and the body can't close.
TEST(InputStream, FirstLinesUpTo74CharactersAreFound) {
  struct Case {
    std::size_t line_length;
    bool closes;
    std::vector<std::int32_t> first_reads;
  };
  const std::vector<Case> cases = {
      {62, true, {64}},        {63, true, {64, 10}},     {64, true, {64, 10}},
      {70, true, {64, 10}},    {72, true, {64, 10}},     {73, true, {64, 10, 2}},
      {74, true, {64, 10, 2}}, {75, false, {64, 10, 2}},
  };
  for (const Case& c : cases) {
    const std::string line = Boundary(c.line_length);
    const std::string body = Multipart(line.substr(2), {FieldPart("a", "value")});
    HostRun host(body);
    auto input = MakeRef<InputStream>();
    ASSERT_TRUE(input->Init());
    EXPECT_EQ(host.request->Asked(), c.first_reads) << c.line_length;
    if (c.closes) {
      EXPECT_EQ(input->CloseDelimiter(), Bytes("\r\n" + line + "--\r\n")) << c.line_length;
      EXPECT_EQ(Narrow(input->ReadBlock().ToText()),
                "Content-Disposition: form-data; name=\"a\"\r\n\r\nvalue")
          << c.line_length;
      EXPECT_TRUE(input->AtEnd());
    } else {
      try {
        input->ReadBlock();
        ADD_FAILURE() << c.line_length << ": the final read passed";
      } catch (const Failure& f) {
        EXPECT_EQ(f.description(), u"Internal error #1060");
      }
    }
  }
}

TEST(InputStream, EmptyOrMissingBodyReadsNothing) {
  for (int variant = 0; variant < 3; ++variant) {
    Ref<MemoryRequest> request = MemoryRequest::FromText("");
    Ref<ObjectContext> context;
    if (variant == 0) context = MakeRef<SimpleObjectContext>(request, nullptr);  // size 0
    if (variant == 1) context = MakeRef<SimpleObjectContext>(nullptr, nullptr);  // no request
    ContextScope scope(context);  // variant 2: no context at all, debug mode off
    auto input = MakeRef<InputStream>();
    ASSERT_TRUE(input->Init());
    EXPECT_EQ(input->CloseDelimiter(), u"\r\n--\r\n") << variant;
    EXPECT_TRUE(input->AtEnd()) << variant;
    EXPECT_TRUE(input->ReadBlock().empty()) << variant;
    EXPECT_EQ(input->TotalBytes(), 0) << variant;
    EXPECT_EQ(input->BlockSize(), InputStream::kDefaultBlockSize) << variant;
    EXPECT_TRUE(request->Asked().empty()) << variant;
  }
}

// Init offers a hundredth of what is left, rounded half to even; below 64 it is ignored.
TEST(InputStream, InitOffersAHundredthOfTheRestAsBlockSize) {
  const std::vector<std::pair<int, std::int32_t>> cases = {
      {6349, InputStream::kDefaultBlockSize}, {6350, 64}, {6450, 64}, {6550, 66}};
  for (const auto& [available, expected] : cases) {
    // "--b\r\n" is the first line: what is left is the body less its 5 characters.
    const std::string body = "--b\r\n" + std::string(static_cast<std::size_t>(available), 'z');
    HostRun host(body);
    auto input = MakeRef<InputStream>();
    input->Init();
    EXPECT_EQ(input->Available(), available);
    EXPECT_EQ(input->BlockSize(), expected) << available;
  }
}

TEST(InputStream, BlockSizeBelow64IsIgnored) {
  auto input = MakeRef<InputStream>();
  input->SetBlockSize(63);
  EXPECT_EQ(input->BlockSize(), InputStream::kDefaultBlockSize);
  input->SetBlockSize(64);
  EXPECT_EQ(input->BlockSize(), 64);
}

TEST(InputStream, ShortReadsMakeShorterBlocksAndLaterReadsAskForTheRest) {
  const std::string body = "--b\r\n" + std::string(300, 'q') + "\r\n--b--\r\n";
  HostRun host(body, /*max_chunk=*/40);
  auto input = MakeRef<InputStream>();
  input->Init();
  input->SetBlockSize(64);
  // The first read got 40 characters: 35 stay pending after the first line.
  EXPECT_EQ(input->ReadBlock().size(), 35u + 29u);  // pending 35, then asked 29, got 29
  EXPECT_EQ(input->ReadBlock().size(), 40u);        // asked 64, got 40
  EXPECT_EQ(host.request->Asked(), (std::vector<std::int32_t>{64, 29, 64}));
  // The final read asks for everything left and gets only 40 of it: the body can't be checked.
  while (true) {
    try {
      if (input->ReadBlock().empty()) break;
    } catch (const Failure& f) {
      EXPECT_EQ(f.description(), u"Internal error #1060");
      return;
    }
  }
  ADD_FAILURE() << "a short final read passed";
}

// A host that has only BinaryRead (no view of its body) is read the same way: the same counts
// asked for, the same blocks, short reads and all.
class ArrayOnlyRequest : public Request {
 public:
  explicit ArrayOnlyRequest(Ref<MemoryRequest> inner) : inner_(std::move(inner)) {}
  std::int32_t TotalBytes() override { return inner_->TotalBytes(); }
  ByteArray BinaryRead(std::int32_t& count) override { return inner_->BinaryRead(count); }

 private:
  Ref<MemoryRequest> inner_;
};

TEST(InputStream, AHostWithoutAViewReadsTheSameBlocks) {
  const std::string body = "--b\r\n" + std::string(300, 'q') + "r\r\n--b--\r\n";
  for (std::int32_t max_chunk : {0, 40}) {
    std::vector<std::vector<std::int32_t>> asked;
    std::vector<std::vector<std::string>> blocks;
    for (bool view : {true, false}) {
      Ref<MemoryRequest> memory = MemoryRequest::FromText(body, max_chunk);
      Ref<Request> request = view ? Ref<Request>(memory) : MakeRef<ArrayOnlyRequest>(memory);
      ContextScope scope(MakeRef<SimpleObjectContext>(request, MakeRef<RecordingServer>()));
      auto input = MakeRef<InputStream>();
      input->Init();
      input->SetBlockSize(64);
      blocks.emplace_back();
      try {
        while (!input->AtEnd()) blocks.back().push_back(Narrow(input->ReadBlock().ToText()));
      } catch (const Failure& f) {
        blocks.back().push_back(Narrow(f.description()));
      }
      asked.push_back(memory->Asked());
    }
    EXPECT_EQ(asked[0], asked[1]) << max_chunk;
    EXPECT_EQ(blocks[0], blocks[1]) << max_chunk;
    EXPECT_GT(blocks[0].size(), 4u) << max_chunk;
  }
}

TEST(InputStream, FinalReadNeedsTheExactClosingDelimiter) {
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"no closing line", "--b\r\nx\r\n"},
      {"closing line without CR LF", "--b\r\nx\r\n--b--"},
      {"a CR LF after it", "--b\r\nx\r\n--b--\r\n\r\n"},
      {"a byte after it", "--b\r\nx\r\n--b--\r\nz"},
  };
  for (const auto& [what, body] : bad) {
    HostRun host(body);
    auto input = MakeRef<InputStream>();
    input->Init();
    EXPECT_THROW(input->ReadBlock(), Failure) << what;
  }
}

TEST(InputStream, FinalReadFailsWhenBytesWidenToFewerCharacters) {
  CodePageScope page(TestDoubleByteCodePage());
  // 0x81 0x41 is one character on this code page; it comes after the first 64 bytes, in the
  // final read.
  HostRun host("--b\r\n" + std::string(80, 'x') + "\x81\x41y\r\n--b--\r\n");
  auto input = MakeRef<InputStream>();
  input->Init();
  EXPECT_THROW(input->ReadBlock(), Failure);
}

TEST(InputStream, CaptureHoldsTheBodyExactlyOnce) {
  const std::string body = Multipart("cap", {FieldPart("a", std::string(500, 'a'))});
  HostRun host(body);
  Globals::DebugInput() = u"before|";
  Globals::SetDebugMode(1);
  auto input = MakeRef<InputStream>();
  input->Init();
  input->SetBlockSize(64);
  while (!input->AtEnd()) input->ReadBlock();
  Globals::SetDebugMode(0);
  EXPECT_EQ(Globals::DebugInput(), u"before|" + Bytes(body));
  Globals::DebugInput().clear();
}

// A body whose first line holds a bare LF hands nothing out; it is still taken block by block,
// never at once, and the capture holds it whole, as it would a body that fails its final read.
TEST(InputStream, ABodyWithoutABoundaryLineIsTakenInBlocksAndCapturedWhole) {
  const std::string body =
      "--b\nContent-Disposition: form-data; name=\"a\"\n\n" + std::string(500, 'v') + "\n--b--\r\n";
  HostRun host(body);
  Globals::DebugInput().clear();
  Globals::SetDebugMode(1);
  auto input = MakeRef<InputStream>();
  input->Init();
  input->SetBlockSize(64);
  EXPECT_FALSE(input->AtEnd());
  try {
    input->ReadBlock();
    ADD_FAILURE() << "the body was taken";
  } catch (const Failure& f) {
    EXPECT_EQ(f.description(), u"Internal error #1060");
  }
  Globals::SetDebugMode(0);
  EXPECT_EQ(Globals::DebugInput(), Bytes(body));
  Globals::DebugInput().clear();
  EXPECT_EQ(input->Available(), 0);
  for (std::int32_t asked : host.request->Asked()) EXPECT_LE(asked, 64);
}

TEST(InputStream, ReplayHandsOutTheCaptureInOneBlockWithoutAskingAHost) {
  const std::string body = Multipart("rp", {FieldPart("a", std::string(2000, 'a'))});
  ContextScope none(nullptr);
  Globals::DebugInput() = Bytes(body);
  Globals::SetDebugMode(1);
  auto input = MakeRef<InputStream>();
  input->Init();
  input->SetBlockSize(64);
  const Text block = input->ReadBlock().ToText();
  EXPECT_EQ(Narrow(block), body.substr(6, body.size() - 6 - 10));  // less "--rp\r\n" and close
  EXPECT_TRUE(input->AtEnd());
  EXPECT_EQ(input->TotalBytes(), 0);
  EXPECT_EQ(Globals::DebugInput(), Bytes(body + body));  // replay captures what it reads too
  Globals::SetDebugMode(0);
  Globals::DebugInput().clear();
}

TEST(InputStream, ReadCountOverflowIsReportedAsOverflow) {
  HostRun host("--b\r\n" + std::string(100, 'x') + "\r\n--b--\r\n");
  auto input = MakeRef<InputStream>();
  input->Init();
  input->SetBlockSize(2147483647 - 3);  // block + 9-character close overflows
  try {
    input->ReadBlock();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), kReportBase - 6);
    EXPECT_EQ(f.description(), u"Overflow");
  }
}

}  // namespace
}  // namespace corvane::test
