// The body of a request as its bytes arrive, framed by Content-Length or by the chunked coding:
// the same decoded bytes and the same end whatever the split, --max-body on everything that
// comes on the wire (chunk framing and trailers included), and the decisions taken before the
// first byte (a declared length past the limit, whether to invite the body with 100 Continue).
// Its deadline is a pure function too (BodyDeadline), so that the socket loop only sets it.
//
// A new rule about a body goes into Check (before any byte) or Feed (as bytes come), answering
// with a Refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chunked_body.h"
#include "head_decoder.h"
#include "net.h"
#include "refusal.h"

namespace corvane::serve {

class BodyDecoder {
 public:
  struct Limits {
    std::uint64_t max_body = std::uint64_t{1} << 30;  // the body as sent on the wire
    std::size_t max_chunk_line = 4096;                // a chunk-size line with its extensions
    std::size_t max_trailer = 16384;                  // the trailer fields together
    std::string too_large;  // the words of the refusal of a body past max_body
  };

  enum class Status {
    kMore,     // everything given was taken; the body goes on
    kDone,     // the body ended; what follows belongs to the next request
    kRefused,  // see refusal()
  };

  using Sink = ChunkedBody::Sink;

  // A body of `length` bytes, or a chunked one.
  BodyDecoder(std::optional<std::uint64_t> length, bool chunked, Limits limits);

  // Before any byte: the refusal of a body declared larger than the limit.
  std::optional<Refusal> Check() const;
  // There is no body to read (no length, or length 0, and not chunked).
  bool empty() const noexcept { return !chunked_ && length_ == 0; }
  // Whether a client that asked for it (Expect: 100-continue) is invited to send the body: an
  // HTTP/1.1 request with a body not already on its way.
  bool WantsContinue(const RequestHead& head, bool bytes_pending) const;

  // Decodes from the front of `in`, handing the body's data to `sink`; `taken` is set to the
  // bytes consumed (all of `in` unless the body ended or was refused inside it).
  Status Feed(std::string_view in, Sink& sink, std::size_t& taken);

  std::uint64_t received() const noexcept { return received_; }  // on the wire, so far
  bool chunked() const noexcept { return chunked_; }
  const Refusal& refusal() const noexcept { return refusal_; }

 private:
  Refusal TooLarge() const;

  Limits limits_;
  bool chunked_;
  std::uint64_t length_;  // declared; 0 when chunked
  std::optional<ChunkedBody> chunks_;
  std::uint64_t received_ = 0;
  Refusal refusal_;
  bool failed_ = false;
};

// The deadline of a body's next wait, and why: `read` after now, or sooner the moment the
// body's average rate since `started` would fall below `min_rate` bytes/s (0: no minimum) once
// `grace` is over.
struct BodyWait {
  Clock::time_point until;
  bool rate;  // the minimum rate sets it, not the read time-out
};
BodyWait BodyDeadline(Clock::time_point now, Clock::time_point started, std::uint64_t received,
                      Clock::duration read, std::int64_t min_rate, Clock::duration grace);

}  // namespace corvane::serve
