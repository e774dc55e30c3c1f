// The request body as a page reads it: a Request over any source of body bytes (a socket, a
// pipe, a spooled copy) that keeps the request-source contract, and the Server whose
// ScriptTimeout becomes a deadline for those reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/corvane.hpp"
#include "corvane/spool.hpp"
#include "host_errors.h"

namespace corvane::host {

using Clock = std::chrono::steady_clock;

// What one page's Request and Server share.
struct PageState {
  Clock::time_point started = Clock::now();  // when the page began: its time limit counts from here
  std::optional<Clock::time_point> deadline;  // set by Server.ScriptTimeout
  HostFault fault = HostFault::kNone;         // why the last body read failed, if it did
};

// Where body bytes come from. ReadSome waits for bytes at most until `until`.
class BodySource {
 public:
  enum class Outcome {
    kData,      // 1..n bytes delivered
    kEnd,       // the body is over; nothing delivered
    kTimedOut,  // nothing arrived by `until`
    kClosed,    // the peer went away before the body ended
    kError,     // the host itself failed (see `error`)
  };
  struct Result {
    Result(Outcome o, std::size_t n = 0, std::string text = {})
        : outcome(o), bytes(n), error(std::move(text)) {}
    Outcome outcome;
    std::size_t bytes;
    std::string error;  // what failed, for kError
  };
  virtual ~BodySource() = default;
  virtual Result ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point until) = 0;
  // ReadSome that may lend instead of copying: `data` is where the delivered bytes are, valid
  // until the next call. A source that holds its bytes lends them where they are; the default
  // reads them into `room` (room for n bytes).
  virtual Result LendSome(std::uint8_t* room, std::size_t n, Clock::time_point until,
                          const std::uint8_t*& data) {
    data = room;
    return ReadSome(room, n, until);
  }
};

// A Request of `total` bytes read from `source`. A read waits at most `read_timeout` for each
// piece of the body and never past the page's deadline; either limit fails the read with its
// own Failure, recorded in the page state. It lends what it reads: the source's own bytes
// where the source holds them, else a buffer of the request's that each read reuses.
class BodyRequest : public HostRequest {
 public:
  // `spool`, when given, is the spool `source` reads the whole body from (BodySpool).
  BodyRequest(std::int64_t total, BodySource& source, std::shared_ptr<PageState> state,
              std::chrono::seconds read_timeout, std::shared_ptr<const Spool> spool = nullptr)
      : total_(total),
        source_(source),
        state_(std::move(state)),
        read_timeout_(read_timeout),
        spool_(std::move(spool)) {}

  std::int64_t TotalBytes() override { return total_; }
  std::shared_ptr<const Spool> BodySpool() override { return spool_; }
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override;
  const std::uint8_t* ReadView(std::int32_t& count) override;

 private:
  [[noreturn]] void Fail(HostFault fault, Failure failure);

  std::int64_t total_;
  BodySource& source_;
  std::shared_ptr<PageState> state_;
  std::chrono::seconds read_timeout_;
  std::int64_t delivered_ = 0;
  std::vector<std::uint8_t> room_;  // what is lent when the source does not lend its own
  std::shared_ptr<const Spool> spool_;
};

// The Server of a page: ScriptTimeout sets the deadline that the page's BodyRequest enforces,
// counted from the page's start (not from when the page asks for it).
class DeadlineServer : public HostServer {
 public:
  explicit DeadlineServer(std::shared_ptr<PageState> state) : state_(std::move(state)) {}
  void SetScriptTimeout(std::int32_t seconds) override;

 private:
  std::shared_ptr<PageState> state_;
};

}  // namespace corvane::host
