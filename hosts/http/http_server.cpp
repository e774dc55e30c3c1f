#include "http_server.h"

// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>.
// clang-format off
#include <utility>
// clang-format on

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "body_request.h"
#include "render.h"
#include "spool.h"
#include "upload_page.h"
#include "worker_pool.h"

namespace corvane::serve {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using host::BodySource;
using host::Clock;
using Response = http::response<http::string_body>;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// How long a connection whose request body was left unread is drained before it is closed, so
// that the client reads our answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kSpoolPiece = 64 * 1024;
constexpr std::size_t kReadPiece = 64 * 1024;  // the most one socket read takes
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view Std(beast::string_view s) {
  return std::string_view(s.data(), s.size());
}

// The path of a request target: no query (it may carry form values), no scheme and authority.
std::string_view TargetPath(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const std::size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

// What a log line shows of a path: printable ASCII only, so a client cannot forge log lines.
std::string LoggedPath(std::string_view path) {
  std::string out;
  for (unsigned char c : path.substr(0, 200)) {
    if (c > 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out.empty() ? "-" : out;
}

// Whether the error is Beast's own (a malformed message) rather than the socket's.
bool IsHttpError(error_code ec) {
  return &ec.category() == &http::make_error_code(http::error::need_more).category();
}

}  // namespace

class Connection;

class HttpServer::Impl {
 public:
  explicit Impl(ServeOptions options)
      : options_(std::move(options)),
        acceptor_(ioc_),
        retry_timer_(ioc_),
        signals_(ioc_, SIGINT, SIGTERM),
        work_(net::make_work_guard(ioc_)),
        pool_(options_.threads) {}

  std::string Listen();
  void Run();

  // I/O thread only.
  void Forget(const std::shared_ptr<Connection>& connection);
  bool stopping() const noexcept { return stopping_; }

  const ServeOptions& options() const noexcept { return options_; }
  net::io_context& io() noexcept { return ioc_; }
  WorkerPool& pool() noexcept { return pool_; }

 private:
  void Accept();
  void WaitForSignal();
  void Stop(int signal_number);
  void FinishIfDone();

  ServeOptions options_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_timer_;
  net::signal_set signals_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  WorkerPool pool_;
  bool stopping_ = false;
  std::unordered_set<std::shared_ptr<Connection>> live_;  // every open connection
};

// One client connection. Its socket, timer, buffer and parser are used by the I/O thread;
// the worker serving a request hands each operation to that thread and waits for it, so the
// two never touch them at the same time.
class Connection : public std::enable_shared_from_this<Connection>, public BodySource {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io()) {
    // Beast reads as much as the buffer has room for: without room, a body arrives in
    // 512-byte reads, each a round trip between the threads.
    buffer_.reserve(kReadPiece);
    error_code ignored;
    const tcp::endpoint peer = socket_.remote_endpoint(ignored);
    peer_ = ignored ? "-" : peer.address().to_string();
  }

  void Start() { ReadHeader(); }

  // Closes the connection when it is waiting for a request (shutting down).
  void StopIfIdle() {
    error_code ignored;
    if (state_ == State::kIdle) socket_.cancel(ignored);
  }

  // Worker thread: the next body bytes, read from the socket only now.
  Result ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point until) override {
    if (continue_pending_) {
      continue_pending_ = false;
      if (!WriteContinue(until)) return {Outcome::kClosed};
    }
    for (;;) {
      if (parser_->is_done()) return {Outcome::kEnd};
      Result r = ReadOnce(out, n, until);
      // Chunk framing can be consumed without a body byte: read on.
      if (r.outcome == Outcome::kData && r.bytes == 0) continue;
      if (r.outcome == Outcome::kData) received_ += r.bytes;
      return r;
    }
  }

 private:
  enum class State { kIdle, kBusy, kClosed };

  // --- I/O thread ---

  // Starts the time limit of one socket operation; past it the operation is cancelled.
  void Begin(Clock::time_point until) {
    op_pending_ = true;
    timed_out_ = false;
    const std::uint64_t op = ++op_;
    timer_.expires_at(until);
    timer_.async_wait([this, self = shared_from_this(), op](error_code ec) {
      if (ec || op != op_ || !op_pending_) return;
      timed_out_ = true;
      error_code ignored;
      socket_.cancel(ignored);
    });
  }
  // Ends it; true when the operation was cut off by its time limit.
  bool End() {
    op_pending_ = false;
    timer_.cancel();
    return timed_out_;
  }

  Clock::time_point ReadLimit() const {
    return Clock::now() + std::chrono::seconds(server_.options().read_timeout);
  }

  void ReadHeader() {
    state_ = State::kIdle;
    if (server_.stopping()) return Close();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The size limit is ours, with its own answer. (Boost 1.74 treats boost::none here as a
    // limit below every length, so "no limit" is spelled as the largest one.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    Begin(ReadLimit());
    http::async_read_header(
        socket_, buffer_, *parser_,
        [this, self = shared_from_this()](error_code ec, std::size_t) { OnHeader(ec, End()); });
  }

  void OnHeader(error_code ec, bool timed_out) {
    if (ec) {
      const bool nothing_sent = !parser_->got_some() && buffer_.size() == 0;
      if (server_.stopping() || nothing_sent || ec == http::error::end_of_stream ||
          (!IsHttpError(ec) && !timed_out))
        return Close();
      started_ = Clock::now();
      method_ = "-";
      path_ = "-";
      const int status = ec == http::error::header_limit ? 431 : timed_out ? 408 : 400;
      const std::string message =
          status == 431
              ? "The request header is larger than " + std::to_string(kHeaderLimit) + " bytes."
          : status == 408 ? "The request header did not arrive in time."
                          : "The request is not valid HTTP/1.1 (" + ec.message() + ").";
      auto res = std::make_shared<Response>(
          MakeResponse(status, host::MessageHtml(status, message), "text/html; charset=utf-8", 11));
      res->keep_alive(false);
      res->prepare_payload();
      return Write(res, /*body_unread=*/true);
    }
    state_ = State::kBusy;
    started_ = Clock::now();
    const auto& req = parser_->get();
    method_ = std::string(req.method_string());
    path_ = LoggedPath(TargetPath(Std(req.target())));
    received_ = 0;
    continue_pending_ =
        req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue");
    server_.pool().Submit([self = shared_from_this()] { self->Serve(); });
  }

  void Write(std::shared_ptr<Response> res, bool body_unread) {
    state_ = State::kBusy;
    if (server_.stopping()) res->keep_alive(false);
    Begin(ReadLimit());
    http::async_write(
        socket_, *res,
        [this, self = shared_from_this(), res, body_unread](error_code ec, std::size_t sent) {
          End();
          Log(res->result_int(), sent);
          if (ec) return Close();
          if (res->keep_alive() && !body_unread) return ReadHeader();
          if (body_unread) return Linger();
          Close();
        });
  }

  // The client may still be sending a body we did not read: stop our side, and read and drop
  // what comes for a moment, so our answer is not lost to a connection reset.
  void Linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_until_ = Clock::now() + kLingerTime;
    Drain();
  }

  void Drain() {
    Begin(linger_until_);
    socket_.async_read_some(net::buffer(drain_),
                            [this, self = shared_from_this()](error_code ec, std::size_t) {
                              End();
                              if (ec) return Close();
                              Drain();
                            });
  }

  void Close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.Forget(shared_from_this());
  }

