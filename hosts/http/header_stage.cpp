// The header block of a request: read whole within --header-timeout (counted from the
// connection's start, or from the request's first byte on a kept-alive connection, which may
// idle for --keep-alive-timeout first), at most kHeaderLimit bytes, decoded by HeadDecoder as
// the bytes come.
#include <string>

#include "stage_probe.h"
#include "stages.h"

namespace corvane::serve {
namespace {

void ContinueHeader(const ConnectionPtr& c);

// Gives `data` to the decoder; true once the request is routed or refused. What follows the
// block stays in the connection's `in`.
bool Decode(const ConnectionPtr& c, std::string_view data) {
  Exchange& ex = c->exchange;
  std::size_t taken = 0;
  switch (ex.decoder.Feed(data, taken)) {
    case HeadDecoder::Status::kMore:
      return false;
    case HeadDecoder::Status::kRefused:
      Refuse(c, ex.decoder.refusal());
      return true;
    case HeadDecoder::Status::kDone:
      break;
  }
  c->in.append(data.substr(taken));
  ex.request = std::move(ex.decoder.head());
  ex.length = ex.decoder.content_length().value_or(0);
  ex.chunked = ex.decoder.chunked();
  ex.header_size = ex.decoder.size();
  RouteRequest(c);
  return true;
}

void ContinueHeader(const ConnectionPtr& c) {
  if (c->phase != Phase::kIdle && c->phase != Phase::kHeader) return;
  Probe(Stage::kHeader);
  const ServeOptions& o = c->server.options();
  if (!c->in.empty()) {
    // What came after the previous request.
    const std::string pending = std::move(c->in);
    c->in.clear();
    if (Decode(c, pending)) return;
  }
  for (int reads = 0; reads < Connection::kReadsPerTurn; ++reads) {
    if (c->expired() != Expiry::kNone) {
      // A connection that sent nothing is closed; a request cut short is told why.
      if (!c->exchange.decoder.started()) return c->Close();
      return Refuse(c, Refusal::Of(RefusalKind::kHeaderTimeout,
                                   "The request header did not arrive within " +
                                       std::to_string(o.header_timeout) + " s."));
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
    if (Decode(c, data)) return;
  }
  c->Post([c] { ContinueHeader(c); });
}

}  // namespace

void StartHeaderStage(const ConnectionPtr& c) {
  const ServeOptions& o = c->server.options();
  c->exchange = Exchange{};
  c->exchange.decoder = HeadDecoder(HeadDecoder::Limits{kHeaderLimit});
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
