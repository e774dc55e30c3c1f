// What a request is for. Everything but the upload pages is answered here on the I/O thread,
// without a worker; the upload pages go on to receive their body.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "content_type.h"
#include "render.h"
#include "stages.h"

namespace corvane::serve {
namespace {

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

// A client's request id is kept when it is a plain token that cannot break a log line.
bool IsSaneRequestId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

Refusal Refused(RefusalKind kind, std::string message, bool closes) {
  Refusal refusal = Refusal::Of(kind, std::move(message));
  refusal.closes = closes;
  return refusal;
}

// 405 names what the page answers in words and in Allow.
Refusal NotAllowed(std::string_view allow, bool closes) {
  Refusal refusal = Refused(RefusalKind::kMethodNotAllowed,
                            "This page answers " + std::string(allow) + " only.", closes);
  refusal.allow = allow;
  return refusal;
}

}  // namespace

void RouteRequest(const ConnectionPtr& c) {
  Exchange& ex = c->exchange;
  const RequestHead& req = ex.request;
  ex.path = std::string(TargetPath(Std(req.target())));
  if (const auto id = req.find("X-Request-Id");
      id != req.end() && IsSaneRequestId(Std(id->value())))
    ex.request_id = std::string(Std(id->value()));
  ex.logged_path = LoggedPath(ex.path);
  ex.json = ex.path == "/api/upload";
  ex.head = req.method() == http::verb::head;
  const bool readable = req.method() == http::verb::get || ex.head;
  // A body that no page reads is not read at all: answered, then the connection is closed.
  const bool closes = ex.chunked || ex.length > 0;
  const After done = closes ? After::kClose : After::kKeepAlive;

  if (ex.path == "/") {
    if (!readable) return Refuse(c, NotAllowed("GET, HEAD", closes));
    return Answer(
        c, MakeResponse(*c, 200, host::DemoPageHtml("/upload"), "text/html; charset=utf-8"), done);
  }
  if (ex.path == "/upload" || ex.json) {
    if (req.method() != http::verb::post) return Refuse(c, NotAllowed("POST", closes));
    const auto type = req.find(http::field::content_type);
    if (const auto why = host::NotAnUpload(type == req.end() ? "" : Std(type->value())))
      return Refuse(c, Refused(RefusalKind::kUnsupportedMediaType, *why, closes));
    ex.in_progress = std::make_unique<UploadInProgress>(c->server.metrics());
    return StartBodyStage(c);
  }
  // Operations: whether the server takes requests, and its metrics. Never a page's data.
  if (ex.path == "/healthz") {
    if (!readable) return Refuse(c, NotAllowed("GET, HEAD", closes));
    const bool up = !c->server.stopping();
    return Answer(c,
                  MakeResponse(*c, up ? 200 : 503, up ? "ok\n" : "shutting down\n",
                               "text/plain; charset=utf-8"),
                  done);
  }
  if (ex.path == "/metrics") {
    if (!readable) return Refuse(c, NotAllowed("GET, HEAD", closes));
    ServerContext& server = c->server;
    const std::string text = server.metrics().Scrape(
        {server.open_connections(), server.memory().used(), host::Spool::BytesInFiles()});
    return Answer(c, MakeResponse(*c, 200, text, "text/plain; version=0.0.4; charset=utf-8"), done);
  }
  Refuse(c, Refused(RefusalKind::kNotFound, "There is no page at this address.", closes));
}

}  // namespace corvane::serve
