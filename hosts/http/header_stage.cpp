// The header block of a request: read whole within --header-timeout (counted from the
// connection's start, or from the request's first byte on a kept-alive connection, which may
// idle for --keep-alive-timeout first), at most kHeaderLimit bytes, and framed strictly as
// RFC 9112 asks, since a lenient reading is what lets a request hide inside another.
#include <algorithm>
#include <limits>
#include <string>

#include "stage_probe.h"
#include "stages.h"

namespace corvane::serve {
namespace {

void ContinueHeader(const ConnectionPtr& c);

void Refuse(const ConnectionPtr& c, int status, std::string_view message) {
  Answer(c, Message(*c, status, message), After::kClose);
}

bool IEquals(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()),
                        beast::string_view(b.data(), b.size()));
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The one framing this server takes besides Content-Length is a lone "chunked": any other
// coding would leave the body's end to a guess (RFC 9112 6.1 asks for 501 there).
bool IsLoneChunked(const RequestHead& req) {
  int codings = 0;
  bool chunked = false;
  const auto [first, last] = req.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view list = Std(field->value());
    for (;;) {
      const std::size_t comma = list.find(',');
      const std::string_view coding = TrimSpace(list.substr(0, comma));
      ++codings;
      chunked = IEquals(coding, "chunked");
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return codings == 1 && chunked;
}

// Checks the framing of a parsed header block; answers and returns false when it is refused.
bool FramingIsSound(const ConnectionPtr& c) {
  const RequestHead& req = c->exchange.request;
  if (req.version() >= 11 && req.count(http::field::host) != 1) {
    Refuse(c, 400, "An HTTP/1.1 request needs exactly one Host header field.");
    return false;
  }
  if (req.count(http::field::transfer_encoding) == 0) return true;
  if (req.version() < 11) {
    Refuse(c, 400, "Transfer-Encoding is not part of HTTP/1.0.");
    return false;
  }
  if (req.count(http::field::content_length) > 0) {
    Refuse(c, 400, "A request may not have both Content-Length and Transfer-Encoding.");
    return false;
  }
  if (!IsLoneChunked(req)) {
    Refuse(c, 501, "This server takes request bodies with Content-Length or chunked only.");
    return false;
  }
  return true;
}

// Looks for the end of the header block in what has come; true once the request is routed or
// refused.
bool TryParse(const ConnectionPtr& c) {
  Exchange& ex = c->exchange;
  std::string& in = c->in;
  // Empty lines before a request line are tolerated (RFC 9112 2.2).
  if (ex.header_scanned == 0) {
    std::size_t skip = 0;
    while (in.compare(skip, 2, "\r\n") == 0) skip += 2;
    if (skip > 0) in.erase(0, skip);
  }
  const std::size_t from = ex.header_scanned >= 3 ? ex.header_scanned - 3 : 0;
  const std::size_t found = in.find("\r\n\r\n", from);
  // A line end without its CR is refused at once rather than waited on. (What follows the
  // block is body.)
  const std::size_t block_end = found == std::string::npos ? in.size() : found + 4;
  for (std::size_t i = ex.header_scanned; i < block_end; ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) {
      Refuse(c, 400, "The request header has a line ending without CR.");
      return true;
    }
  }
  if (found == std::string::npos || found + 4 > kHeaderLimit) {
    ex.header_scanned = in.size();
    if (in.size() >= kHeaderLimit) {
      Refuse(c, 431,
             "The request header is larger than " + std::to_string(kHeaderLimit) + " bytes.");
      return true;
    }
    return false;
  }
  const std::size_t size = found + 4;
  const std::string_view block(in.data(), size);
  // A line that starts with whitespace continues the one before (obs-fold): refused, as
  // RFC 9112 5.2 allows, because readers that unfold and readers that don't disagree.
  const std::size_t fold = std::min(block.find("\r\n "), block.find("\r\n\t"));
  if (fold != std::string_view::npos) {
    Refuse(c, 400, "The request header has a folded line (obs-fold).");
    return true;
  }
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  // The body's size limit is the body stage's, with its own answer. (Boost 1.74 takes
  // boost::none here as a limit below every length: "no limit" is the largest one.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  parser.put(net::buffer(block.data(), block.size()), ec);
  if (ec || !parser.is_header_done()) {
    if (!ec) ec = http::error::partial_message;
    Refuse(c, 400, "The request is not valid HTTP/1.1 (" + ec.message() + ").");
    return true;
  }
  ex.length = parser.content_length().value_or(0);
  ex.chunked = parser.chunked();
  ex.request = parser.release();
  ex.header_size = size;
  in.erase(0, size);
  if (!FramingIsSound(c)) return true;
  RouteRequest(c);
  return true;
}

void ContinueHeader(const ConnectionPtr& c) {
  if (c->phase != Phase::kIdle && c->phase != Phase::kHeader) return;
  Probe(Stage::kHeader);
  const ServeOptions& o = c->server.options();
  for (int reads = 0; reads < Connection::kReadsPerTurn; ++reads) {
    if (!c->in.empty() && TryParse(c)) return;
    if (c->expired() != Expiry::kNone) {
      // A connection that sent nothing is closed; a request cut short is told why.
      if (c->in.empty()) return c->Close();
      return Refuse(
          c, 408,
          "The request header did not arrive within " + std::to_string(o.header_timeout) + " s.");
    }
    error_code ec;
    const std::string_view data = c->ReadNow(ec);
    if (ec == net::error::would_block) return c->WaitReadable([c] { ContinueHeader(c); });
    if (ec) return c->Close();  // gone: nobody to answer
    if (c->phase == Phase::kIdle) {
      // The request's own clock starts with its first byte after an idle keep-alive wait.
      c->phase = Phase::kHeader;
      if (c->requests > 0) {
        c->header_started = Clock::now();
        c->SetDeadline(c->header_started + std::chrono::seconds(o.header_timeout), Expiry::kHeader);
      }
    }
    c->in.append(data);
  }
  c->Post([c] { ContinueHeader(c); });
}

}  // namespace

void StartHeaderStage(const ConnectionPtr& c) {
  const ServeOptions& o = c->server.options();
  c->exchange = Exchange{};
  c->phase = c->in.empty() ? Phase::kIdle : Phase::kHeader;
  if (c->server.stopping() && c->in.empty()) return c->Close();
  const Clock::time_point now = Clock::now();
  if (c->requests == 0 || !c->in.empty()) {
    c->header_started = now;
    c->SetDeadline(now + std::chrono::seconds(o.header_timeout), Expiry::kHeader);
  } else {
    c->SetDeadline(now + std::chrono::seconds(o.keep_alive_timeout), Expiry::kIdle);
  }
  ContinueHeader(c);
}

}  // namespace corvane::serve
