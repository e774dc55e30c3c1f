/*
 * Runs the I/O threads, keeps the table of live connections and carries the server through its
 * shutdown. Run makes its caller one of the I/O threads and blocks until Finish stops the loop. A
 * stop passes from BeginStop to Abort once the shutdown time is over, then to Finish, which comes
 * sooner when the last connection unregisters. These steps run on the control_ strand, so
 * finished_ needs no lock, while mutex_ guards the table. Listen must come before Run, which
 * starts accepting at once.
 */
#include "http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include "connection.h"
#include "listener.h"
#include "server_context.h"

namespace corvane::serve {
namespace {

// Descriptors kept back from connections: standard streams, the listener, files saved by the
// pages, refused connections being answered.
constexpr std::size_t kReservedFiles = 128;
// After the shutdown time, what is left gets this long to be answered before the loop ends.
constexpr auto kAbortGrace = std::chrono::milliseconds(800);

// Raises the soft file limit to the hard one (as Go's runtime does) and returns it.
std::size_t FileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

// Each connection may hold its socket and its spool's file.
std::size_t ConnectionLimit(const ServeOptions& o) {
  const std::size_t files = FileLimit();
  const std::size_t reserve = kReservedFiles + 2 * std::size_t{o.threads};
  // With 1024 files and 4 threads the reserve is 136, leaving room for (1024 - 136) / 2 = 444
  // connections. The comparison comes first because the unsigned subtraction would wrap; a small
  // limit still allows one connection.
  const std::size_t room = files > reserve + 2 ? (files - reserve) / 2 : 1;
  const std::size_t wanted = static_cast<std::size_t>(o.max_connections);
  if (room < wanted)
    std::fprintf(stderr, "corvane-serve: --max-connections lowered to %zu: the file limit is %zu\n",
                 room, files);
  return std::min(room, wanted);
}

}  // namespace

ServerContext::ServerContext(ServeOptions options)
    : options_(std::move(options)),
      memory_(static_cast<std::size_t>(options_.max_memory)),
      max_connections_(ConnectionLimit(options_)),
      io_(static_cast<int>(options_.io_threads)),
      pool_(options_.threads) {}

void ServerContext::Register(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  live_.emplace(connection->id, connection);
  open_.store(live_.size(), std::memory_order_relaxed);
}

void ServerContext::Unregister(std::uint64_t id) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    live_.erase(id);
    open_.store(live_.size(), std::memory_order_relaxed);
    // Decided under the lock, acted on after it. BeginStop sets the stopping flag before it looks
    // at the table, so a last connection leaving at that moment is noticed here, there or in both
    // places.
    last = live_.empty() && stopping();
  }
  if (last) OnLastConnectionGone();
}

std::vector<std::shared_ptr<Connection>> ServerContext::Connections() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mutex_);
  // Reserved up front so that push_back cannot throw with a reference in hand: dropping the last
  // one here would run ~Connection, whose Unregister takes mutex_ again.
  out.reserve(live_.size());
  for (const auto& [id, weak] : live_)
    if (auto c = weak.lock()) out.push_back(std::move(c));
  return out;
}

class HttpServer::Impl : public ServerContext {
 public:
  // control_ is declared ahead of signals_ and shutdown_timer_ because both are built on it; work_
  // keeps io_.run() from returning while nothing is pending.
  explicit Impl(ServeOptions options)
      : ServerContext(std::move(options)),
        listener_(*this),
        control_(net::make_strand(io_)),
        signals_(control_, SIGINT, SIGTERM),
        shutdown_timer_(control_),
        work_(net::make_work_guard(io_)) {}

  std::string Listen() { return listener_.Listen(); }
  void Run();
  void Stop() {
    net::post(control_, [this] { BeginStop(0); });
  }

 private:
  void WaitForSignal();
  void BeginStop(int signal_number);
  void Abort();
  void Finish();
  void OnLastConnectionGone() override {
    net::post(control_, [this] { Finish(); });
  }

