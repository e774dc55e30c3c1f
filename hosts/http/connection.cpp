#include "connection.h"

#include <array>
#include <cstdio>
#include <exception>
#include <limits>
#include <sstream>
#include <system_error>

#include "answers.h"
#include "gateway_stage.h"
#include "render.h"
#include "server_log.h"
#include "stage_probe.h"

namespace corvane::serve {
namespace {

// Each I/O thread reads into one buffer of its own, so that a connection holds no buffer while
// it waits: a stalled client costs a socket and a timer, not 256 KiB.
constexpr std::size_t kScratchSize = 256 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t kChunkLineLimit = 4096;

char* Scratch() {
  thread_local std::unique_ptr<char[]> buffer(new char[kScratchSize]);
  return buffer.get();
}

// Appends a body's data to its spool.
class SpoolSink : public BodyDecoder::Sink {
 public:
  explicit SpoolSink(host::Spool& spool) : spool_(spool) {}
  void Data(const char* data, std::size_t n) override {
    spool_.Append(reinterpret_cast<const std::uint8_t*>(data), n);
  }

 private:
  host::Spool& spool_;
};

// The spool could not keep the body (no file descriptor, disk full): the server's trouble.
Refusal SpoolFailed(const std::system_error& e) {
  return SpoolRefusal(e, "The request body could not be kept: ");
}

// An answer goes out in writes of at most this much: what a client that reads slowly costs
// beyond the answer's spool.
constexpr std::size_t kWritePiece = 64 * 1024;

// The status line and header fields of a response, as they go on the wire.
std::string HeadText(const Response& response) {
  std::ostringstream text;
  text << response.base();
  return std::move(text).str();
}

}  // namespace

Connection::Connection(ServerContext& server, tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      id_(server.NextId()),
      timer_(socket_.get_executor()) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  socket_.set_option(tcp::no_delay(true), ignored);
  const tcp::endpoint remote = socket_.remote_endpoint(ignored);
  peer_ = ignored ? "-" : remote.address().to_string();
  if (!ignored) peer_address_ = remote.address();
  exchange_.started = Clock::now();
}

Connection::~Connection() {
  // One that goes without Close (its last handler dropped by a failed Post, or with the I/O
  // context) still leaves the count of open connections.
  if (phase_ != Phase::kClosed) {
    if (refused_at_accept_) server_.RefusingEnds();
    server_.Unregister(id_);
  }
}

// --- from other threads ---

void Connection::Start(std::shared_ptr<ServerContext::ClientSlot> slot) {
  slot_ = std::move(slot);  // before the first step runs, on whichever thread
  Post([this] { BeginRequest(); });
}

void Connection::StartRefused(Refusal refusal) {
  refused_at_accept_ = true;
  server_.RefusingBegins();
  refusal.closes = true;
  Post([this, refusal] { Refuse(refusal); });
}

void Connection::Stop() {
  Post([this] {
    if (phase_ == Phase::kIdle) Close();
  });
}

void Connection::Abort() {
  Post([this] {
    switch (phase_) {
      case Phase::kHeader:
      case Phase::kBody:
        // Still sending: the 503 goes out, then the connection lingers (what the client still
        // sends is read and dropped) so that it reads the answer instead of a reset.
        server_.CountCutOff();
        return Refuse(Refusal::Of(RefusalKind::kShuttingDown,
                                  "The server is stopping; send the request again."));
      case Phase::kPage:
        // The page's answer has not started: this one takes its place, and what the page
        // makes later is dropped (OnPage).
        server_.CountCutOff();
        return Refuse(
            Refusal::Of(RefusalKind::kShuttingDown,
                        "The server stopped before this upload's page finished; send it again."));
      case Phase::kWriting:
        // An answer on its way gets a moment more; one that does not end then is cut off.
        abort_write_at_ = Clock::now() + server_.deadlines().abort_write;
        return SetDeadline(*abort_write_at_, Expiry::kShutdown);
      case Phase::kLinger:
        return;  // answered: it drains what the client still sends for its moment, and closes
      case Phase::kIdle:
        return Close();
      case Phase::kClosed:
        return;
    }
  });
}

void Connection::Run(const std::function<void()>& step) noexcept {
  if (phase_ == Phase::kClosed) return;
  try {
    step();
    return;
  } catch (const std::exception& e) {
    LogEvent("error", peer_ + ": connection ended: " + e.what(), {{"peer", peer_}});
  } catch (...) {
    LogEvent("error", peer_ + ": connection ended by an unknown failure", {{"peer", peer_}});
  }
  // What can still be said: a 500 when nothing of an answer has gone out yet.
  try {
    if (phase_ != Phase::kClosed && phase_ != Phase::kWriting && phase_ != Phase::kLinger &&
        !exchange_.answered)
      return Refuse(
          Refusal::Of(RefusalKind::kServerFailed, "The server failed while reading this request."));
  } catch (...) {
  }
  Close();
}

void Connection::Post(std::function<void()> step) {
  net::post(socket_.get_executor(),
            [self = shared_from_this(), step = std::move(step)] { self->Run(step); });
}

// --- the loop ---

void Connection::Read() {
  if (phase_ != Phase::kIdle && phase_ != Phase::kHeader && phase_ != Phase::kBody) return;
  Probe(phase_ == Phase::kBody ? Stage::kBody : Stage::kHeader);
  if (!in_.empty()) {
    // What came with the previous request or the header block.
    const std::string pending = std::move(in_);
    in_.clear();
    if (Feed(pending)) return;
  }
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
    if (expired_ != Expiry::kNone) return Expired();
    error_code ec;
    const std::string_view data = ReadNow(ec);
    if (ec == net::error::would_block) {
      SetReadDeadline();
      return WaitReadable();
    }
    if (ec) {
      // Gone: nobody to answer, unless a body was cut short.
      if (phase_ != Phase::kBody) return Close();
      return Refuse(Refusal::Of(RefusalKind::kClientGone,
                                "The client closed the connection before the body ended."));
    }
    if (phase_ == Phase::kIdle) {
      // The request's own clock starts with its first byte after an idle keep-alive wait.
      phase_ = Phase::kHeader;
      if (requests_ > 0) {
        exchange_.started = Clock::now();
        SetDeadline(exchange_.started + server_.deadlines().header, Expiry::kHeader);
      }
    }
    if (Feed(data)) return;
    // A body that keeps coming moves its deadline with every read (a later deadline costs the
    // lazy timer nothing): one set at the last wait alone would end it mid-stream.
    SetReadDeadline();
  }
  Post([this] { Read(); });  // let the timer and the other connections have their turn
}

