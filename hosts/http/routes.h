// What a request is for, decided from its head: answered at once on the I/O thread (the demo
// form, /healthz, /metrics), refused, or an upload page that wants its body.
//
// A new page: a branch in Route that answers, refuses, or (for a page that reads its body)
// returns kUpload; the connection does the rest.
#pragma once

#include <string>

#include "net.h"
#include "refusal.h"
#include "server_context.h"

namespace corvane::serve {

// What the log, the metrics and the answer need to know of a request.
struct RequestFacts {
  std::string path;             // the target's path, without the query, percent-escapes decoded
  bool malformed_path = false;  // an escape in it is not "%" and two hex digits
  std::string logged_path;      // what the log shows of it: printable ASCII only
  std::string request_id;       // the client's X-Request-Id when it is a sane token, else empty
  bool json = false;            // answered as JSON
  bool head = false;            // a HEAD request: answered without a body
};

RequestFacts FactsOf(const RequestHead& head);

struct Routed {
  enum class Next {
    kAnswer,  // send `response`
    kRefuse,  // send `refusal`
    kUpload,  // an upload page: receive the body, then run the page
  };
  Next next = Next::kAnswer;
  Response response;
  Refusal refusal;
  bool closes = false;  // a body that no page reads is not read at all: closed after the answer
};

Routed Route(const RequestHead& head, const RequestFacts& facts, bool has_body,
             ServerContext& server);

}  // namespace corvane::serve
