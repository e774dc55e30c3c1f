// The body of an upload, received whole into the request's spool before any page thread is
// involved. Its caps: --max-body on everything that comes on the wire (chunk framing and
// trailers included), 4 KiB per chunk line, the trailer fields within what the header block
// left of kHeaderLimit. Its deadlines: --read-timeout between two reads, and --min-rate
// averaged over the whole body once --min-rate-grace is over, so that a byte every
// read-timeout-less-a-second cannot hold a connection for ever.
#include <algorithm>
#include <string>
#include <system_error>

#include "host_errors.h"
#include "render.h"
#include "stage_probe.h"
#include "stages.h"

namespace corvane::serve {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void ContinueBody(const ConnectionPtr& c);

Refusal TooLarge(const Connection& c) {
  const std::int64_t declared =
      c.exchange.chunked ? 0 : static_cast<std::int64_t>(c.exchange.length);
  return Refusal::Of(RefusalKind::kBodyTooLarge,
                     host::TooLargeText(c.server.options().max_body, declared));
}

// Appends chunk data to the spool.
class SpoolSink : public ChunkedBody::Sink {
 public:
  explicit SpoolSink(host::Spool& spool) : spool_(spool) {}
  void Data(const char* data, std::size_t n) override {
    spool_.Append(reinterpret_cast<const std::uint8_t*>(data), n);
  }

 private:
  host::Spool& spool_;
};

enum class Taken { kMore, kDone, kAnswered };

// Takes body bytes from the front of `data`; once the body is whole, what follows it is kept
// for the next request.
Taken Take(const ConnectionPtr& c, std::string_view data) {
  Exchange& ex = c->exchange;
  std::size_t used = 0;
  if (!ex.chunked) {
    used = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), ex.length - ex.received));
    ex.spool->Append(reinterpret_cast<const std::uint8_t*>(data.data()), used);
    ex.received += used;
    if (ex.received < ex.length) return Taken::kMore;
  } else {
    SpoolSink sink(*ex.spool);
    const ChunkedBody::Status status = ex.chunks->Feed(data, sink, used);
    ex.received = ex.chunks->wire_bytes();
    switch (status) {
      case ChunkedBody::Status::kMore:
        return Taken::kMore;
      case ChunkedBody::Status::kDone:
        break;
      case ChunkedBody::Status::kTooLarge:
        Refuse(c, TooLarge(*c));
        return Taken::kAnswered;
      case ChunkedBody::Status::kChunkLineTooLong:
        Refuse(c, Refusal::Of(RefusalKind::kChunkLineTooLong,
                              "A chunk line of the request body is longer than 4096 bytes."));
        return Taken::kAnswered;
      case ChunkedBody::Status::kTrailerTooLarge:
        Refuse(c, Refusal::Of(RefusalKind::kTrailerTooLarge,
                              "The request header and trailer fields are larger than " +
                                  std::to_string(kHeaderLimit) + " bytes."));
        return Taken::kAnswered;
      case ChunkedBody::Status::kMalformed:
        Refuse(c,
               Refusal::Of(RefusalKind::kMalformedBody, "The chunked request body is malformed."));
        return Taken::kAnswered;
    }
  }
  c->in.append(data.substr(used));
  c->ClearDeadline();
  QueuePage(c);
  return Taken::kDone;
}

// The spool could not keep the body (no file descriptor, disk full): the client may try again.
void SpoolFailed(const ConnectionPtr& c, const std::system_error& e) {
  Refuse(c, Refusal::Of(RefusalKind::kSpoolFailed,
                        std::string("The request body could not be kept: ") + e.what()));
}

// The deadline of the next wait: the read time-out, or sooner the moment the body's average
// rate would fall below the minimum.
void SetBodyDeadline(Connection& c) {
  const ServeOptions& o = c.server.options();
  const Exchange& ex = c.exchange;
  const Clock::time_point read_limit = Clock::now() + std::chrono::seconds(o.read_timeout);
  if (o.min_rate <= 0) return c.SetDeadline(read_limit, Expiry::kRead);
  const double allowed = std::max<double>(
      o.min_rate_grace, static_cast<double>(ex.received) / static_cast<double>(o.min_rate));
  const Clock::time_point rate_limit =
      ex.body_started + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(std::min(allowed, 1e9)));
  if (rate_limit < read_limit) return c.SetDeadline(rate_limit, Expiry::kMinRate);
  c.SetDeadline(read_limit, Expiry::kRead);
}

