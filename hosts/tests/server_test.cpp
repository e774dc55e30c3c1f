// The whole server in-process on loopback, with deadlines of milliseconds: a failure in any
// stage ends only its connection, the deadlines end slow clients at the moment they should,
// and framing that could hide one request inside another is refused with nothing read past it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "net.h"
#include "stage_probe.h"

namespace corvane::serve {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// Deadlines short enough that a test of them takes a fraction of a second, long enough that a
// loaded machine does not reach them by accident.
Deadlines Short() {
  Deadlines d;
  d.header = milliseconds(2000);
  d.read = milliseconds(2000);
  d.keep_alive = milliseconds(2000);
  d.min_rate_grace = milliseconds(2000);
  d.shutdown = milliseconds(1000);
  d.linger = milliseconds(100);
  return d;
}

class RunningServer {
 public:
  explicit RunningServer(Deadlines deadlines = Short(), ServeOptions o = {}) {
    o.port = 0;
    o.threads = 2;
    o.io_threads = 2;
    server_ = std::make_unique<HttpServer>(o, deadlines);
    const std::string url = server_->Listen();
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~RunningServer() {
    server_->Stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A raw client: bytes out, bytes in, every wait bounded.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    tcp::endpoint to(net::ip::make_address("127.0.0.1"), port);
    socket_.connect(to);
  }
  // False when the server no longer takes bytes (it closed).
  bool Send(std::string_view bytes) {
    error_code ec;
    net::write(socket_, net::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  // Whatever comes within `wait`, until the server closes or a whole answer (head and
  // Content-Length body) has come.
  std::string Answer(milliseconds wait = milliseconds(5000)) { return Receive(wait, true); }
  // Everything until the server closes (or `wait` passes).
  std::string UntilClosed(milliseconds wait = milliseconds(5000)) { return Receive(wait, false); }
  // Whether the server closed within `wait` (what it sent meanwhile is dropped).
  bool Closed(milliseconds wait) {
    Receive(wait, false);
    return closed_;
  }

 private:
  std::string Receive(milliseconds wait, bool one_answer) {
    const auto until = Steady::now() + wait;
    std::string got;
    char buffer[65536];
    while (Steady::now() < until) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<milliseconds>(until - Steady::now()).count() + 1;
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
      if (one_answer && Whole(got)) break;
    }
    return got;
  }
  static bool Whole(const std::string& got) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::size_t cl = got.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return true;  // an interim answer: its head alone
    return got.size() >= end + 4 + std::stoul(got.substr(cl + 16));
  }

  net::io_context io_;
  tcp::socket socket_{io_};
  bool closed_ = false;
};

std::string StatusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}
int StatusOf(const std::string& answer) {
  return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}
// The answers in what came: status lines at the start of a line.
std::size_t Answers(const std::string& s) {
  std::size_t n = s.starts_with("HTTP/1.") ? 1 : 0;
  for (std::size_t at = s.find("\nHTTP/1."); at != std::string::npos;
       at = s.find("\nHTTP/1.", at + 1))
    ++n;
  return n;
}

constexpr std::string_view kHome = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
const std::string kBody =
    "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--b--\r\n";

std::string UploadHead(std::size_t length, std::string_view extra = "") {
  return "POST /api/upload HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; "
         "boundary=b\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + std::string(extra) + "\r\n";
}

std::string ChunkedHead() {
  return "POST /api/upload HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; "
         "boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n";
}

void ExpectStillServing(const RunningServer& server) {
  Client c(server.port());
  c.Send(kHome);
  const std::string answer = c.Answer();
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("<form"), std::string::npos);
}

// --- a failure in any stage ---

std::atomic<int> g_fail_stage{-1};  // the stage that fails next, once

void FailOnce(Stage stage) {
  int expected = static_cast<int>(stage);
  if (g_fail_stage.compare_exchange_strong(expected, -1))
    throw std::runtime_error("injected failure");
}

TEST(Server, AFailureInAnyStageEndsOnlyItsConnection) {
  stage_probe = &FailOnce;
  RunningServer server;
  const std::string upload = UploadHead(kBody.size(), "Connection: close\r\n") + kBody;
  const std::string home = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  auto exchange = [&](const std::string& request) {
    Client c(server.port());
    c.Send(request);
    return c.Answer();
  };
  ASSERT_EQ(StatusLine(exchange(upload)), "HTTP/1.1 200 OK");
  for (Stage stage : {Stage::kAccept, Stage::kHeader, Stage::kBody, Stage::kPage, Stage::kAnswer}) {
    SCOPED_TRACE(static_cast<int>(stage));
    g_fail_stage = static_cast<int>(stage);
    const std::string failed = exchange(upload);
    EXPECT_EQ(g_fail_stage, -1) << "the stage was not reached";
    // Answered 500 where an answer could still be sent, otherwise closed.
    if (!failed.empty()) {
      EXPECT_EQ(StatusLine(failed), "HTTP/1.1 500 Internal Server Error");
    }
    EXPECT_EQ(StatusLine(exchange(home)), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(exchange(upload)), "HTTP/1.1 200 OK");
  }
  stage_probe = nullptr;
}

