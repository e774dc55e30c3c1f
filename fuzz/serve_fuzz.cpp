// libFuzzer target: arbitrary bytes as what a client sends on one connection, through the whole
// of corvane-serve's request path: the socket loop with its deadlines, the decoders, the
// routes, the page on its thread (the component reading the upload from the spool), and the
// answers. The connection is one end of a socket pair inside this process, so no network is
// involved. Besides crashes, hangs, leaks and undefined behaviour, it catches answers whose
// statuses depend on how the client's bytes were split into writes (an interim 100 Continue
// aside, which is sent only when no body byte has come with the header block).
//
// Input layout: byte 0 the write size (1-64, or all at once for 0); the rest is the bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "server_context.h"
#include "server_log.h"

namespace {

using namespace corvane::serve;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "serve_fuzz: %s\n", what);
  std::abort();
}

ServerContext& Server() {
  static ServerContext* server = [] {
    std::signal(SIGPIPE, SIG_IGN);
    SetLogStream(std::fopen("/dev/null", "w"));  // thousands of access log lines a second
    ServeOptions o;
    o.threads = 1;
    o.io_threads = 1;
    o.max_body = 64 * 1024;
    o.spool_memory = 4096;  // larger bodies go through the spool's file too
    o.max_memory = 16 << 20;
    o.min_rate = 0;  // no deadline that the machine's speed could reach
    o.max_queue = 4;
    o.limits.max_parts = 20;
    o.limits.max_file_size = 8192;
    Deadlines d;
    d.linger = std::chrono::milliseconds(200);
    return new ServerContext(o, d);  // lives as long as the process: the page thread uses it
  }();
  return *server;
}

// The final statuses the server answered `wire` with, written `piece` bytes at a time.
std::vector<int> Exchange(std::string_view wire, std::size_t piece) {
  ServerContext& server = Server();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
    Fail("no socket pair");
  {
    tcp::socket socket(server.io());
    socket.assign(tcp::v4(), fds[0]);  // the loop only reads, waits and writes: any stream does
    auto connection = std::make_shared<Connection>(server, std::move(socket));
    server.Register(connection);
    connection->Start();
  }
  const int client = fds[1];
  std::string got;
  std::size_t sent = 0;
  bool shut = false, closed = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (!closed && std::chrono::steady_clock::now() < until) {
    server.io().restart();
    if (sent < wire.size()) {
      const ssize_t n =
          ::send(client, wire.data() + sent, std::min(piece, wire.size() - sent), MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent = wire.size();  // refused
      server.io().poll();  // the server reads what is there: one piece, as a client's write
    } else {
      if (!shut) ::shutdown(client, SHUT_WR);
      shut = true;
      server.io().run_for(std::chrono::microseconds(500));  // a page may be on its thread
    }
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      break;
    }
  }
  ::close(client);
  while (server.open_connections() > 0 && std::chrono::steady_clock::now() < until) {
    server.io().restart();
    server.io().run_for(std::chrono::milliseconds(1));
  }
  if (!closed || server.open_connections() > 0) Fail("the connection did not end");
  if (!got.empty() && !got.starts_with("HTTP/1.")) Fail("the answer is not HTTP");
  // Status lines at the start of a line.
  std::vector<int> statuses;
  for (std::size_t at = 0; at != std::string::npos; at = got.find("\nHTTP/1.", at + 1)) {
    const std::size_t line = at == 0 ? 0 : at + 1;
    if (got.size() < line + 12) break;
    const int status = std::atoi(got.substr(line + 9, 3).c_str());
    if (status != 100) statuses.push_back(status);
  }
  return statuses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 65 == 0 ? size : data[0] % 65;
  const std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
  if (Exchange(wire, piece) != Exchange(wire, wire.size() + 1))
    Fail("the answers depend on how the bytes were split into writes");
  return 0;
}
