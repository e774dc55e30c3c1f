/*
 * Serves a page's body reads from a BodySource under two limits, the page's deadline and the read
 * time-out. ReadView does the reading and BinaryRead copies what it lends. DeadlineServer writes
 * the deadline into the PageState that ReadView consults on entry and before each wait, and a
 * failed read leaves its HostFault there before it throws.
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
  const std::uint8_t* data = ReadView(count);
  return std::vector<std::uint8_t>(data, data + count);
}

const std::uint8_t* BodyRequest::ReadView(std::int32_t& count) {
  if (state_->deadline && Clock::now() >= *state_->deadline)
    Fail(HostFault::kScriptTimedOut, ScriptTimedOut());

  // Never ask the source past the declared end: what follows belongs to the next request.
  const std::int64_t left = total_ - delivered_;
  // A count may be negative or more than what is left: with 10 bytes left, 64 asks for 10, and -1
  // asks for 0, which skips the loop and returns a count of 0.
  const std::size_t want =
      static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(left, 0)));
  // Emptied before it grows, so that old bytes are not copied into the new block.
  if (room_.size() < want) {
    room_.clear();
    room_.shrink_to_fit();
    room_.resize(want);
  }
  const std::uint8_t* lent = room_.data();
  std::size_t got = 0;
  while (got < want) {
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + read_timeout_;
    const bool deadline_first = state_->deadline && *state_->deadline < until;
    if (deadline_first) until = *state_->deadline;
    if (now >= until) Fail(HostFault::kScriptTimedOut, ScriptTimedOut());

    const std::uint8_t* data = nullptr;
    const BodySource::Result r = source_.LendSome(room_.data() + got, want - got, until, data);
    if (r.outcome == BodySource::Outcome::kData) {
      if (data != room_.data() + got) {
        // The source lent its own bytes: handed out where they are when they are all there
        // is to give, else gathered behind what the room holds.
        if (got == 0 && r.bytes == want) {
          // These bytes belong to the source and are valid only until its next call, so the caller
          // must use them before reading again.
          lent = data;
        } else {
          std::copy_n(data, r.bytes, room_.data() + got);
        }
      }
      got += r.bytes;
      continue;
    }
    if (r.outcome == BodySource::Outcome::kEnd) break;
    // Bytes gathered before the failure count as delivered, so ClientGone reports them too.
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
  count = static_cast<std::int32_t>(got);
  return lent;
}

void DeadlineServer::SetScriptTimeout(std::int32_t seconds) {
  state_->deadline = state_->started + std::chrono::seconds(std::max<std::int32_t>(seconds, 0));
}

}  // namespace corvane::host
