// The page: queued for a page thread once its body is whole (at most --max-queue waiting,
// beyond that 503), then run there reading the spool, never the network. --script-timeout
// bounds the run itself, from its start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "gateway.h"
#include "net.h"
#include "refusal.h"
#include "server_context.h"
#include "spool.h"

namespace corvane::serve {

// What a page needs, copied so that the page thread touches nothing of the connection.
struct PageJob {
  std::shared_ptr<host::Spool> spool;
  bool json = false;
  unsigned version = 11;
  // With a gateway: the form read goes on to the store and the application (ClientOf).
  std::shared_ptr<const gateway::ClientRequest> client = {};
};

// The answer of a page, and what it filed (for the access log). A page's result is written
// into a spool of its own as it is made (memory within the spools' budget, then a file), so
// that neither the page nor a client that reads slowly holds it in memory whole; `response` is
// then its head alone.
struct PageOutcome {
  Response response;
  std::shared_ptr<host::Spool> body;  // the answer's body, when it is spooled
  int parts = -1;
  int files = -1;
  std::string_view limit;  // the metric kind of a limit the run crossed
};

// A body that begins with another boundary than its Content-Type names is refused before the
// page, in words, rather than read by the page into a failure.
std::optional<Refusal> BoundaryRefusal(const RequestHead& head, const host::Spool& spool);

// Queues the page; `done` is called on the page thread with what came of it. False, with
// nothing queued, when --max-queue pages wait already.
bool QueuePage(ServerContext& server, PageJob job, std::function<void(PageOutcome)> done);

}  // namespace corvane::serve
