// One client connection: the socket loop around the stages of its requests. The loop reads
// what the socket holds and feeds it to the decoder of the stage that reads now, sets each
// wait's deadline, sends answers, and keeps the connection's state; what a request means is
// for the stages, each in its own file with the caps that guard it:
//   listener.cpp       accept: the connection cap
//   head_decoder.h     the header block: the header limit, strict HTTP/1.1 framing
//   routes.h           what a request is for: answered at once, refused, or an upload page
//   body_decoder.h     the body into its spool: --max-body, 100-continue, the chunked coding's
//                      limits, the --read-timeout and --min-rate deadline
//   page_stage.h       the queue and the page on a worker: --max-queue, --script-timeout
//   answers.h          the answers and the access log line
// The deadlines themselves (deadlines.h: --header-timeout, --keep-alive-timeout, ...) are set
// here. Everything runs on the connection's strand, except the page, which only reads the
// finished spool; any failure ends its connection, never the loop.
//
// A new stage plugs in where one ends: a decoder (bytes in, a result or a Refusal out) fed by
// Feed, or a step between two stages (OnHead, OnBody) that answers, refuses or goes on. A new
// refusal needs only its row in refusal.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "body_decoder.h"
#include "head_decoder.h"
#include "metrics.h"
#include "net.h"
#include "page_stage.h"
#include "refusal.h"
#include "routes.h"
#include "server_context.h"
#include "spool.h"

namespace corvane::serve {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // How many reads one turn on the I/O thread makes before letting others run.
  static constexpr int kReadsPerTurn = 16;