bool Connection::Feed(std::string_view data) {
  return phase_ == Phase::kBody ? FeedBody(data) : FeedHead(data);
}

bool Connection::FeedHead(std::string_view data) {
  std::size_t taken = 0;
  switch (head_.Feed(data, taken)) {
    case HeadDecoder::Status::kMore:
      return false;
    case HeadDecoder::Status::kRefused:
      Refuse(head_.refusal());
      return true;
    case HeadDecoder::Status::kDone:
      break;
  }
  in_.append(data.substr(taken));
  OnHead();
  return true;
}

bool Connection::FeedBody(std::string_view data) {
  SpoolSink sink(*body_->spool);
  std::size_t taken = 0;
  BodyDecoder::Status status;
  try {
    status = body_->decoder.Feed(data, sink, taken);
  } catch (const std::system_error& e) {
    Refuse(SpoolFailed(e));
    return true;
  }
  exchange_.received = body_->decoder.received();
  switch (status) {
    case BodyDecoder::Status::kMore:
      return false;
    case BodyDecoder::Status::kRefused:
      Refuse(body_->decoder.refusal());
      return true;
    case BodyDecoder::Status::kDone:
      break;
  }
  in_.append(data.substr(taken));
  ClearDeadline();
  OnBody();
  return true;
}

