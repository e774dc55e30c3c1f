// Where the gateway (hosts/gateway) meets a request: the client's request as it is passed on,
// the question to the application before the body is read (--authorize, answered off the I/O
// threads), and what the gateway says turned into an answer. Storing and forwarding run on
// the page thread once the form is read (page_stage.cpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "forwarded.h"
#include "gateway.h"
#include "net.h"
#include "routes.h"
#include "server_context.h"

namespace corvane::serve {

// The client's request as the gateway passes it on. `facts.request_id` must be set.
std::shared_ptr<const gateway::ClientRequest> ClientOf(const RequestHead& head,
                                                       const RequestFacts& facts,
                                                       const ClientSeen& client,
                                                       const gateway::Gateway& gateway);

// An answer the gateway made: the application's, relayed, or its own about a failure.
Response ReplyResponse(unsigned version, const gateway::Reply& reply);

// Whether an upload waits for the application's word before its body is read.
inline bool AsksBeforeBody(const ServerContext& server) {
  return server.gateway() && server.gateway()->authorizes();
}
// Asks the application; `done` runs on the application client's thread with nullopt (read
// the body) or the answer to send instead.
void AuthorizeUpload(ServerContext& server, const gateway::ClientRequest& client, unsigned version,
                     std::function<void(std::optional<Response>)> done);

}  // namespace corvane::serve
