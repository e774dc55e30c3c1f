// The answer: sent within --read-timeout with the request's id, counted in the metrics,
// logged (time, id, method, path without its query, status, sizes, what the page filed, time
// taken; never a value, name or content the client sent), then the connection goes on to its
// next request, lingers, or closes. While the server stops, every answer closes its connection.
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "render.h"
#include "stage_probe.h"
#include "stages.h"

namespace corvane::serve {
namespace {

// Ours, for a request that brought none: 64 random bits in hex.
std::string NewRequestId() {
  // One generator per thread, seeded on that thread's first call, so drawing an id needs no lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // Sixteen hex digits and the terminating zero; %016 pads small numbers, so an id always has the
  // same length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// RFC 3339 in UTC with milliseconds: 2026-01-31T23:59:59.123Z.
std::string Rfc3339Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps the part below a second: 59.123 s gives 123, which the format pads to
  // three digits.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];  // room for any int the format could meet
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return text;
}

// Runs from the write handler in Answer, so the time covers the request from its header's start
// until the write ended, whether it succeeded or failed.
void Log(const Connection& c, unsigned status, std::size_t sent) {
  const Exchange& ex = c.exchange;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.header_started)
          .count();
  // An empty path stands for a request line that was never read; method and path then both become
  // "-", so the text line keeps its number of columns.
  const bool parsed = !ex.logged_path.empty();
  const std::string method = parsed ? std::string(Std(ex.request.method_string())) : "-";
  const std::string path = parsed ? ex.logged_path : "-";
  std::string line;
  if (c.server.options().log_json) {
    nlohmann::ordered_json entry = {{"time", Rfc3339Now()},
                                    {"request_id", ex.request_id},
                                    {"peer", c.peer},
                                    {"method", method},
                                    {"path", path},
                                    {"status", status},
                                    {"received", ex.received},
                                    {"sent", sent}};
    // A negative count leaves both fields out of the JSON, whereas the text line below prints "-"
    // for them.
    if (ex.parts >= 0) entry["parts"] = ex.parts, entry["files"] = ex.files;
    entry["ms"] = ms;
    // Indent -1 keeps the entry on one line. The replace handler swaps invalid UTF-8 for U+FFFD;
    // the default one would throw from inside the write handler.
    line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    const auto count = [](int n) { return n < 0 ? std::string("-") : std::to_string(n); };
    line = "corvane-serve: " + Rfc3339Now() + " " + ex.request_id + " " + c.peer + " " + method +
           " " + path + " " + std::to_string(status) + " received=" + std::to_string(ex.received) +
           " sent=" + std::to_string(sent) + " parts=" + count(ex.parts) +
           " files=" + count(ex.files) + " " + std::to_string(ms) + " ms\n";
  }
  // The line goes out in a single call, so lines from several threads do not mix within one
  // another.
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Response MakeResponse(unsigned version, int status, std::string body, std::string_view type) {
  Response res{static_cast<http::status>(status), version};
  res.set(http::field::server, "corvane-serve");
  res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

Response MakeResponse(const Connection& c, int status, std::string body, std::string_view type) {
  return MakeResponse(c.exchange.request.version(), status, std::move(body), type);
}

// Takes the version and format as plain values, so an answer can be built without a connection;
// the overload below reads them from the exchange.
Response Message(unsigned version, bool json, int status, std::string_view message) {
  return json
             ? MakeResponse(version, status, host::MessageJson(status, message), "application/json")
             : MakeResponse(version, status, host::MessageHtml(status, message),
                            "text/html; charset=utf-8");
}

Response Message(const Connection& c, int status, std::string_view message) {
  return Message(c.exchange.request.version(), c.exchange.json, status, message);
}

Response RefusalResponse(unsigned version, bool json, const Refusal& refusal) {
  Response res = Message(version, json, refusal.status, refusal.message);
  if (refusal.retry) res.set(http::field::retry_after, "1");
  if (!refusal.allow.empty()) res.set(http::field::allow, refusal.allow);
  return res;
}

// The kind is stored in the exchange before Answer runs, and the refusal itself decides whether
// the connection may be kept.
void Refuse(const ConnectionPtr& c, const Refusal& refusal) {
  c->exchange.refusal = refusal.kind;
  Answer(c, RefusalResponse(c->exchange.request.version(), c->exchange.json, refusal),
         refusal.closes ? After::kClose : After::kKeepAlive, refusal.metric());
}

// Ends the exchange: completes the headers, counts the answer, then starts the write and returns.
// What follows for the connection is decided in the handler.
void Answer(const ConnectionPtr& c, Response response, After after, std::string_view limit) {
  Probe(Stage::kAnswer);
  Exchange& ex = c->exchange;
  ex.answered = true;
  if (ex.request_id.empty()) ex.request_id = NewRequestId();
  // The id is kept in the exchange as well as sent, because Log reads it there once the write is
  // over.
  response.set("X-Request-Id", ex.request_id);
  c->server.metrics().Answered(ex.path, response.result_int(), limit, ex.received);
  ex.in_progress.reset();
  // The caller, the client's request and the server must all agree to keep the connection. The
  // result is fixed here and captured by the handler, so the connection does what its header
  // announced even if the server starts stopping during the write.
  const bool keep_alive =
      after == After::kKeepAlive && ex.request.keep_alive() && !c->server.stopping();
  response.keep_alive(keep_alive);
  // Sets Content-Length from the body, so it has to come before the body of a HEAD answer is
  // cleared.
  response.prepare_payload();
  if (ex.head) response.body().clear();  // Content-Length stays that of the GET answer
  c->phase = Phase::kWriting;
  // One deadline for the whole write, not renewed as bytes go out; the handler clears it first.
  c->SetDeadline(Clock::now() + std::chrono::seconds(c->server.options().read_timeout),
                 Expiry::kWrite);
  // async_write keeps only a reference to the message. The handler's copies of both pointers keep
  // the response and the connection alive until it has run.
  auto res = std::make_shared<Response>(std::move(response));
  http::async_write(c->socket, *res, [c, res, keep_alive](error_code ec, std::size_t sent) {
    c->Run([&] {
      c->ClearDeadline();
      // Logged before the error is looked at, so a broken write leaves a line too, with the bytes
      // that were sent.
      Log(*c, res->result_int(), sent);
      c->exchange.spool.reset();
      // After a failed write the connection is neither reused nor lingered on.
      if (ec) return c->Close();
      if (keep_alive) {
        ++c->requests;
        return StartHeaderStage(c);
      }
      c->Linger();
    });
  });
}

}  // namespace corvane::serve
