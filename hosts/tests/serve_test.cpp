// corvane-serve's own pieces: the chunked coding with its limits, and the page queue's cap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "answers.h"
#include "chunked_body.h"
#include "worker_pool.h"

namespace corvane::serve {
namespace {

using Status = ChunkedBody::Status;

class Collect : public ChunkedBody::Sink {
 public:
  void Data(const char* data, std::size_t n) override { body.append(data, n); }
  std::string body;
};

struct Decoded {
  Status status;
  std::string body;
  std::size_t taken;  // of the whole input
};

// Feeds `wire` in pieces of `piece` bytes (0: all at once) until the body ends or fails.
Decoded Decode(std::string_view wire, std::size_t piece = 0, ChunkedBody::Limits limits = {}) {
  ChunkedBody decoder(limits);
  Collect sink;
  std::size_t offset = 0;
  Status status = Status::kMore;
  if (piece == 0) piece = wire.size();
  while (offset < wire.size()) {
    std::size_t taken = 0;
    status = decoder.Feed(wire.substr(offset, piece), sink, taken);
    offset += taken;
    if (status != Status::kMore) break;
  }
  return {status, sink.body, offset};
}

constexpr std::string_view kWellFormed =
    "5;name=value;q=\"a b\"\r\nhello\r\n"
    "1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
    "0\r\nExpires: never\r\nX-Sum:  1 2 \r\n\r\n"
    "GET /next HTTP/1.1\r\n";

TEST(ChunkedBody, DecodesTheSameBodySplitAtEveryOffsetAndStopsAtItsEnd) {
  const std::size_t end = kWellFormed.find("GET /next");
  for (std::size_t piece = 1; piece <= kWellFormed.size(); ++piece) {
    SCOPED_TRACE(piece);
    const Decoded d = Decode(kWellFormed, piece);
    EXPECT_EQ(d.status, Status::kDone);
    EXPECT_EQ(d.body, "helloabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(d.taken, end);  // the next request is left alone
  }
}

// What the coding allows beside the usual: leading zeros in a size however many (the chunk
// line bounds them), whitespace before an extension's ';', whitespace ending a chunk line.
TEST(ChunkedBody, TakesLeadingZerosAndWhitespaceBeforeExtensions) {
  const std::string zeros(40, '0');
  const std::string wire =
      zeros + "5\r\nhello\r\n" + "3 \t;a=b\r\nabc\r\n" + "2 \r\nde\r\n" + zeros + "\r\n\r\n";
  for (std::size_t piece = 1; piece <= wire.size(); ++piece) {
    SCOPED_TRACE(piece);
    const Decoded d = Decode(wire, piece);
    EXPECT_EQ(d.status, Status::kDone);
    EXPECT_EQ(d.body, "helloabcde");
    EXPECT_EQ(d.taken, wire.size());
  }
  // Zeros up to the line limit, not past it.
  ChunkedBody::Limits limits;
  limits.max_chunk_line = 64;
  EXPECT_EQ(Decode(std::string(63, '0') + "1\r\nz\r\n0\r\n\r\n", 0, limits).status, Status::kDone);
  EXPECT_EQ(Decode(std::string(64, '0') + "1\r\nz\r\n0\r\n\r\n", 0, limits).status,
            Status::kChunkLineTooLong);
}

TEST(ChunkedBody, RefusesWhatIsNotTheChunkedCoding) {
  const struct {
    const char* name;
    std::string_view wire;
  } cases[] = {
      {"no size", "\r\nabc\r\n0\r\n\r\n"},
      {"size not hex", "g\r\nabc\r\n0\r\n\r\n"},
      {"size too long to be a size", "1000000000000000\r\n"},
      {"junk after the size", "3x\r\nabc\r\n0\r\n\r\n"},
      // An extension begins with ';': "1a garbage" used to pass as a size with an extension.
      {"words after the size", "3 garbage\r\nabc\r\n0\r\n\r\n"},
      {"an extension without ';'", "3\tname=value\r\nabc\r\n0\r\n\r\n"},
      {"words after the last size", "0 x\r\n\r\n"},
      {"bare LF after the size", "3\nabc\r\n0\r\n\r\n"},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n"},
      {"control in an extension", "3;a=\x01\r\nabc\r\n0\r\n\r\n"},
      {"trailer without a colon", "0\r\nExpires never\r\n\r\n"},
      {"trailer with an empty name", "0\r\n: x\r\n\r\n"},
      {"folded trailer line", "0\r\nA: b\r\n c\r\n\r\n"},
      {"bare LF ending the trailers", "0\r\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.wire).status, Status::kMalformed);
  }
}

TEST(ChunkedBody, BoundsTheChunkLineTheTrailersAndTheWholeBodyOnTheWire) {
  ChunkedBody::Limits limits;
  limits.max_chunk_line = 64;
  limits.max_trailer = 64;
  limits.max_wire = 200;
  const std::string long_extension = "1;" + std::string(63, 'x') + "\r\na\r\n0\r\n\r\n";
  EXPECT_EQ(Decode(long_extension, 0, limits).status, Status::kChunkLineTooLong);
  // One past the line limit, never read to its end.
  const std::string endless_extension = "1;" + std::string(100000, 'x');
  const Decoded d = Decode(endless_extension, 7, limits);
  EXPECT_EQ(d.status, Status::kChunkLineTooLong);
  EXPECT_LE(d.taken, 65u);
  const std::string fits = "1;" + std::string(62, 'x') + "\r\na\r\n0\r\n\r\n";
  EXPECT_EQ(Decode(fits, 0, limits).status, Status::kDone);

  const std::string trailers = "0\r\nA: " + std::string(100, 'b') + "\r\n\r\n";
  EXPECT_EQ(Decode(trailers, 0, limits).status, Status::kTrailerTooLarge);
  // Many small chunks count with their framing: 150 data bytes, 600 on the wire.
  std::string small_chunks;
  for (int i = 0; i < 150; ++i) small_chunks += "1\r\nz\r\n";
  small_chunks += "0\r\n\r\n";
  EXPECT_EQ(Decode(small_chunks, 0, limits).status, Status::kTooLarge);
  EXPECT_EQ(Decode(small_chunks, 13, limits).status, Status::kTooLarge);
  // The cap is exact: a body of just that many bytes on the wire is taken, one more is not.
  constexpr std::string_view eleven = "1\r\nz\r\n0\r\n\r\n";
  limits.max_wire = 11;
  EXPECT_EQ(Decode(eleven, 0, limits).status, Status::kDone);
  EXPECT_EQ(Decode(eleven, 1, limits).status, Status::kDone);
  limits.max_wire = 10;
  EXPECT_EQ(Decode(eleven, 0, limits).status, Status::kTooLarge);
  EXPECT_EQ(Decode(eleven, 3, limits).taken, 10u);
  // A chunk extension that crosses the wire limit before its line limit fails on the wire
  // limit, whether it comes in one read or byte by byte.
  limits.max_wire = 20;
  const std::string long_extension_in_small_body =
      "1;" + std::string(40, 'x') + "\r\na\r\n0\r\n\r\n";
  // An extension that ends just at the limit leaves no room for its CR.
  const std::string extension_to_the_limit = "1;" + std::string(18, 'x') + "\r\na\r\n0\r\n\r\n";
  for (std::size_t piece : {0, 1, 5}) {
    SCOPED_TRACE(piece);
    const Decoded d = Decode(long_extension_in_small_body, piece, limits);
    EXPECT_EQ(d.status, Status::kTooLarge);
    EXPECT_EQ(d.taken, 20u);
    const Decoded e = Decode(extension_to_the_limit, piece, limits);
    EXPECT_EQ(e.status, Status::kTooLarge);
    EXPECT_EQ(e.taken, 20u);
  }
}

TEST(ChunkedBody, AMillionOneByteChunksInLargePieces) {
  std::string wire;
  wire.reserve(6'000'000);
  for (int i = 0; i < 1'000'000; ++i) {
    wire += "1\r\n";
    wire.push_back(static_cast<char>('a' + i % 26));
    wire += "\r\n";
  }
  wire += "0\r\n\r\n";
  const Decoded d = Decode(wire, 256 * 1024);
  EXPECT_EQ(d.status, Status::kDone);
  ASSERT_EQ(d.body.size(), 1'000'000u);
  EXPECT_EQ(d.body.substr(0, 3), "abc");
  EXPECT_EQ(d.taken, wire.size());
}

TEST(WorkerPool, AJobThatThrowsLeavesItsThreadRunningTheNextJobs) {
  WorkerPool pool(1);
  std::atomic<int> ran{0};
  pool.Submit([] { throw std::runtime_error("escaped"); });
  pool.Submit([&] { ++ran; });
  EXPECT_TRUE(pool.Stop());
  EXPECT_EQ(ran, 1);
}

TEST(WorkerPool, RefusesJobsBeyondTheQueueCapWhileEveryThreadIsBusy) {
  WorkerPool pool(1);
  std::atomic<bool> release{false};
  std::atomic<bool> taken{false};
  std::atomic<int> ran{0};
  auto blocker = [&] {
    taken = true;
    while (!release) std::this_thread::yield();
    ++ran;
  };
  ASSERT_TRUE(pool.TrySubmit(blocker, 2));
  // The thread takes the first job; the next two only wait, the one after is refused.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!taken && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  if (!taken) {
    release = true;
    FAIL() << "the pool's thread never took the first job";
  }
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }, 2));
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }, 2));
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }, 2));
  release = true;
  EXPECT_TRUE(pool.Stop());
  EXPECT_EQ(ran, 3);
}

TEST(AccessLog, ARefusedRequestsLineNamesWhyInBothFormats) {
  LogEntry entry;
  entry.request_id = "0123456789abcdef";
  entry.peer = "127.0.0.1";
  entry.method = "-";
  entry.path = "-";
  entry.status = 400;
  entry.reason = "bad_request/obs_fold";
  const std::string text = AccessLogLine(entry, false);
  EXPECT_NE(text.find(" 400 "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" ms reason=bad_request/obs_fold\n")) << text;
  const auto json = nlohmann::json::parse(AccessLogLine(entry, true));
  EXPECT_EQ(json["status"], 400);
  EXPECT_EQ(json["reason"], "bad_request/obs_fold");
  // A request that was served says nothing of a reason.
  entry.status = 200;
  entry.reason = {};
  EXPECT_EQ(AccessLogLine(entry, false).find("reason="), std::string::npos);
  EXPECT_FALSE(nlohmann::json::parse(AccessLogLine(entry, true)).contains("reason"));
}

}  // namespace
}  // namespace corvane::serve