void Connection::SetReadDeadline() {
  if (phase_ != Phase::kBody) return;  // the header block's was set once, at its start
  const ServeOptions& o = server_.options();
  const Deadlines& d = server_.deadlines();
  const BodyWait wait = BodyDeadline(Clock::now(), body_->started, body_->decoder.received(),
                                     d.read, o.min_rate, d.min_rate_grace);
  SetDeadline(wait.until, wait.rate ? Expiry::kMinRate : Expiry::kRead);
}

void Connection::Expired() {
  const Deadlines& d = server_.deadlines();
  if (phase_ != Phase::kBody) {
    // A connection that sent nothing is closed; a request cut short is told why.
    if (!head_.started()) return Close();
    return Refuse(
        Refusal::Of(RefusalKind::kHeaderTimeout,
                    "The request header did not arrive within " + Spoken(d.header) + "."));
  }
  if (expired_ == Expiry::kMinRate)
    return Refuse(
        Refusal::Of(RefusalKind::kTooSlow, "The request body came too slowly (below " +
                                               std::to_string(server_.options().min_rate) +
                                               " bytes/s on average)."));
  Refuse(Refusal::Of(
      RefusalKind::kReadTimeout,
      "The client stopped sending the request body (read timed out after " + Spoken(d.read) + ")"));
}

// --- the steps between stages ---

void Connection::BeginRequest() {
  exchange_ = Exchange{};
  client_.reset();
  linger_left_ = std::numeric_limits<std::uint64_t>::max();
  head_ = HeadDecoder();
  body_.reset();
  phase_ = in_.empty() ? Phase::kIdle : Phase::kHeader;
  if (server_.stopping() && in_.empty()) return Close();
  const Clock::time_point now = Clock::now();
  exchange_.started = now;
  if (requests_ == 0 || !in_.empty()) {
    SetDeadline(now + server_.deadlines().header, Expiry::kHeader);
  } else {
    SetDeadline(now + server_.deadlines().keep_alive, Expiry::kIdle);
  }
  Read();
}

void Connection::OnHead() {
  exchange_.keep_alive = head_.keep_alive();  // before the head moves out of the decoder
  exchange_.request = std::move(head_.head());
  exchange_.facts = FactsOf(exchange_.request);
  exchange_.client =
      ClientBehindProxies(peer_address_, exchange_.request, server_.trusted_proxies());
  const bool has_body = head_.chunked() || head_.content_length().value_or(0) > 0;
  if (exchange_.client.through_proxies) {
    // Through a proxy each client's requests take its share, one connection's worth each.
    exchange_.slot = server_.TakeClientSlot(exchange_.client.address);
    if (!exchange_.slot) {
      Refusal refusal = Refusal::Of(RefusalKind::kTooManyFromClient,
                                    "This client has too many requests in progress; try again "
                                    "once some of them are done.");
      refusal.closes = has_body;  // a body not read ends the connection; the proxy's others go on
      return Refuse(refusal);
    }
  }
  Routed routed = Route(exchange_.request, exchange_.facts, has_body, server_);
  switch (routed.next) {
    case Routed::Next::kAnswer:
      return Send(std::move(routed.response), routed.closes ? After::kClose : After::kKeepAlive,
                  {});
    case Routed::Next::kRefuse:
      return Refuse(routed.refusal);
    case Routed::Next::kUpload:
      exchange_.in_progress = std::make_unique<UploadInProgress>(server_.metrics());
      if (server_.gateway()) {
        // One id for the store's keys, the application and the answer.
        if (exchange_.facts.request_id.empty()) exchange_.facts.request_id = NewRequestId();
        client_ =
            ClientOf(exchange_.request, exchange_.facts, exchange_.client, *server_.gateway());
      }
      if (AsksBeforeBody(server_)) return Authorize();
      return BeginBody();
  }
}

