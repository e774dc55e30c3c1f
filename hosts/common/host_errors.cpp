/*
 * Builds the Failure for each way a body read can fail, pairing a fixed number and the shared
 * source name with a text that carries the details, and recognises the component's out-of-memory
 * number.
 */
#include "host_errors.h"

namespace corvane::host {

bool IsOutOfMemoryFailure(std::int32_t number) noexcept {
  // The number is the code or its report, depending on how many handlers it passed.
  constexpr std::int32_t kOutOfMemory = 7;
  constexpr std::int32_t kReportBase = static_cast<std::int32_t>(0x80040000u);
  // The report is the base minus the code: 0x80040000 - 7 is 0x8003FFF9, or -2147221511 as a
  // signed number. Both forms have to be tested.
  return number == kOutOfMemory || number == kReportBase - kOutOfMemory;
}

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
  return Failure(kHostFailedNumber, kRequestSource,
                 FromUtf8("The host could not read the request body: " + reason));
}

}  // namespace corvane::host
