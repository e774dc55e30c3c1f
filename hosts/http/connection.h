// One client connection as it passes the stages of a request: accept -> header block -> body
// received into its spool -> queue -> page on a worker -> answer (stages.h). Everything here
// runs on the connection's strand, except the page, which only reads the finished spool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chunked_body.h"
#include "head_decoder.h"
#include "metrics.h"
#include "net.h"
#include "server_context.h"
#include "spool.h"

namespace corvane::serve {

// What a connection is doing, for the log, for a stop and for the failure answer.
enum class Phase {
  kIdle,     // waiting for a request; nothing of it has come
  kHeader,   // part of a header block has come
  kBody,     // receiving a body into its spool
  kPage,     // the page is waiting for a thread or running
  kWriting,  // sending an answer
  kLinger,   // answered; dropping what the client still sends before closing
  kClosed,
};

// Why a connection's deadline cut its wait short.
enum class Expiry { kNone, kIdle, kHeader, kRead, kMinRate, kWrite, kLinger, kShutdown };

// One request and what became of it.
struct Exchange {
  HeadDecoder decoder;  // the header block as it comes
  RequestHead request;
  std::string path;             // the target's path, without the query
  std::string logged_path;      // what the log shows of it
  bool json = false;            // answered as JSON
  bool head = false;            // a HEAD request: answered without a body
  bool answered = false;        // an answer has been started
  std::size_t header_size = 0;  // bytes of the header block
  Clock::time_point body_started;
  std::uint64_t received = 0;  // body bytes as they came on the wire
  std::uint64_t length = 0;    // the declared Content-Length
  bool chunked = false;
  std::unique_ptr<ChunkedBody> chunks;
  std::shared_ptr<host::Spool> spool;
  // For the access log and the metrics.
  std::string request_id;  // the client's X-Request-Id when it is a sane token, else ours
  std::optional<RefusalKind> refusal;  // why it was turned away, when it was
  int parts = -1;                      // what the page filed; -1: no page ran
  int files = -1;
  std::unique_ptr<UploadInProgress> in_progress;  // held from the body's start to the answer
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // How many reads one turn on the I/O thread makes before letting others run.
  static constexpr int kReadsPerTurn = 16;

  Connection(ServerContext& server, tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `step` on the strand with every failure caught: an exception ends this connection
  // (with a 500 when no answer has started), never the loop.
  void Run(const std::function<void()>& step) noexcept;
  // Runs `step` later on the strand, guarded like Run.
  void Post(std::function<void()> step);

  // Reads what the socket holds now into this thread's scratch buffer: the bytes, or
  // would_block when nothing has come.
  std::string_view ReadNow(error_code& ec);
  // Calls `then` (guarded) once the socket has something to read, the peer went away, or the
  // deadline passed (see expired()).
  void WaitReadable(std::function<void()> then);

  // The time limit of what the connection waits for now. Moving it later costs nothing; the
  // one timer is set again only when it fires early.
  void SetDeadline(Clock::time_point when, Expiry why);
  void ClearDeadline() noexcept {
    deadline_why_ = Expiry::kNone;
    expired_ = Expiry::kNone;
  }
  // Why the last deadline passed (kNone: it did not); cleared by SetDeadline.
  Expiry expired() const noexcept { return expired_; }

  // Ends the connection: socket closed, timer stopped, unregistered.
  void Close() noexcept;
  // Stops sending, drops what the client still sends for a moment, then closes, so that the
  // client reads our answer instead of a reset.
  void Linger();

  // Called by the server when it stops, and when its shutdown time is over.
  void OnStop();
  void OnAbort();

  ServerContext& server;
  tcp::socket socket;
  std::uint64_t id;
  std::string peer;  // the client's address, for the log
  std::string in;    // received and not yet used: the start of the next request
  Phase phase = Phase::kIdle;
  std::uint64_t requests = 0;  // requests started on this connection
  Exchange exchange;
  // When this request's header block began (or the connection, for one refused at accept).
  Clock::time_point header_started = Clock::now();

 private:
  void Drain();
  void Arm(Clock::time_point when);
  void OnTimer(error_code ec, std::uint64_t generation);

  net::steady_timer timer_;
  Clock::time_point deadline_;
  Expiry deadline_why_ = Expiry::kNone;
  Expiry expired_ = Expiry::kNone;
  bool armed_ = false;            // the timer is waiting
  Clock::time_point armed_at_;    // for when
  std::uint64_t generation_ = 0;  // which wait of the timer is the live one
};

}  // namespace corvane::serve
