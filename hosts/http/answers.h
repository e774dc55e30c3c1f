// What the server answers and logs, as values: responses in the request's HTTP version (a
// Message is HTML, or JSON for the JSON page; a refusal's carries its Retry-After and Allow),
// request ids, and the access log line. The connection sends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net.h"
#include "refusal.h"

namespace corvane::serve {

Response MakeResponse(unsigned version, int status, std::string body, std::string_view type);
// `kind`: what clients find under "error"."kind" of the JSON answer (empty: one by the status).
Response Message(unsigned version, bool json, int status, std::string_view message,
                 std::string_view kind = {});
Response RefusalResponse(unsigned version, bool json, const Refusal& refusal);

// Ours, for a request that brought none: 64 random bits in hex.
std::string NewRequestId();

// One line of the access log: never a value, name or content the client sent.
struct LogEntry {
  std::string_view request_id;
  std::string_view peer;
  std::string_view method;  // "-" when the request line was not read
  std::string_view path;    // without the query; "-" likewise
  unsigned status = 0;
  std::uint64_t received = 0;  // body bytes as they came on the wire
  std::uint64_t sent = 0;
  bool completed = true;  // false: the connection ended before the whole answer was sent
  int parts = -1;         // what the page filed; -1: no page ran
  int files = -1;
  std::int64_t ms = 0;  // from the request's first byte to the answer's last
  // Why it was refused, when it was: the refusal's kind and rule ("bad_request/obs_fold").
  std::string_view reason;
};
std::string AccessLogLine(const LogEntry& entry, bool json);

}  // namespace corvane::serve