  Listener listener_;
  net::strand<net::io_context::executor_type> control_;  // the stop's own steps, one at a time
  net::signal_set signals_;
  net::steady_timer shutdown_timer_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  bool finished_ = false;
};

void HttpServer::Impl::Run() {
  WaitForSignal();
  listener_.Start();
  // A failure that slips past a connection's own guard still must not end the server.
  auto run = [this] {
    // After a handler throws, io_.run() may simply be called again; it returns normally once
    // Finish has stopped the context.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-serve: a failure reached the I/O loop: %s\n", e.what());
      } catch (...) {
        std::fputs("corvane-serve: an unknown failure reached the I/O loop\n", stderr);
      }
    }
  };
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread takes a share: with io_threads at 4, 3 more are
  // started.
  for (unsigned i = 1; i < options_.io_threads; ++i) threads.emplace_back(run);
  run();
  for (std::thread& t : threads) t.join();
  if (!pool_.Stop(Clock::now() + kAbortGrace)) {
    std::fputs(
        "corvane-serve: pages still running at the end of the shutdown time were "
        "left unanswered\n",
        stderr);
    std::fflush(stderr);
    // A page still on a worker may be using this object, so the process ends without running
    // destructors.
    std::_Exit(0);
  }
}

void HttpServer::Impl::WaitForSignal() {
  signals_.async_wait([this](error_code ec, int signal_number) {
    if (ec) return;
    BeginStop(signal_number);
  });
}

void HttpServer::Impl::BeginStop(int signal_number) {
  // After the first stop, another Stop() (number 0) changes nothing, while a signal ends the
  // process with status 1, even if the first stop came from Stop().
  if (stopping_.exchange(true)) {
    if (signal_number == 0) return;
    std::fputs("corvane-serve: second signal, stopping without waiting\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  const std::vector<std::shared_ptr<Connection>> open = Connections();
  std::fprintf(stderr,
               "corvane-serve: %s, finishing the %zu open connections within %d s and stopping\n",
               signal_number ? ("signal " + std::to_string(signal_number)).c_str() : "stop",
               open.size(), options_.shutdown_timeout);
  listener_.Stop();
  for (const auto& c : open) c->Post([c] { c->OnStop(); });
  // Each wait delivers one signal; without a new one, a second signal would not reach the exit
  // above.
  WaitForSignal();
  shutdown_timer_.expires_after(std::chrono::seconds(options_.shutdown_timeout));
  shutdown_timer_.async_wait([this](error_code ec) {
    if (!ec) Abort();
  });
  // With no connection left to unregister, the loop would otherwise run on until the timers end
  // it.
  if (open.empty()) Finish();
}

void HttpServer::Impl::Abort() {
  aborting_ = true;
  const std::vector<std::shared_ptr<Connection>> open = Connections();
  std::fprintf(stderr, "corvane-serve: shutdown time over, ending %zu connections\n", open.size());
  // OnAbort gives connections that are writing or lingering 500 ms, inside the 800 ms after which
  // Finish stops the loop regardless.
  for (const auto& c : open) c->Post([c] { c->OnAbort(); });
  shutdown_timer_.expires_after(kAbortGrace);
  shutdown_timer_.async_wait([this](error_code ec) {
    if (!ec) Finish();
  });
}

void HttpServer::Impl::Finish() {
  // Reached from an empty table, the last Unregister or the grace timer, so a repeat must do
  // nothing.
  if (finished_) return;
  finished_ = true;
  error_code ignored;
  signals_.cancel(ignored);
  shutdown_timer_.cancel();
  work_.reset();
  io_.stop();
}

HttpServer::HttpServer(ServeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpServer::~HttpServer() = default;
std::string HttpServer::Listen() {
  return impl_->Listen();
}
void HttpServer::Run() {
  impl_->Run();
}
void HttpServer::Stop() {
  impl_->Stop();
}

}  // namespace corvane::serve
