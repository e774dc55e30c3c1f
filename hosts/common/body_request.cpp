/*
 * Turns a source's piecemeal reads into one BinaryRead that fills the requested count unless the
 * body ends first. The script deadline, set by DeadlineServer in the shared PageState, caps each
 * wait along with the read timeout. Failures are recorded in that state before they are thrown.
 */
#include "body_request.h"

#include <algorithm>
#include <vector>

namespace corvane::host {

void BodyRequest::Fail(HostFault fault, Failure failure) {
  state_->fault = fault;
  throw failure;
}

std::vector<std::uint8_t> BodyRequest::BinaryRead(std::int32_t& count) {
  // Checked up front because a read of zero bytes never enters the loop below.
  if (state_->deadline && Clock::now() >= *state_->deadline)
    Fail(HostFault::kScriptTimedOut, ScriptTimedOut());

  // Never ask the source past the declared end: what follows belongs to the next request.
  const std::int64_t left = total_ - delivered_;
  // With total 100 and 90 delivered, a count of 64 becomes 10; a negative count becomes 0.
  const std::size_t want =
      static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(left, 0)));
  std::vector<std::uint8_t> bytes(want);
  std::size_t got = 0;
  while (got < want) {
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + read_timeout_;
    // Remembers which limit ends the wait, so that a timeout is reported as the right fault.
    const bool deadline_first = state_->deadline && *state_->deadline < until;
    if (deadline_first) until = *state_->deadline;
    if (now >= until) Fail(HostFault::kScriptTimedOut, ScriptTimedOut());

    const BodySource::Result r = source_.ReadSome(bytes.data() + got, want - got, until);
    if (r.outcome == BodySource::Outcome::kData) {
      got += r.bytes;
      continue;
    }
    if (r.outcome == BodySource::Outcome::kEnd) break;
    // Counts this call's partial bytes first, since ClientGone reports the delivered total.
    delivered_ += static_cast<std::int64_t>(got);
    switch (r.outcome) {
      case BodySource::Outcome::kTimedOut:
        if (deadline_first) Fail(HostFault::kScriptTimedOut, ScriptTimedOut());
        Fail(HostFault::kReadTimedOut, ReadTimedOut(static_cast<int>(read_timeout_.count())));
      case BodySource::Outcome::kClosed:
        Fail(HostFault::kClientGone, ClientGone(delivered_, total_));
      default:
        Fail(HostFault::kHostFailed, HostFailed(r.error));
    }
  }
  delivered_ += static_cast<std::int64_t>(got);
  bytes.resize(got);
  count = static_cast<std::int32_t>(got);
  return bytes;
}

// Zero or a negative number puts the deadline at the page's start, so the next read fails.
void DeadlineServer::SetScriptTimeout(std::int32_t seconds) {
  state_->deadline = state_->started + std::chrono::seconds(std::max<std::int32_t>(seconds, 0));
}

}  // namespace corvane::host