void Connection::Authorize() {
  // Waiting on the application, not the client: no deadline of the connection's runs (the
  // call has its own, --forward-timeout), and a stop waits for it as for a page.
  phase_ = Phase::kPage;
  ClearDeadline();
  AuthorizeUpload(server_, *client_, exchange_.request.version(),
                  [self = shared_from_this()](std::optional<Response> refused) {
                    auto answer = std::make_shared<std::optional<Response>>(std::move(refused));
                    self->Post([self, answer] { self->OnAuthorized(std::move(*answer)); });
                  });
}

void Connection::OnAuthorized(std::optional<Response> refused) {
  if (phase_ != Phase::kPage) return;
  if (!refused) return BeginBody();
  // Refused: the body is not read, and one already on its way ends the connection after a
  // moment for the client to read the answer, not after taking in what it keeps sending.
  const bool has_body = head_.chunked() || head_.content_length().value_or(0) > 0;
  linger_left_ = kRefusedLingerBytes;
  Send(std::move(*refused), has_body ? After::kClose : After::kKeepAlive, {});
}

void Connection::BeginBody() {
  Probe(Stage::kBody);
  const ServeOptions& o = server_.options();
  BodyDecoder::Limits limits;
  limits.max_body = static_cast<std::uint64_t>(o.max_body);
  limits.max_chunk_line = kChunkLineLimit;
  // The trailer fields have what the header block left of their common limit.
  limits.max_trailer = kHeaderLimit - std::min(head_.size(), kHeaderLimit);
  limits.too_large = host::TooLargeText(
      o.max_body,
      head_.chunked() ? 0 : static_cast<std::int64_t>(head_.content_length().value_or(0)));
  BodyDecoder decoder(head_.content_length(), head_.chunked(), limits);
  // Checked before a 100 Continue invites the body.
  if (const std::optional<Refusal> refusal = decoder.Check()) return Refuse(*refusal);
  phase_ = Phase::kBody;
  ClearDeadline();  // the header's; the body sets its own when it has to wait
  auto spool = std::make_shared<host::Spool>(static_cast<std::size_t>(o.spool_memory), o.spool_dir,
                                             &server_.memory());
  const bool wants_continue = decoder.WantsContinue(exchange_.request, !in_.empty());
  body_.emplace(Body{std::move(decoder), std::move(spool), Clock::now()});
  try {
    if (!body_->decoder.chunked()) body_->spool->Expect(head_.content_length().value_or(0));
  } catch (const std::system_error& e) {
    return Refuse(SpoolFailed(e));
  }
  if (body_->decoder.empty()) return OnBody();
  if (!wants_continue) return Read();
  SetDeadline(Clock::now() + server_.deadlines().read, Expiry::kWrite);
  net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                   [self = shared_from_this()](error_code ec, std::size_t) {
                     self->Run([&] {
                       if (ec) return self->Close();
                       self->Read();
                     });
                   });
}

void Connection::OnBody() {
  phase_ = Phase::kPage;
  if (const std::optional<Refusal> refusal = BoundaryRefusal(exchange_.request, *body_->spool))
    return Refuse(*refusal);
  PageJob job{body_->spool, exchange_.facts.json, exchange_.request.version(), client_};
  const bool queued =
      QueuePage(server_, std::move(job), [self = shared_from_this()](PageOutcome outcome) {
        auto done = std::make_shared<PageOutcome>(std::move(outcome));
        self->Post([self, done] { self->OnPage(std::move(*done)); });
      });
  if (!queued)
    Refuse(Refusal::Of(RefusalKind::kQueueFull,
                       "Every page thread is busy; send the request again shortly."));
}

void Connection::OnPage(PageOutcome outcome) {
  if (phase_ != Phase::kPage) return;  // answered meanwhile (the server stopped)
  exchange_.parts = outcome.parts;
  exchange_.files = outcome.files;
  body_->spool.reset();  // the request's body is read: its memory goes before the answer
  Send(std::move(outcome.response), After::kKeepAlive, outcome.limit, std::move(outcome.body));
}

// --- answers ---