// --- deadlines ---

// Sends piece(0), piece(1), ... every `interval` until the server answers or closes; returns
// the answer and how long it took.
template <class Piece>
std::pair<std::string, milliseconds> SendSlowly(Client& c, Piece piece, milliseconds interval) {
  const auto started = Steady::now();
  std::string answer;
  for (int i = 0; answer.empty() && Steady::now() - started < std::chrono::seconds(10); ++i) {
    if (!c.Send(piece(i))) break;
    answer = c.Answer(interval);
  }
  return {answer, std::chrono::duration_cast<milliseconds>(Steady::now() - started)};
}

TEST(ServerDeadlines, AStalledHeaderBlockIsAnswered408AtTheHeaderTimeout) {
  Deadlines d = Short();
  d.header = milliseconds(300);
  RunningServer server(d);
  Client c(server.port());
  c.Send("GET / HTTP/1.1\r\nHost: a\r\n");
  // Trickling header lines does not keep the block open.
  const auto [answer, waited] = SendSlowly(
      c, [](int) { return std::string("X-Slow: y\r\n"); }, milliseconds(50));
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_NE(answer.find("did not arrive within 300 ms"), std::string::npos);
  EXPECT_GE(waited.count(), 250);
  EXPECT_LT(waited.count(), 2000);
  EXPECT_TRUE(c.Closed(milliseconds(1000)));
}

TEST(ServerDeadlines, AConnectionThatSendsNothingIsClosedWithoutAnAnswer) {
  Deadlines d = Short();
  d.header = milliseconds(200);
  RunningServer server(d);
  Client c(server.port());
  c.Send("\r\n");  // an empty line is no request yet
  EXPECT_EQ(c.UntilClosed(milliseconds(2000)), "");
  EXPECT_TRUE(c.Closed(milliseconds(0)));
}

TEST(ServerDeadlines, ABodyBelowTheMinimumRateIsAnswered408AfterTheGracePeriod) {
  Deadlines d = Short();
  d.min_rate_grace = milliseconds(300);
  d.read = milliseconds(5000);
  ServeOptions o;
  o.min_rate = 1000;
  RunningServer server(d, o);
  const std::string body = std::string(100000, 'x');
  Client c(server.port());
  c.Send(UploadHead(body.size()));
  // 250 bytes/s: a read now and then, never the read timeout.
  const auto [answer, waited] = SendSlowly(
      c, [&](int i) { return body.substr(i * 10, 10); }, milliseconds(40));
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_NE(answer.find("too slowly"), std::string::npos);
  EXPECT_GE(waited.count(), 250);
  EXPECT_LT(waited.count(), 3000);
  // The same server reads a fast body at once.
  Client fast(server.port());
  fast.Send(UploadHead(kBody.size()) + kBody);
  EXPECT_EQ(StatusLine(fast.Answer()), "HTTP/1.1 200 OK");
}

TEST(ServerDeadlines, AStalledBodyIsAnswered408AtTheReadTimeoutWhileOthersAreServed) {
  Deadlines d = Short();
  d.read = milliseconds(400);
  RunningServer server(d);
  Client stalled(server.port());
  stalled.Send(UploadHead(kBody.size()) + kBody.substr(0, 10));
  const auto started = Steady::now();
  Client other(server.port());
  other.Send(UploadHead(kBody.size()) + kBody);
  const std::string served = other.Answer();
  EXPECT_EQ(StatusLine(served), "HTTP/1.1 200 OK") << served;
  const std::string answer = stalled.Answer();
  const auto waited = std::chrono::duration_cast<milliseconds>(Steady::now() - started);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 408 Request Timeout");
  // The page never ran: the body stage answers for it.
  EXPECT_NE(answer.find("The client stopped sending the request body (read timed out after "
                        "400 ms)"),
            std::string::npos);
  EXPECT_GE(waited.count(), 350);
  EXPECT_LT(waited.count(), 3000);
}

