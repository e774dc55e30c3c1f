#include "routes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "answers.h"
#include "content_type.h"
#include "render.h"
#include "text.h"

namespace corvane::serve {
namespace {

// The path of a request target: no query (it may carry form values), no scheme and authority
// (an absolute-form scheme in any case: "HTTP://" too).
std::string_view TargetPath(std::string_view target) {
  if (host::IStartsWith(target, "http://") || host::IStartsWith(target, "https://")) {
    const std::size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path with its percent-escapes decoded ("/%75pload" is "/upload"), as the pages are routed
// by it; nullopt when an escape is not "%" and two hex digits.
std::optional<std::string> Decoded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    const int high = i + 2 < path.size() ? HexDigit(path[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(path[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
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

Routed Answered(Response response, bool closes) {
  Routed r;
  r.next = Routed::Next::kAnswer;
  r.response = std::move(response);
  r.closes = closes;
  return r;
}

Routed Refused(RefusalKind kind, std::string message, bool closes) {
  Routed r;
  r.next = Routed::Next::kRefuse;
  r.refusal = Refusal::Of(kind, std::move(message));
  r.refusal.closes = closes;
  return r;
}

// 405 names what the page answers in words and in Allow.
Routed NotAllowed(std::string_view allow, bool closes) {
  Routed r = Refused(RefusalKind::kMethodNotAllowed,
                     "This page answers " + std::string(allow) + " only.", closes);
  r.refusal.allow = allow;
  return r;
}

}  // namespace

RequestFacts FactsOf(const RequestHead& head) {
  RequestFacts facts;
  const std::optional<std::string> path = Decoded(TargetPath(Std(head.target())));
  facts.malformed_path = !path;
  facts.path = path.value_or(std::string(TargetPath(Std(head.target()))));
  if (const auto id = head.find("X-Request-Id");
      id != head.end() && IsSaneRequestId(Std(id->value())))
    facts.request_id = std::string(Std(id->value()));
  facts.logged_path = LoggedPath(facts.path);
  facts.json = facts.path == "/api/upload";
  facts.head = head.method() == http::verb::head;
  return facts;
}

Routed Route(const RequestHead& req, const RequestFacts& facts, bool has_body,
             ServerContext& server) {
  const unsigned version = req.version();
  const bool readable = req.method() == http::verb::get || facts.head;
  const bool closes = has_body;
  if (facts.malformed_path) {
    Routed r = Refused(RefusalKind::kBadRequest,
                       "The request target has a malformed percent-escape (% and two hex digits).",
                       closes);
    r.refusal.detail = "bad_escape";
    return r;
  }

  if (facts.path == "/") {
    if (!readable) return NotAllowed("GET, HEAD", closes);
    return Answered(
        MakeResponse(version, 200, host::DemoPageHtml("/upload"), "text/html; charset=utf-8"),
        closes);
  }
  if (facts.path == "/upload" || facts.json) {
    if (req.method() != http::verb::post) return NotAllowed("POST", closes);
    const auto type = req.find(http::field::content_type);
    if (const auto why = host::NotAnUpload(type == req.end() ? "" : Std(type->value())))
      return Refused(RefusalKind::kUnsupportedMediaType, *why, closes);
    Routed r;
    r.next = Routed::Next::kUpload;
    return r;
  }
  // Operations: whether the server takes requests, and its metrics. Never a page's data.
  if (facts.path == "/healthz") {
    if (!readable) return NotAllowed("GET, HEAD", closes);
    // Down from the moment a stop is asked for, while the drain still serves.
    const bool up = !server.stopping() && !server.draining();
    return Answered(MakeResponse(version, up ? 200 : 503, up ? "ok\n" : "shutting down\n",
                                 "text/plain; charset=utf-8"),
                    closes);
  }
  if (facts.path == "/metrics") {
    if (!readable) return NotAllowed("GET, HEAD", closes);
    const std::string text = server.metrics().Scrape(
        {server.open_connections(), server.memory().used(), host::Spool::BytesInFiles()});
    return Answered(MakeResponse(version, 200, text, "text/plain; version=0.0.4; charset=utf-8"),
                    closes);
  }
  return Refused(RefusalKind::kNotFound, "There is no page at this address.", closes);
}

}  // namespace corvane::serve