  void Log(unsigned status, std::size_t sent) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    std::string line = "corvane-serve: " + peer_ + " " + method_ + " " + path_ + " " +
                       std::to_string(status) + " received=" + std::to_string(received_) +
                       " sent=" + std::to_string(sent) + " " + std::to_string(ms) + " ms\n";
    std::fputs(line.c_str(), stderr);
  }

  // --- worker thread ---

  // Runs `start(done)` on the I/O thread and waits for the value it passes to `done`.
  template <class T, class Start>
  T OnIo(Start start) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    net::post(server_.io(), [promise, start = std::move(start)]() mutable {
      start([promise](T value) { promise->set_value(std::move(value)); });
    });
    return future.get();
  }

  Result ReadOnce(std::uint8_t* out, std::size_t n, Clock::time_point until) {
    return OnIo<Result>([this, self = shared_from_this(), out, n, until](auto done) {
      auto& body = parser_->get().body();
      body.data = out;
      body.size = n;
      body.more = true;
      Begin(until);
      http::async_read_some(socket_, buffer_, *parser_,
                            [this, self, n, done](error_code ec, std::size_t) {
                              const bool timed_out = End();
                              auto& body = parser_->get().body();
                              const std::size_t got = n - body.size;
                              body.data = nullptr;
                              body.size = 0;
                              if (ec == http::error::need_buffer) ec = {};
                              if (got > 0 || !ec) return done(Result{Outcome::kData, got});
                              if (timed_out) return done(Result{Outcome::kTimedOut});
                              // A malformed chunked body is the client's fault, but not a
                              // disconnection.
                              if (IsHttpError(ec) && ec != http::error::end_of_stream &&
                                  ec != http::error::partial_message)
                                return done(Result{Outcome::kError, 0, ec.message()});
                              done(Result{Outcome::kClosed});
                            });
    });
  }

  bool WriteContinue(Clock::time_point until) {
    return OnIo<bool>([this, self = shared_from_this(), until](auto done) {
      Begin(until);
      net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                       [this, self, done](error_code ec, std::size_t) {
                         End();
                         done(!ec);
                       });
    });
  }

  Response MakeResponse(int status, std::string body, std::string_view type, unsigned version) {
    Response res{static_cast<http::status>(status), version};
    res.set(http::field::server, "corvane-serve");
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
  }

  Response Message(int status, std::string_view message, bool json) {
    return json ? MakeResponse(status, host::MessageJson(status, message), "application/json",
                               parser_->get().version())
                : MakeResponse(status, host::MessageHtml(status, message),
                               "text/html; charset=utf-8", parser_->get().version());
  }

  Response NotAllowed(std::string_view allow, bool json) {
    Response res = Message(405, "This page answers " + std::string(allow) + " only.", json);
    res.set(http::field::allow, beast::string_view(allow.data(), allow.size()));
    return res;
  }

  Response TooLarge(bool json) {
    return Message(413,
                   "The request body is larger than this server takes (" +
                       std::to_string(server_.options().max_body) + " bytes); nothing was read.",
                   json);
  }

  void Serve() {
    Response res;
    try {
      res = Route();
    } catch (const std::exception& e) {
      res = Message(500, std::string("The page failed: ") + e.what(), false);
    }
    const bool body_unread = !parser_->is_done();
    res.keep_alive(parser_->get().keep_alive() && !body_unread);
    res.prepare_payload();
    auto shared = std::make_shared<Response>(std::move(res));
    net::post(server_.io(), [self = shared_from_this(), shared, body_unread] {
      self->Write(shared, body_unread);
    });
  }

  Response Route() {
    const auto& req = parser_->get();
    const std::string_view path = TargetPath(Std(req.target()));
    const bool api = path == "/api/upload";
    if (path == "/") {
      if (req.method() != http::verb::get) return NotAllowed("GET", false);
      return MakeResponse(200, host::DemoPageHtml("/upload"), "text/html; charset=utf-8",
                          req.version());
    }
    if (path == "/upload" || api) {
      if (req.method() != http::verb::post) return NotAllowed("POST", api);
      return UploadPage(api);
    }
    return Message(404, "There is no page at this address.", api);
  }

  Response UploadPage(bool json) {
    const ServeOptions& options = server_.options();
    const auto read_timeout = std::chrono::seconds(options.read_timeout);
    const boost::optional<std::uint64_t> length = parser_->content_length();
    if (length && *length > static_cast<std::uint64_t>(options.max_body)) return TooLarge(json);

    BodySource* source = this;
    std::int64_t total = length ? static_cast<std::int64_t>(*length) : 0;
    // A chunked body declares no size, and the page needs one: keep it whole first.
    std::optional<host::Spool> spool;
    std::optional<host::SpoolSource> spooled;
    if (parser_->chunked()) {
      spool.emplace();
      std::vector<std::uint8_t> piece(kSpoolPiece);
      for (bool more = true; more;) {
        const Result r = ReadSome(piece.data(), piece.size(), Clock::now() + read_timeout);
        switch (r.outcome) {
          case Outcome::kData:
            if (spool->size() + r.bytes > static_cast<std::uint64_t>(options.max_body))
              return TooLarge(json);
            try {
              spool->Append(piece.data(), r.bytes);
            } catch (const std::system_error& e) {
              return Message(500, std::string("The request body could not be kept: ") + e.what(),
                             json);
            }
            break;
          case Outcome::kEnd:
            more = false;
            break;
          case Outcome::kTimedOut:
            return Message(408, ToUtf8(host::ReadTimedOut(options.read_timeout).description()),
                           json);
          case Outcome::kClosed:
            return Message(400, "The client closed the connection before the body ended.", json);
          case Outcome::kError:
            return Message(400, "The chunked request body is malformed (" + r.error + ").", json);
        }
      }
      spooled.emplace(*spool);
      source = &*spooled;
      total = static_cast<std::int64_t>(spool->size());
    }

    auto state = std::make_shared<host::PageState>();
    host::BodyRequest request(static_cast<std::int32_t>(total), *source, state, read_timeout);
    const host::PageSettings settings{options.read_block_size, options.script_timeout};
    const host::PageRun run = host::RunUploadPage(request, state, settings);
    const host::ResultOptions result_options{options.save_dir, "/"};
    const int status = host::HttpStatusFor(run);
    if (!json)
      return MakeResponse(status, host::ResultHtml(run, result_options), "text/html; charset=utf-8",
                          parser_->get().version());
    try {
      return MakeResponse(status, host::ResultJson(run, result_options), "application/json",
                          parser_->get().version());
    } catch (const std::system_error& e) {
      return Message(
          500, std::string("The upload was read, but its files could not be saved: ") + e.what(),
          true);
    }
  }

  HttpServer::Impl& server_;
  tcp::socket socket_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  State state_ = State::kIdle;
  std::uint64_t op_ = 0;           // the socket operation the timer belongs to
  bool op_pending_ = false;        // whether that operation is still running
  bool timed_out_ = false;         // whether the timer cut it off
  bool continue_pending_ = false;  // the client waits for 100 Continue before its body
  Clock::time_point linger_until_;
  std::array<char, 16 * 1024> drain_;
  // For the log line of the current request.
  std::string peer_;
  std::string method_;
  std::string path_;
  std::uint64_t received_ = 0;
  Clock::time_point started_;
};

