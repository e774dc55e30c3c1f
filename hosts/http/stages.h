// The stages of a request, one file each, every one with the deadline and the caps that guard
// it. A stage ends by starting the next one, by answering, or by refusing (refusal.h):
//   listener.cpp       accept: the connection cap
//   header_stage.cpp   the header block: --header-timeout, --keep-alive-timeout, the header
//                      limit, strict HTTP/1.1 framing
//   routes.cpp         what a request is for: answered at once, or a page that wants its body
//   body_stage.cpp     the body into its spool: --max-body, --read-timeout, --min-rate,
//                      100-continue, the chunked coding's limits
//   page_stage.cpp     the queue and the page on a worker: --max-queue, --script-timeout
//   answer_stage.cpp   the answer, the log line, keep-alive or close
#pragma once

#include <memory>
#include <string_view>

#include "connection.h"
#include "refusal.h"

namespace corvane::serve {

using ConnectionPtr = std::shared_ptr<Connection>;

// The largest header block, and the largest header block and trailer fields together.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;

void StartHeaderStage(const ConnectionPtr& c);
void RouteRequest(const ConnectionPtr& c);
void StartBodyStage(const ConnectionPtr& c);
void QueuePage(const ConnectionPtr& c);

// What happens to the connection once an answer is sent.
enum class After {
  kKeepAlive,  // the next request, unless the client or a stop says otherwise
  kClose,      // close, after dropping for a moment what the client still sends (a body we did
               // not read), so that it reads our answer instead of a reset
};
// `limit` is the corvane_limit_rejections_total kind the answer counts under (empty: none).
void Answer(const ConnectionPtr& c, Response response, After after, std::string_view limit = {});
// Answers a refusal: its status and words (HTML, or JSON for the JSON page), Retry-After when
// it has one, counted under its metric kind, and closing the connection when it says so. Every
// stage turns a request away through here.
void Refuse(const ConnectionPtr& c, const Refusal& refusal);

// Answers in the request's HTTP version; a Message is HTML, or JSON for the JSON page.
Response MakeResponse(unsigned version, int status, std::string body, std::string_view type);
Response MakeResponse(const Connection& c, int status, std::string body, std::string_view type);
Response Message(unsigned version, bool json, int status, std::string_view message);
Response Message(const Connection& c, int status, std::string_view message);
// The answer to a refusal, for a request in HTTP `version`, as JSON or as a page.
Response RefusalResponse(unsigned version, bool json, const Refusal& refusal);

}  // namespace corvane::serve