TEST(ServerDeadlines, AnIdleKeptAliveConnectionIsClosedAfterTheKeepAliveTimeout) {
  Deadlines d = Short();
  d.keep_alive = milliseconds(300);
  RunningServer server(d);
  Client c(server.port());
  c.Send(kHome);
  EXPECT_EQ(StatusLine(c.Answer()), "HTTP/1.1 200 OK");
  const auto started = Steady::now();
  EXPECT_EQ(c.UntilClosed(milliseconds(3000)), "");  // closed, without an answer
  const auto waited = std::chrono::duration_cast<milliseconds>(Steady::now() - started);
  EXPECT_GE(waited.count(), 250);
  EXPECT_LT(waited.count(), 2500);
}

// --- clients ---

// Behind a trusted proxy every client comes from the proxy's address: each request takes its
// client's share instead, the client the proxy names.
TEST(ServerClients, BehindATrustedProxyEachClientHasItsShareOfRequests) {
  ServeOptions o;
  o.trusted_proxies = "127.0.0.1";
  o.max_connections_per_client = 1;
  RunningServer server(Short(), o);
  const std::string first_client = "X-Forwarded-For: 10.0.0.1\r\n";
  Client first(server.port());
  // On its way: the 100 Continue says the server has taken the head, and with it the client's
  // share (the connections are not read in any order the test could rely on otherwise).
  first.Send(UploadHead(kBody.size(), first_client + "Expect: 100-continue\r\n"));
  ASSERT_EQ(StatusLine(first.Answer()), "HTTP/1.1 100 Continue");
  first.Send(kBody.substr(0, 10));
  // The same client again, on another of the proxy's connections: past its share.
  Client second(server.port());
  second.Send(UploadHead(kBody.size(), first_client) + kBody);
  const std::string refused = second.Answer();
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable") << refused;
  EXPECT_NE(refused.find("Retry-After: 1"), std::string::npos);
  EXPECT_NE(refused.find("too many requests in progress"), std::string::npos);
  // Another client through the same proxy is served meanwhile.
  Client other(server.port());
  other.Send(UploadHead(kBody.size(), "X-Forwarded-For: 10.0.0.2\r\n") + kBody);
  EXPECT_EQ(StatusLine(other.Answer()), "HTTP/1.1 200 OK");
  // Once its request is answered, the first client has its share back.
  first.Send(kBody.substr(10));
  EXPECT_EQ(StatusLine(first.Answer()), "HTTP/1.1 200 OK");
  Client again(server.port());
  again.Send(UploadHead(kBody.size(), first_client) + kBody);
  EXPECT_EQ(StatusLine(again.Answer()), "HTTP/1.1 200 OK");
}

// --- framing ---

TEST(ServerFraming, AmbiguousFramingAndHeadersAreRefusedAndTheConnectionClosed) {
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"Content-Length with chunked",
       "POST /api/upload HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       400},
      {"chunked then Content-Length",
       "POST /api/upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "5\r\n\r\n0\r\n\r\n",
       400},
      {"Transfer-Encoding on HTTP/1.0",
       "POST /api/upload HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"folded line", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n c\r\n\r\n", 400},
      {"folded with a tab", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n\tc\r\n\r\n", 400},
      {"line end without CR", "GET / HTTP/1.1\nHost: a\n\n", 400},
      {"two lengths",
       "POST /api/upload HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       400},
      {"header too large",
       "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 431},
  };
  RunningServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    client.Send(c.request);
    const std::string answer = client.UntilClosed();
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
    EXPECT_EQ(Answers(answer), 1u);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  }
  // HTTP/1.0 needs no Host.
  Client old(server.port());
  old.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusOf(old.Answer()), 200);
  ExpectStillServing(server);
}

TEST(ServerFraming, ATransferCodingOtherThanChunkedIsRefused501AndNothingIsSmuggled) {
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n";
  RunningServer server;
  for (const char* coding :
       {"gzip", "identity", "xchunked", "", "chunked, gzip", "gzip, chunked", "chunked, chunked"}) {
    SCOPED_TRACE(coding);
    Client c(server.port());
    c.Send("POST /api/upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: " + std::string(coding) +
           "\r\n\r\n" + smuggled);
    const std::string answers = c.UntilClosed();
    EXPECT_EQ(StatusOf(answers), 501) << answers.substr(0, 200);
    EXPECT_EQ(Answers(answers), 1u) << "a second request was read";
  }
  ExpectStillServing(server);
}

// Sends `head` and then `line` over and over (up to 50 MB) from another thread, and returns
// the answer that comes meanwhile.
std::string AnswerToFlood(const RunningServer& server, const std::string& head,
                          const std::string& line) {
  Client c(server.port());
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    if (!c.Send(head)) return;
    for (std::size_t sent = 0; sent < (50u << 20) && !stop; sent += line.size())
      if (!c.Send(line)) return;
  });
  const std::string answer = c.Answer(milliseconds(10000));
  stop = true;  // the sender ends then, or when the server closes
  sender.join();
  return answer;
}

