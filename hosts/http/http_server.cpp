/*
 * Runs the I/O context on several threads and takes a stop through its phases: drain, finish,
 * abort, end. Signals, Stop() and the timer handlers all run on one strand, so the steps of a stop
 * never overlap. Drain, finish and abort share one timer, whose expiry leads to the next phase,
 * and the last connection to go can end the wait early. Run returns once the context has stopped,
 * and the forced flag and the page pool then decide which End it reports.
 */
#include "http_server.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "connection.h"
#include "listener.h"
#include "server_context.h"
#include "server_log.h"

namespace corvane::serve {

class HttpServer::Impl {
 public:
  Impl(ServeOptions options, Deadlines deadlines)
      : server_(std::move(options), deadlines),
        listener_(server_),
        control_(net::make_strand(server_.io())),
        signals_(control_, SIGINT, SIGTERM),
        shutdown_timer_(control_),
        work_(net::make_work_guard(server_.io())) {
    // Posted rather than called, so that Finish runs on the strand whichever thread saw the last
    // connection go.
    server_.OnLastConnectionGone([this] { net::post(control_, [this] { Finish(); }); });
  }
  // Connections still lingering when the run ended go with the I/O context, after the stop's
  // own strand: the last of them must not post to it.
  ~Impl() { server_.OnLastConnectionGone(nullptr); }

  std::string Listen() { return listener_.Listen(); }
  std::uint64_t CutOff() const { return server_.cut_off(); }
  End Run();
  // Returns before the stop has begun; a call made ahead of Run stays queued until the I/O loop
  // runs.
  void Stop() {
    net::post(control_, [this] { AskStop(0); });
  }

 private:
  void WaitForSignal();
  // A stop asked for (signal_number 0: by Stop()): with a drain time, the drain first.
  void AskStop(int signal_number);
  void BeginStop(int signal_number);
  void Abort();
  void Finish();