void TimedOut(const ConnectionPtr& c) {
  const ServeOptions& o = c->server.options();
  if (c->expired() == Expiry::kMinRate)
    return Refuse(c, Refusal::Of(RefusalKind::kTooSlow, "The request body came too slowly (below " +
                                                            std::to_string(o.min_rate) +
                                                            " bytes/s on average)."));
  Refuse(c, Refusal::Of(RefusalKind::kReadTimeout,
                        ToUtf8(host::ReadTimedOut(o.read_timeout).description())));
}

void ContinueBody(const ConnectionPtr& c) {
  if (c->phase != Phase::kBody) return;
  Probe(Stage::kBody);
  try {
    if (!c->in.empty()) {
      // What came with the header block, or a previous turn's bytes.
      const std::string pending = std::move(c->in);
      c->in.clear();
      if (Take(c, pending) != Taken::kMore) return;
    }
    for (int reads = 0; reads < Connection::kReadsPerTurn; ++reads) {
      if (c->expired() != Expiry::kNone) return TimedOut(c);
      error_code ec;
      const std::string_view data = c->ReadNow(ec);
      if (ec == net::error::would_block) {
        SetBodyDeadline(*c);
        return c->WaitReadable([c] { ContinueBody(c); });
      }
      if (ec)
        return Refuse(c, Refusal::Of(RefusalKind::kClientGone,
                                     "The client closed the connection before the body ended."));
      if (Take(c, data) != Taken::kMore) return;
      // A body that keeps coming moves its deadline with every read (a later deadline costs
      // the lazy timer nothing): one set at the last wait alone would end it mid-stream.
      SetBodyDeadline(*c);
    }
  } catch (const std::system_error& e) {
    return SpoolFailed(c, e);
  }
  c->Post([c] { ContinueBody(c); });
}

}  // namespace

void StartBodyStage(const ConnectionPtr& c) {
  Probe(Stage::kBody);
  ServerContext& server = c->server;
  const ServeOptions& o = server.options();
  Exchange& ex = c->exchange;
  // Checked before a 100 Continue invites the body.
  if (!ex.chunked && ex.length > static_cast<std::uint64_t>(o.max_body))
    return Refuse(c, TooLarge(*c));
  c->phase = Phase::kBody;
  c->ClearDeadline();  // the header's; the body sets its own when it has to wait
  ex.body_started = Clock::now();
  ex.spool = std::make_shared<host::Spool>(static_cast<std::size_t>(o.spool_memory), o.spool_dir,
                                           &server.memory());
  try {
    if (!ex.chunked) ex.spool->Expect(ex.length);
  } catch (const std::system_error& e) {
    return SpoolFailed(c, e);
  }
  if (ex.chunked) {
    ChunkedBody::Limits limits;
    limits.max_trailer = kHeaderLimit - std::min(ex.header_size, kHeaderLimit);
    limits.max_wire = static_cast<std::uint64_t>(o.max_body);
    ex.chunks = std::make_unique<ChunkedBody>(limits);
  }
  const bool wants_continue = ex.request.version() >= 11 &&
                              beast::iequals(ex.request[http::field::expect], "100-continue") &&
                              c->in.empty() && (ex.chunked || ex.length > 0);
  if (!ex.chunked && ex.length == 0) return QueuePage(c);
  if (!wants_continue) return ContinueBody(c);
  c->SetDeadline(Clock::now() + std::chrono::seconds(o.read_timeout), Expiry::kWrite);
  net::async_write(c->socket, net::buffer(kContinue.data(), kContinue.size()),
                   [c](error_code ec, std::size_t) {
                     c->Run([&] {
                       if (ec) return c->Close();
                       ContinueBody(c);
                     });
                   });
}

}  // namespace corvane::serve
