// Why a request is not served as it asked. Every stage that turns a request away says so with
// one Refusal, and everything downstream reads it from there: the answer (status, words,
// Retry-After, whether the connection closes), the access log (the kind's name) and the
// metrics (its kind in corvane_limit_rejections_total).
//
// A new refusal: append its kind to RefusalKind and its row to the table in refusal.cpp (status,
// name, metric kind, closes, retry), then have the stage return Refusal::Of(kind, words). The
// answer, the log and the metrics need no change.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::serve {

// Append only: the names are what logs and clients see.
enum class RefusalKind : std::uint8_t {
  kBadRequest,            // 400: not HTTP/1.1 as this server reads it (framing, syntax, Host)
  kHeaderTooLarge,        // 431: the header block past its limit
  kHeaderTimeout,         // 408: the header block did not come within --header-timeout
  kReadTimeout,           // 408: the body stalled for --read-timeout
  kTooSlow,               // 408: the body came below --min-rate
  kBodyTooLarge,          // 413: the body past --max-body (declared, or as it came)
  kTrailerTooLarge,       // 431: the header block and the trailer fields past their limit
  kChunkLineTooLong,      // 400: a chunk line past its limit
  kMalformedBody,         // 400: the body is not the chunked coding
  kClientGone,            // 400: the client closed before its body ended
  kNotImplemented,        // 501: a transfer coding other than a lone chunked
  kUnsupportedMediaType,  // 415: an upload page posted something else than multipart/form-data
  kBoundaryMismatch,      // 400: the body begins with another boundary than its Content-Type's
  kNotFound,              // 404: no page at this path
  kMethodNotAllowed,      // 405: the page does not answer this method
  kTooManyConnections,    // 503: the connection cap is reached
  kQueueFull,             // 503: every page thread is busy and the queue is full
  kSpoolFailed,           // 503: the body could not be kept (no descriptor, disk full)
  kShuttingDown,          // 503: the server stops
  kServerFailed,          // 500: the server failed while reading or answering
  kPageFailed,            // 500: the page failed
  kScriptTimeout,         // 503: the page ran past --script-timeout
  kTooManyParts,          // 413: the form has more parts than --max-parts
  kTooManyFiles,          // 413: more files than --max-files
  kPartHeaderTooLarge,    // 413: a part's header block past --max-part-header
  kFileTooLarge,          // 413: a file past --max-file-size
  kFieldTooLarge,         // 413: a field value past --max-field-size
  kFormMemoryFull,        // 503: the memory for forms' texts is taken by other pages
  kFieldsTooLarge,        // 413: field values and names together past --max-fields-size
  kSpoolFull,             // 507: a body or an answer could not be kept: its directory is full
  kTooManyFromClient,     // 503: this client holds --max-connections-per-client already
};

struct Refusal {
  RefusalKind kind = RefusalKind::kBadRequest;
  int status = 400;
  std::string message;  // for people: what happened, and what to do about it
  bool closes = true;   // the connection closes after the answer
  bool retry = false;   // the client may send it again shortly (Retry-After: 1)
  std::string allow;    // 405: the methods the page answers (Allow)
  std::string detail;   // which rule, as a word for the log ("obs_fold"); never client data

  // With the status, closes and retry of its kind.
  static Refusal Of(RefusalKind kind, std::string message);
  // The same refusal, answered without closing the connection (its request was read whole).
  Refusal KeepingConnection() && {
    closes = false;
    return std::move(*this);
  }

  // The kind as a word, for the log and for clients: "body_too_large".
  std::string_view name() const noexcept;
  // Its kind in corvane_limit_rejections_total; empty when it is not a limit's.
  std::string_view metric() const noexcept;
};

// A spool (of a body or of an answer) that could not be written: kSpoolFull when its directory
// is full or over quota, kSpoolFailed otherwise; `what` begins the words.
Refusal SpoolRefusal(const std::system_error& e, std::string_view what);

// What corvane_limit_rejections_total counts, by kind; every one of them shows from the start.
std::span<const std::string_view> LimitMetricKinds() noexcept;
std::string_view MetricKindOf(RefusalKind kind) noexcept;

}  // namespace corvane::serve