void Connection::Refuse(const Refusal& refusal) {
  exchange_.refused = std::string(refusal.name());
  if (!refusal.detail.empty()) exchange_.refused += "/" + refusal.detail;
  // Refused inside its header block: the target, when it was read by then, says whether the
  // client is a program that reads JSON.
  const bool json =
      exchange_.facts.json || (phase_ == Phase::kHeader && FactsOf(head_.head()).json);
  Send(RefusalResponse(exchange_.request.version(), json, refusal),
       refusal.closes ? After::kClose : After::kKeepAlive, refusal.metric());
}

void Connection::Send(Response response, After after, std::string_view limit,
                      std::shared_ptr<host::Spool> body) {
  Probe(Stage::kAnswer);
  Exchange& ex = exchange_;
  ex.answered = true;
  if (ex.facts.request_id.empty()) ex.facts.request_id = NewRequestId();
  response.set("X-Request-Id", ex.facts.request_id);
  server_.metrics().Answered(ex.facts.path, response.result_int(), limit, ex.received);
  ex.in_progress.reset();
  ex.slot.reset();  // answered: no longer in progress for its client's share
  const bool keep_alive = after == After::kKeepAlive && ex.keep_alive && !server_.stopping();
  response.keep_alive(keep_alive);
  if (body)
    response.content_length(body->size());
  else
    response.prepare_payload();
  Outgoing out;
  out.text = HeadText(response);
  // HEAD: the head alone, its Content-Length that of the GET answer.
  if (ex.facts.head)
    body.reset();
  else
    out.text += response.body();
  out.body = std::move(body);
  out.status = response.result_int();
  out.keep_alive = keep_alive;
  out.started = Clock::now();
  out_ = std::move(out);
  phase_ = Phase::kWriting;
  WriteMore();
}

void Connection::WriteMore() {
  Outgoing& out = *out_;
  // One write takes what is left of the head (and a small body given as text) and the next
  // piece of a spooled body, where it is while the spool is in memory, else read into a
  // buffer that exists only while a spooled answer is being sent.
  std::array<net::const_buffer, 2> pieces;
  if (out.text_at < out.text.size())
    pieces[0] = net::buffer(out.text.data() + out.text_at, out.text.size() - out.text_at);
  out.from_piece = false;
  if (out.body && out.body_at < out.body->size()) {
    std::size_t n = kWritePiece;
    if (const std::uint8_t* where = out.body->ViewAt(out.body_at, n)) {
      pieces[1] = net::buffer(where, n);
    } else {
      if (out.piece.empty()) out.piece.resize(kWritePiece);
      if (out.piece_at == out.piece_end) {
        std::size_t got = 0;
        try {
          got = out.body->ReadAt(out.body_at, reinterpret_cast<std::uint8_t*>(out.piece.data()),
                                 out.piece.size());
        } catch (const std::system_error& e) {
          LogEvent("error", peer_ + ": the answer could not be read back: " + e.what(),
                   {{"peer", peer_}});
        }
        if (got == 0) return Sent(net::error::broken_pipe);
        out.piece_at = 0;
        out.piece_end = got;
      }
      pieces[1] = net::buffer(out.piece.data() + out.piece_at, out.piece_end - out.piece_at);
      out.from_piece = true;
    }
  }
  if (pieces[0].size() == 0 && pieces[1].size() == 0) return Sent(error_code{});
  // The deadline is the gap between two writes, and, once the grace period is over, the
  // answer's average rate: a client that reads a byte now and then cannot keep it for ever.
  const ServeOptions& o = server_.options();
  const Deadlines& d = server_.deadlines();
  const BodyWait wait =
      BodyDeadline(Clock::now(), out.started, out.sent, d.read, o.min_rate, d.min_rate_grace);
  if (abort_write_at_ && *abort_write_at_ < wait.until)
    SetDeadline(*abort_write_at_, Expiry::kShutdown);
  else
    SetDeadline(wait.until, wait.rate ? Expiry::kWriteRate : Expiry::kWrite);
  socket_.async_write_some(pieces, [self = shared_from_this()](error_code ec, std::size_t n) {
    self->Run([&] { self->Wrote(ec, n); });
  });
}

