#include "connection.h"

#include <cstdio>
#include <exception>

#include "stages.h"

namespace corvane::serve {
namespace {

// Each I/O thread reads into one buffer of its own, so that a connection holds no buffer while
// it waits: a stalled client costs a socket and a timer, not 256 KiB.
constexpr std::size_t kScratchSize = 256 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

char* Scratch() {
  thread_local std::unique_ptr<char[]> buffer(new char[kScratchSize]);
  return buffer.get();
}

}  // namespace

Connection::Connection(ServerContext& server_context, tcp::socket s)
    : server(server_context),
      socket(std::move(s)),
      id(server_context.NextId()),
      timer_(socket.get_executor()) {
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.set_option(tcp::no_delay(true), ignored);
  const tcp::endpoint remote = socket.remote_endpoint(ignored);
  peer = ignored ? "-" : remote.address().to_string();
}

Connection::~Connection() {
  // One that goes without Close (its last handler dropped by a failed Post, or with the I/O
  // context) still leaves the count of open connections.
  if (phase != Phase::kClosed) server.Unregister(id);
}

void Connection::Run(const std::function<void()>& step) noexcept {
  if (phase == Phase::kClosed) return;
  try {
    step();
    return;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-serve: %s: connection ended: %s\n", peer.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "corvane-serve: %s: connection ended by an unknown failure\n",
                 peer.c_str());
  }
  // What can still be said: a 500 when nothing of an answer has gone out yet.
  try {
    if (phase != Phase::kClosed && phase != Phase::kWriting && phase != Phase::kLinger &&
        !exchange.answered) {
      return Refuse(
          shared_from_this(),
          Refusal::Of(RefusalKind::kServerFailed, "The server failed while reading this request."));
    }
  } catch (...) {
  }
  Close();
}

void Connection::Post(std::function<void()> step) {
  net::post(socket.get_executor(),
            [self = shared_from_this(), step = std::move(step)] { self->Run(step); });
}

std::string_view Connection::ReadNow(error_code& ec) {
  char* buffer = Scratch();
  const std::size_t n = socket.read_some(net::buffer(buffer, kScratchSize), ec);
  if (!ec && n == 0) ec = net::error::eof;
  return std::string_view(buffer, ec ? 0 : n);
}

void Connection::WaitReadable(std::function<void()> then) {
  socket.async_wait(tcp::socket::wait_read,
                    [self = shared_from_this(), then = std::move(then)](error_code) {
                      // Whatever happened shows in the next read, or in expired().
                      self->Run(then);
                    });
}

void Connection::SetDeadline(Clock::time_point when, Expiry why) {
  deadline_ = when;
  deadline_why_ = why;
  expired_ = Expiry::kNone;
  if (!armed_ || when < armed_at_) Arm(when);
}

void Connection::Arm(Clock::time_point when) {
  armed_ = true;
  armed_at_ = when;
  const std::uint64_t generation = ++generation_;
  timer_.expires_at(when);
  timer_.async_wait(
      [self = shared_from_this(), generation](error_code ec) { self->OnTimer(ec, generation); });
}

void Connection::OnTimer(error_code ec, std::uint64_t generation) {
  if (generation != generation_) return;  // set again since
  armed_ = false;
  if (ec || phase == Phase::kClosed || deadline_why_ == Expiry::kNone) return;
  if (Clock::now() < deadline_) return Arm(deadline_);  // moved later meanwhile
  expired_ = deadline_why_;
  deadline_why_ = Expiry::kNone;
  error_code ignored;
  socket.cancel(ignored);
}

void Connection::Close() noexcept {
  if (phase == Phase::kClosed) return;
  phase = Phase::kClosed;
  deadline_why_ = Expiry::kNone;
  ++generation_;
  error_code ignored;
  timer_.cancel(ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  exchange.spool.reset();
  server.Unregister(id);
}

void Connection::Linger() {
  phase = Phase::kLinger;
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return Close();
  SetDeadline(Clock::now() + kLingerTime, Expiry::kLinger);
  Drain();
}

void Connection::Drain() {
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
    if (expired() != Expiry::kNone) return Close();
    error_code ec;
    ReadNow(ec);
    if (ec == net::error::would_block) return WaitReadable([this] { Drain(); });
    if (ec) return Close();
  }
  Post([this] { Drain(); });  // let the timer and the other connections have their turn
}

void Connection::OnStop() {
  if (phase == Phase::kIdle) Close();
}

void Connection::OnAbort() {
  switch (phase) {
    case Phase::kHeader:
    case Phase::kBody:
      return Refuse(shared_from_this(),
                    Refusal::Of(RefusalKind::kShuttingDown,
                                "The server is stopping; send the request again."));
    case Phase::kWriting:
    case Phase::kLinger:
      // Their own deadline may be long; a stop waits a moment only.
      SetDeadline(Clock::now() + std::chrono::milliseconds(500), Expiry::kShutdown);
      return;
    case Phase::kIdle:
      return Close();
    case Phase::kPage:
    case Phase::kClosed:
      return;
  }
}

}  // namespace corvane::serve