  // Declared first, so destroyed last: the members below are built on its I/O context.
  ServerContext server_;
  Listener listener_;
  net::strand<net::io_context::executor_type> control_;  // the stop's own steps, one at a time
  net::signal_set signals_;
  net::steady_timer shutdown_timer_;
  // Keeps io().run() from returning when no handler is pending, until Finish resets it.
  net::executor_work_guard<net::io_context::executor_type> work_;
  // A plain bool is enough, as Finish runs only on the strand; forced_ is also read by the thread
  // in Run.
  bool finished_ = false;
  std::atomic<bool> forced_{false};
};

HttpServer::End HttpServer::Impl::Run() {
  WaitForSignal();
  listener_.Start();
  // A failure that slips past a connection's own guard still must not end the server.
  auto run = [this] {
    for (;;) {
      try {
        // An exception from a handler leaves the context running, so run() can be called again
        // without a restart.
        server_.io().run();
        return;
      } catch (const std::exception& e) {
        LogEvent("error", std::string("a failure reached the I/O loop: ") + e.what());
      } catch (...) {
        LogEvent("error", "an unknown failure reached the I/O loop");
      }
    }
  };
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread serves too: with io_threads 4, three are started
  // here.
  for (unsigned i = 1; i < server_.options().io_threads; ++i) threads.emplace_back(run);
  run();
  for (std::thread& t : threads) t.join();
  // Checked before the pool is stopped, so a forced end does not wait for pages.
  if (forced_) return End::kForced;
  if (!server_.pool().Stop(Clock::now() + server_.deadlines().abort_grace)) {
    LogEvent("pages_left",
             "pages still running at the end of the shutdown time were answered 503 and left "
             "to end with the process");
    return End::kPagesLeft;
  }
  return End::kStopped;
}

// One wait reports one signal, so each phase that must still hear a second one calls this again.
// The error case is the cancel in Finish.
void HttpServer::Impl::WaitForSignal() {
  signals_.async_wait([this](error_code ec, int signal_number) {
    if (ec) return;
    AskStop(signal_number);
  });
}

void HttpServer::Impl::AskStop(int signal_number) {
  const Clock::duration drain = server_.deadlines().drain;
  // Once stopping, a further signal goes straight to BeginStop, which then forces the end.
  if (drain <= Clock::duration::zero() || server_.stopping()) return BeginStop(signal_number);
  if (!server_.BeginDraining()) {
    // A second signal while draining stops at once, as it does while stopping.
    if (signal_number == 0) return;
    LogEvent("signal", "second signal, stopping without waiting", {{"signal", signal_number}});
    forced_ = true;
    server_.io().stop();
    return;
  }
  const std::string what = signal_number ? "signal " + std::to_string(signal_number) : "stop";
  nlohmann::ordered_json fields = {
      {"drain_ms", std::chrono::duration_cast<std::chrono::milliseconds>(drain).count()}};
  if (signal_number) fields["signal"] = signal_number;
  LogEvent("signal",
           what + ", draining for " + Spoken(drain) +
               ": /healthz answers 503 while requests are still served, then stopping",
           std::move(fields));
  WaitForSignal();
  shutdown_timer_.expires_after(drain);
  shutdown_timer_.async_wait([this](error_code ec) {
    if (!ec) BeginStop(0);
  });
}

void HttpServer::Impl::BeginStop(int signal_number) {
  if (!server_.BeginStopping()) {
    if (signal_number == 0) return;
    LogEvent("signal", "second signal, stopping without waiting", {{"signal", signal_number}});
    forced_ = true;
    server_.io().stop();
    return;
  }
  // The shared pointers keep each connection alive through the loop below, even if it closes
  // meanwhile.
  const std::vector<std::shared_ptr<Connection>> open = server_.Connections();
  const std::string what = signal_number ? "signal " + std::to_string(signal_number) : "stop";
  const auto shutdown_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(server_.deadlines().shutdown).count();
  nlohmann::ordered_json fields = {{"connections", open.size()}, {"shutdown_ms", shutdown_ms}};
  if (signal_number) fields["signal"] = signal_number;
  LogEvent("signal",
           what + ", finishing the " + std::to_string(open.size()) + " open connections within " +
               Spoken(server_.deadlines().shutdown) + " and stopping",
           std::move(fields));
  listener_.Stop();
  for (const auto& c : open) c->Stop();
  WaitForSignal();
  shutdown_timer_.expires_after(server_.deadlines().shutdown);
  shutdown_timer_.async_wait([this](error_code ec) {
    if (!ec) Abort();
  });
  // With nothing open, no last connection will go to trigger Finish, and the stop would sit out
  // the whole shutdown time.
  if (open.empty()) Finish();
}

void HttpServer::Impl::Abort() {
  server_.BeginAborting();
  const std::vector<std::shared_ptr<Connection>> open = server_.Connections();
  LogEvent("shutdown_over",
           "shutdown time over, ending " + std::to_string(open.size()) + " connections",
           {{"connections", open.size()}});
  for (const auto& c : open) c->Abort();
  // The connections answered 503 just now linger before they close, so that a client still
  // sending reads the answer rather than a reset: the stop waits for that too (the last one
  // to go ends it sooner).
  shutdown_timer_.expires_after(
      std::max(server_.deadlines().abort_grace, server_.deadlines().linger));
  shutdown_timer_.async_wait([this](error_code ec) {
    if (!ec) Finish();
  });
}

// Reached from the last connection's end, the abort timer or a stop with nothing open; whichever
// comes first wins and the rest do nothing.
void HttpServer::Impl::Finish() {
  if (finished_) return;
  finished_ = true;
  error_code ignored;
  signals_.cancel(ignored);
  shutdown_timer_.cancel();
  work_.reset();
  server_.io().stop();
}

// The options are copied, not moved, because Deadlines::From reads them in the same call and
// argument order is unspecified.
HttpServer::HttpServer(ServeOptions options) : HttpServer(options, Deadlines::From(options)) {}
HttpServer::HttpServer(ServeOptions options, Deadlines deadlines)
    : impl_(std::make_unique<Impl>(std::move(options), deadlines)) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
HttpServer::~HttpServer() = default;
std::string HttpServer::Listen() {
  return impl_->Listen();
}
HttpServer::End HttpServer::Run() {
  return impl_->Run();
}
std::uint64_t HttpServer::CutOff() const {
  return impl_->CutOff();
}
void HttpServer::Stop() {
  impl_->Stop();
}

}  // namespace corvane::serve