std::string HttpServer::Impl::Listen() {
  error_code ec;
  const net::ip::address address = net::ip::make_address(options_.host, ec);
  if (ec)
    throw std::system_error(EINVAL, std::generic_category(),
                            "--host " + options_.host + " is not an IP address");
  const tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
  const tcp::endpoint local = acceptor_.local_endpoint();
  const std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                   : local.address().to_string();
  return "http://" + host + ":" + std::to_string(local.port()) + "/";
}

void HttpServer::Impl::Run() {
  WaitForSignal();
  Accept();
  ioc_.run();
  pool_.Stop();
}

void HttpServer::Impl::Accept() {
  acceptor_.async_accept(ioc_, [this](error_code ec, tcp::socket socket) {
    if (stopping_) return;
    if (ec) {
      // Out of descriptors and the like: say so and try again shortly rather than spin.
      std::fprintf(stderr, "corvane-serve: accept failed: %s\n", ec.message().c_str());
      retry_timer_.expires_after(std::chrono::milliseconds(200));
      retry_timer_.async_wait([this](error_code wait_ec) {
        if (!wait_ec && !stopping_) Accept();
      });
      return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    live_.insert(connection);
    connection->Start();
    Accept();
  });
}

void HttpServer::Impl::WaitForSignal() {
  signals_.async_wait([this](error_code ec, int signal_number) {
    if (ec) return;
    Stop(signal_number);
  });
}

void HttpServer::Impl::Stop(int signal_number) {
  if (stopping_) {
    std::fputs("corvane-serve: second signal, stopping without waiting\n", stderr);
    std::_Exit(1);
  }
  stopping_ = true;
  std::fprintf(stderr,
               "corvane-serve: signal %d, answering the %zu open connections and stopping\n",
               signal_number, live_.size());
  error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  const std::vector<std::shared_ptr<Connection>> open(live_.begin(), live_.end());
  for (const auto& connection : open) connection->StopIfIdle();
  WaitForSignal();
  FinishIfDone();
}

void HttpServer::Impl::Forget(const std::shared_ptr<Connection>& connection) {
  live_.erase(connection);
  FinishIfDone();
}

void HttpServer::Impl::FinishIfDone() {
  if (!stopping_ || !live_.empty()) return;
  signals_.cancel();
  work_.reset();
}

HttpServer::HttpServer(ServeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpServer::~HttpServer() = default;
std::string HttpServer::Listen() {
  return impl_->Listen();
}
void HttpServer::Run() {
  impl_->Run();
}

}  // namespace corvane::serve