void Connection::Wrote(error_code ec, std::size_t n) {
  Outgoing& out = *out_;
  out.sent += n;
  const std::size_t of_text = std::min(n, out.text.size() - out.text_at);
  out.text_at += of_text;
  const std::size_t of_body = n - of_text;
  out.body_at += of_body;
  if (out.from_piece) out.piece_at += of_body;
  if (ec) return Sent(ec);
  WriteMore();
}

void Connection::Sent(error_code ec) {
  ClearDeadline();
  const Outgoing& out = *out_;
  const bool completed = !ec;
  // Ended by the stop before it was all sent: cut off.
  if (!completed && server_.aborting()) server_.CountCutOff();
  const Exchange& ex = exchange_;
  const bool parsed = !ex.facts.logged_path.empty();
  LogEntry entry;
  const std::string method = parsed ? std::string(Std(ex.request.method_string())) : "-";
  entry.request_id = ex.facts.request_id;
  // The client behind the trusted proxies once the head is read, the other end before.
  entry.peer = ex.client.address.empty() ? std::string_view(peer_) : ex.client.address;
  entry.method = method;
  entry.path = parsed ? std::string_view(ex.facts.logged_path) : "-";
  entry.status = out.status;
  entry.received = ex.received;
  entry.sent = out.sent;
  entry.completed = completed;
  entry.parts = ex.parts;
  entry.files = ex.files;
  entry.ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ex.started).count();
  entry.reason = ex.refused;
  WriteLogLine(AccessLogLine(entry, server_.options().log_json));
  const bool keep_alive = out.keep_alive;
  out_.reset();   // the answer's spool, and its buffer
  body_.reset();  // the request's spool, and the memory it held
  if (!completed) return Close();
  if (keep_alive) {
    ++requests_;
    return BeginRequest();
  }
  Linger();
}

// --- the socket ---

std::string_view Connection::ReadNow(error_code& ec) {
  char* buffer = Scratch();
  const std::size_t n = socket_.read_some(net::buffer(buffer, kScratchSize), ec);
  if (!ec && n == 0) ec = net::error::eof;
  return std::string_view(buffer, ec ? 0 : n);
}

void Connection::WaitReadable() {
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code) {
    // Whatever happened shows in the next read, or in expired_.
    self->Run([&] { self->phase_ == Phase::kLinger ? self->Drain() : self->Read(); });
  });
}

void Connection::SetDeadline(Clock::time_point when, Expiry why) {
  deadline_ = when;
  deadline_why_ = why;
  expired_ = Expiry::kNone;
  if (!armed_ || when < armed_at_) Arm(when);
}

void Connection::ClearDeadline() noexcept {
  deadline_why_ = Expiry::kNone;
  expired_ = Expiry::kNone;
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
  if (ec || phase_ == Phase::kClosed || deadline_why_ == Expiry::kNone) return;
  if (Clock::now() < deadline_) return Arm(deadline_);  // moved later meanwhile
  expired_ = deadline_why_;
  deadline_why_ = Expiry::kNone;
  error_code ignored;
  socket_.cancel(ignored);
}

void Connection::Close() noexcept {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  deadline_why_ = Expiry::kNone;
  ++generation_;
  error_code ignored;
  timer_.cancel(ignored);
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  body_.reset();
  out_.reset();
  if (refused_at_accept_) server_.RefusingEnds();
  server_.Unregister(id_);
}

void Connection::Linger() {
  phase_ = Phase::kLinger;
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return Close();
  SetDeadline(Clock::now() + server_.deadlines().linger, Expiry::kLinger);
  Drain();
}

void Connection::Drain() {
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
    if (expired_ != Expiry::kNone) return Close();
    error_code ec;
    const std::size_t n = ReadNow(ec).size();
    if (ec == net::error::would_block) return WaitReadable();
    if (ec || n >= linger_left_) return Close();
    linger_left_ -= n;
  }
  Post([this] { Drain(); });
}

}  // namespace corvane::serve
