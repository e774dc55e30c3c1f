// corvane-serve's own pieces: the chunked coding with its limits, the page queue's cap, and the
// whole server in-process, where a failure in any stage ends only its own connection.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chunked_body.h"
#include "http_server.h"
#include "net.h"
#include "stage_probe.h"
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

TEST(ChunkedBody, RefusesWhatIsNotTheChunkedCoding) {
  const struct {
    const char* name;
    std::string_view wire;
  } cases[] = {
      {"no size", "\r\nabc\r\n0\r\n\r\n"},
      {"size not hex", "g\r\nabc\r\n0\r\n\r\n"},
      {"size too long to be a size", "1000000000000000\r\n"},
      {"junk after the size", "3x\r\nabc\r\n0\r\n\r\n"},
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
  std::atomic<int> ran{0};
  auto blocker = [&] {
    while (!release) std::this_thread::yield();
    ++ran;
  };
  ASSERT_TRUE(pool.TrySubmit(blocker, 2));
  // The thread takes the first job; the next two only wait, the one after is refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }, 2));
  EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }, 2));
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }, 2));
  release = true;
  EXPECT_TRUE(pool.Stop());
  EXPECT_EQ(ran, 3);
}

// --- the whole server, in-process ---

std::atomic<int> g_fail_stage{-1};  // the stage that fails next, once

void FailOnce(Stage stage) {
  int expected = static_cast<int>(stage);
  if (g_fail_stage.compare_exchange_strong(expected, -1))
    throw std::runtime_error("injected failure");
}

class RunningServer {
 public:
  RunningServer() {
    ServeOptions o;
    o.port = 0;
    o.threads = 2;
    o.io_threads = 2;
    o.header_timeout = 5;
    server_ = std::make_unique<HttpServer>(o);
    const std::string url = server_->Listen();
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~RunningServer() {
    server_->Stop();
    thread_.join();
  }
  // Sends `request` on a new connection; returns everything read until the server closes
  // or a whole answer has come (its status line is all the tests look at).
  std::string Exchange(const std::string& request) {
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    net::write(s, net::buffer(request));
    std::string got;
    char buf[4096];
    error_code ec;
    for (;;) {
      const std::size_t n = s.read_some(net::buffer(buf), ec);
      got.append(buf, n);
      if (ec) break;
      const std::size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::size_t cl = got.find("Content-Length: ");
      if (cl != std::string::npos && got.size() >= end + 4 + std::stoul(got.substr(cl + 16))) break;
    }
    return got;
  }

 private:
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string StatusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

TEST(Server, AFailureInAnyStageEndsOnlyItsConnection) {
  stage_probe = &FailOnce;
  RunningServer server;
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--b--\r\n";
  const std::string upload =
      "POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "multipart/form-data; boundary=b\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const std::string home = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(StatusLine(server.Exchange(upload)), "HTTP/1.1 200 OK");
  for (Stage stage : {Stage::kAccept, Stage::kHeader, Stage::kBody, Stage::kPage, Stage::kAnswer}) {
    SCOPED_TRACE(static_cast<int>(stage));
    g_fail_stage = static_cast<int>(stage);
    const std::string failed = server.Exchange(upload);
    EXPECT_EQ(g_fail_stage, -1) << "the stage was not reached";
    // Answered 500 where an answer could still be sent, otherwise closed.
    if (!failed.empty()) {
      EXPECT_EQ(StatusLine(failed), "HTTP/1.1 500 Internal Server Error");
    }
    EXPECT_EQ(StatusLine(server.Exchange(home)), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(server.Exchange(upload)), "HTTP/1.1 200 OK");
  }
  stage_probe = nullptr;
}

}  // namespace
}  // namespace corvane::serve
