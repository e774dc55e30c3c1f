/*
 * Builds the failures for a request body that cannot be delivered, each joining its own number and
 * the shared source to a description.
 */
#include "host_errors.h"

namespace corvane::host {

Failure ReadTimedOut(int seconds) {
  return Failure(kReadTimedOutNumber, kRequestSource,
                 FromUtf8("The client stopped sending the request body (read timed out after " +
                          std::to_string(seconds) + " s)"));
}

Failure ScriptTimedOut() {
  return Failure(kScriptTimedOutNumber, kRequestSource, u"Script timed out");
}

Failure ClientGone(std::int64_t received, std::int64_t total) {
  return Failure(kClientGoneNumber, kRequestSource,
                 FromUtf8("The client closed the connection after " + std::to_string(received) +
                          " of " + std::to_string(total) + " bytes of the request body"));
}

Failure HostFailed(const std::string& reason) {
  // `reason` is joined to the text before FromUtf8 converts the whole, so it has to be UTF-8 as
  // well.
  return Failure(kHostFailedNumber, kRequestSource,
                 FromUtf8("The host could not read the request body: " + reason));
}

}  // namespace corvane::host