TEST(ServerFraming, HugeTrailersAndChunkExtensionsAreCutOffAtTheirLimit) {
  RunningServer server;
  char size[16];
  std::snprintf(size, sizeof size, "%zx", kBody.size());
  const std::string chunk = std::string(size) + "\r\n" + kBody + "\r\n";
  const struct {
    const char* name;
    std::string start;
    std::string line;
    int status;
  } cases[] = {
      {"one long trailer field", chunk + "0\r\nX-Long: ", std::string(65534, 'a'), 431},
      {"endless trailer fields", chunk + "0\r\n", "X-Many: " + std::string(1000, 'z') + "\r\n",
       431},
      {"endless chunk extension", std::string(size) + ";ext=", std::string(65536, 'e'), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = Steady::now();
    const std::string answer = AnswerToFlood(server, ChunkedHead() + c.start, c.line);
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
    EXPECT_LT(Steady::now() - started, std::chrono::seconds(10));
    ExpectStillServing(server);
  }
}

TEST(ServerFraming, HeadIsAnsweredWhereverGetIsWithoutABody) {
  RunningServer server;
  Client c(server.port());
  c.Send(kHome);
  const std::string get = c.Answer();
  const std::string length = get.substr(get.find("Content-Length: "));
  for (const auto& [path, status] :
       std::vector<std::pair<std::string, int>>{{"/", 200}, {"/nowhere", 404}, {"/upload", 405}}) {
    SCOPED_TRACE(path);
    c.Send("HEAD " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    // An answer without a body ends with its head.
    std::string head = c.Answer(milliseconds(300));
    EXPECT_EQ(StatusOf(head), status);
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
    if (path == "/") {
      EXPECT_EQ(head.substr(head.find("Content-Length: "), 20), length.substr(0, 20));
    }
  }
  // Had a HEAD answer carried a body, this answer would not start the next read.
  c.Send(kHome);
  EXPECT_EQ(StatusLine(c.Answer()), "HTTP/1.1 200 OK");
}

TEST(ServerFraming, Continue100IsAnsweredBeforeTheBodyIsSent) {
  RunningServer server;
  Client c(server.port());
  c.Send(UploadHead(kBody.size(), "Expect: 100-continue\r\n"));
  EXPECT_EQ(c.Answer(milliseconds(2000)), "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send(kBody);
  const std::string answer = c.Answer();
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("\"value\""), std::string::npos);
}

// --- what every request meets ---

TEST(ServerRequests, PathsAreRoutedPercentDecodedAndAbsoluteFormsInAnyCase) {
  const struct {
    const char* request;
    int status;
  } cases[] = {
      {"GET /%75pload HTTP/1.1\r\nHost: a\r\n\r\n", 405},  // /upload: POST only
      {"GET /%68ealthz HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"GET HTTP://a/healthz HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"GET Https://a/healthz?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"GET /%2 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 404},
  };
  RunningServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(server.port());
    client.Send(c.request);
    const std::string answer = client.Answer();
    EXPECT_EQ(StatusOf(answer), c.status);
    // Every answer says when it was made (RFC 9110 6.6.1): "Date: Sun, 06 Nov 1994 08:49:37 GMT".
    const std::size_t date = answer.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos);
    const std::string value = answer.substr(date + 8, answer.find("\r\n", date + 2) - date - 8);
    EXPECT_EQ(value.size(), 29u) << value;
    EXPECT_EQ(value.substr(25), " GMT");
  }
}

TEST(ServerRequests, EveryConnectionFieldIsRead) {
  RunningServer server;
  Client c(server.port());
  c.Send("GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n");
  const std::string answer = c.Answer();
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(c.Closed(milliseconds(2000)));
  // An HTTP/1.0 client that asks to keep the connection in its second field keeps it.
  Client old(server.port());
  old.Send("GET / HTTP/1.0\r\nConnection: x\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(StatusOf(old.Answer()), 200);
  old.Send("GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(StatusOf(old.Answer()), 200);
}

TEST(ServerRequests, EmptyCodingsAroundChunkedAreIgnored) {
  RunningServer server;
  char size[16];
  std::snprintf(size, sizeof size, "%zx", kBody.size());
  Client c(server.port());
  c.Send(
      "POST /api/upload HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; "
      "boundary=b\r\nTransfer-Encoding: chunked,\r\n\r\n" +
      std::string(size) + "\r\n" + kBody + "\r\n0\r\n\r\n");
  const std::string answer = c.Answer();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
}

}  // namespace
}  // namespace corvane::serve
