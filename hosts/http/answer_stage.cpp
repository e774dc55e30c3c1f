// The answer: sent within --read-timeout, logged (method, path without its query, status,
// sizes, time; never a value the client sent), then the connection goes on to its next
// request, lingers, or closes. While the server stops, every answer closes its connection.
#include <cstdio>
#include <string>

#include "render.h"
#include "stage_probe.h"
#include "stages.h"

namespace corvane::serve {
namespace {

void Log(const Connection& c, unsigned status, std::size_t sent) {
  const Exchange& ex = c.exchange;
  // A request refused in its header block has no start of its own.
  const Clock::time_point started =
      ex.started == Clock::time_point{} ? c.header_started : ex.started;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  const bool parsed = !ex.logged_path.empty();
  const std::string line = "corvane-serve: " + c.peer + " " +
                           (parsed ? std::string(Std(ex.request.method_string())) : "-") + " " +
                           (parsed ? ex.logged_path : "-") + " " + std::to_string(status) +
                           " received=" + std::to_string(ex.received) +
                           " sent=" + std::to_string(sent) + " " + std::to_string(ms) + " ms\n";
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

Response Message(unsigned version, bool json, int status, std::string_view message) {
  return json
             ? MakeResponse(version, status, host::MessageJson(status, message), "application/json")
             : MakeResponse(version, status, host::MessageHtml(status, message),
                            "text/html; charset=utf-8");
}

Response Message(const Connection& c, int status, std::string_view message) {
  return Message(c.exchange.request.version(), c.exchange.json, status, message);
}

Response Unavailable(const Connection& c, std::string_view message) {
  Response res = Message(c, 503, message);
  res.set(http::field::retry_after, "1");
  return res;
}

void Answer(const ConnectionPtr& c, Response response, After after) {
  Probe(Stage::kAnswer);
  Exchange& ex = c->exchange;
  ex.answered = true;
  const bool keep_alive =
      after == After::kKeepAlive && ex.request.keep_alive() && !c->server.stopping();
  response.keep_alive(keep_alive);
  response.prepare_payload();
  if (ex.head) response.body().clear();  // Content-Length stays that of the GET answer
  c->phase = Phase::kWriting;
  c->SetDeadline(Clock::now() + std::chrono::seconds(c->server.options().read_timeout),
                 Expiry::kWrite);
  auto res = std::make_shared<Response>(std::move(response));
  http::async_write(c->socket, *res, [c, res, keep_alive](error_code ec, std::size_t sent) {
    c->Run([&] {
      c->ClearDeadline();
      Log(*c, res->result_int(), sent);
      c->exchange.spool.reset();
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