  Connection(ServerContext& server, tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::uint64_t id() const noexcept { return id_; }

  // Each of these may be called from any thread; the work runs on the connection's strand.
  // Serves the connection's requests, one after another.
  // `slot`: the client's share of the connections it takes up, held while it is open.
  void Start(std::shared_ptr<ServerContext::ClientSlot> slot = nullptr);
  // Answers `refusal` before reading anything (the connection cap), then closes.
  void StartRefused(Refusal refusal);
  // The server stops: an idle connection closes.
  void Stop();
  // The shutdown time is over: what is being received is answered 503, what is being sent
  // gets a moment more.
  void Abort();

 private:
  // What the connection is doing, for the loop, for a stop and for the failure answer.
  enum class Phase {
    kIdle,     // waiting for a request; nothing of it has come
    kHeader,   // part of a header block has come
    kBody,     // receiving a body into its spool
    kPage,     // the page is waiting for a thread or running
    kWriting,  // sending an answer
    kLinger,   // answered; dropping what the client still sends before closing
    kClosed,
  };
  // Why a wait was cut short.
  enum class Expiry {
    kNone,
    kIdle,
    kHeader,
    kRead,
    kMinRate,
    kWrite,      // no write of an answer made progress for --read-timeout
    kWriteRate,  // the answer went out below --min-rate on average
    kLinger,
    kShutdown,
  };
  // What happens once an answer is sent.
  enum class After {
    kKeepAlive,  // the next request, unless the client or a stop says otherwise
    kClose,      // close, after dropping for a moment what the client still sends (a body we
                 // did not read), so that it reads our answer instead of a reset
  };

  // One request and what became of it, for the answer and the log.
  struct Exchange {
    RequestHead request;
    RequestFacts facts;
    Clock::time_point started;   // its first byte (or the connection's start)
    std::uint64_t received = 0;  // body bytes as they came on the wire
    bool answered = false;       // an answer has been started
    bool keep_alive = false;     // the client lets the connection go on after it
    std::string refused;         // why it was refused ("bad_request/obs_fold"), when it was
    ClientSeen client;           // who sent it, through the trusted proxies in front
    std::shared_ptr<ServerContext::ClientSlot> slot;  // its client's share, behind proxies
    int parts = -1;                                   // what the page filed; -1: no page ran
    int files = -1;
    std::unique_ptr<UploadInProgress> in_progress;  // from the body's start to the answer
  };

  // An answer on its way: its head (and a small body) as text, then a spooled body, written
  // piece by piece.
  struct Outgoing {
    std::string text;
    std::size_t text_at = 0;  // of it written
    std::shared_ptr<host::Spool> body;
    std::uint64_t body_at = 0;  // of it written
    std::vector<char> piece;    // the part of the body being written
    std::size_t piece_at = 0, piece_end = 0;
    bool from_piece = false;  // the last write took the body from `piece`
    std::uint64_t sent = 0;   // bytes written, head included
    unsigned status = 0;
    bool keep_alive = false;
    Clock::time_point started;
  };

  // The body stage's own state.
  struct Body {
    BodyDecoder decoder;
    std::shared_ptr<host::Spool> spool;
    Clock::time_point started;
  };

  // Runs `step` with every failure caught: an exception ends this connection (with a 500 when
  // no answer has started), never the loop.
  void Run(const std::function<void()>& step) noexcept;
  // Runs `step` later on the strand, guarded like Run.
  void Post(std::function<void()> step);

  // The loop: reads while a stage wants bytes and hands them to it.
  void Read();
  // Gives bytes to the stage that reads; true when that stage is over (gone on or answered).
  bool Feed(std::string_view data);
  bool FeedHead(std::string_view data);
  bool FeedBody(std::string_view data);
  // The deadline of the stage that reads passed.
  void Expired();
  // The stage that reads is waiting: its deadline.
  void SetReadDeadline();

  // The steps between stages.
  void BeginRequest();
  void OnHead();
  // With --authorize: the application's word before the body is read.
  void Authorize();
  void OnAuthorized(std::optional<Response> refused);
  void BeginBody();
  void OnBody();
  void OnPage(PageOutcome outcome);

  // Answers. Refuse is the one way a stage turns a request away.
  void Refuse(const Refusal& refusal);
  void Send(Response response, After after, std::string_view limit,
            std::shared_ptr<host::Spool> body = nullptr);
  void WriteMore();
  void Wrote(error_code ec, std::size_t n);
  // The answer is over: all written, or cut short (`ec`); logged either way.
  void Sent(error_code ec);

  // The socket.
  std::string_view ReadNow(error_code& ec);
  void WaitReadable();
  void SetDeadline(Clock::time_point when, Expiry why);
  void ClearDeadline() noexcept;
  void Arm(Clock::time_point when);
  void OnTimer(error_code ec, std::uint64_t generation);
  void Close() noexcept;
  void Linger();
  void Drain();

  ServerContext& server_;
  tcp::socket socket_;
  const std::uint64_t id_;
  std::string peer_;  // the address of the other end, for the log
  net::ip::address peer_address_;
  std::shared_ptr<ServerContext::ClientSlot> slot_;  // the peer's share of the connections
  bool refused_at_accept_ = false;  // counted among the server's refusing connections
  std::string in_;                  // received and not yet used: the start of the next request
  Phase phase_ = Phase::kIdle;
  std::uint64_t requests_ = 0;  // requests answered on this connection
  Exchange exchange_;
  HeadDecoder head_;          // the header stage's state
  std::optional<Body> body_;  // the body stage's
  // The request as the gateway passes it on, when there is a gateway.
  std::shared_ptr<const gateway::ClientRequest> client_;
  // What a linger drops at most before it closes: all it gets within its time, except after a
  // refusal by the application, whose body must cost next to nothing.
  static constexpr std::uint64_t kRefusedLingerBytes = 64 * 1024;
  std::uint64_t linger_left_ = std::numeric_limits<std::uint64_t>::max();
  std::optional<Outgoing> out_;                      // the answer being sent
  std::optional<Clock::time_point> abort_write_at_;  // the stop's last moment for that answer

  net::steady_timer timer_;
  Clock::time_point deadline_;
  Expiry deadline_why_ = Expiry::kNone;
  Expiry expired_ = Expiry::kNone;
  bool armed_ = false;            // the timer is waiting
  Clock::time_point armed_at_;    // for when
  std::uint64_t generation_ = 0;  // which wait of the timer is the live one
};

}  // namespace corvane::serve
