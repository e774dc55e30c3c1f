/*
 * Takes a request body off the wire, by its length or by chunks, and passes the data to a sink,
 * while limits are enforced on the way. Check refuses a declared length that is too large before
 * anything is read; Feed then runs for each piece of input until it reports done or refused.
 * BodyDeadline works out separately how long the next read may wait.
 */
#include "body_decoder.h"

#include <algorithm>

#include "text.h"

namespace corvane::serve {

// Chunked framing overrides a length, and with neither the body counts as zero bytes long.
BodyDecoder::BodyDecoder(std::optional<std::uint64_t> length, bool chunked, Limits limits)
    : limits_(limits), chunked_(chunked), length_(chunked ? 0 : length.value_or(0)) {
  if (chunked_) {
    ChunkedBody::Limits chunk_limits;
    chunk_limits.max_chunk_line = limits_.max_chunk_line;
    chunk_limits.max_trailer = limits_.max_trailer;
    chunk_limits.max_wire = limits_.max_body;
    chunks_.emplace(chunk_limits);
  }
}

Refusal BodyDecoder::TooLarge() const {
  return Refusal::Of(RefusalKind::kBodyTooLarge, limits_.too_large);
}

// A chunked body has no size to check yet; its limit applies to the wire bytes while Feed runs.
std::optional<Refusal> BodyDecoder::Check() const {
  if (!chunked_ && length_ > limits_.max_body) return TooLarge();
  return std::nullopt;
}

// Bytes already pending mean the client did not wait, and HTTP/1.0 has no interim answers.
bool BodyDecoder::WantsContinue(const RequestHead& head, bool bytes_pending) const {
  return head.version() >= 11 && !empty() && !bytes_pending &&
         host::IEquals(Std(head[http::field::expect]), "100-continue");
}

BodyDecoder::Status BodyDecoder::Feed(std::string_view in, Sink& sink, std::size_t& taken) {
  taken = 0;
  if (failed_) return Status::kRefused;
  if (!chunked_) {
    // Stops at the body's end: with length 10, 7 received and 5 offered, it takes 3 and leaves 2
    // to the caller.
    taken = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), length_ - received_));
    sink.Data(in.data(), taken);
    received_ += taken;
    return received_ < length_ ? Status::kMore : Status::kDone;
  }
  const ChunkedBody::Status status = chunks_->Feed(in, sink, taken);
  received_ = chunks_->wire_bytes();
  switch (status) {
    case ChunkedBody::Status::kMore:
      return Status::kMore;
    case ChunkedBody::Status::kDone:
      return Status::kDone;
    case ChunkedBody::Status::kTooLarge:
      refusal_ = TooLarge();
      break;
    case ChunkedBody::Status::kChunkLineTooLong:
      refusal_ = Refusal::Of(RefusalKind::kChunkLineTooLong,
                             "A chunk line of the request body is longer than " +
                                 std::to_string(limits_.max_chunk_line) + " bytes.");
      break;
    case ChunkedBody::Status::kTrailerTooLarge:
      refusal_ = Refusal::Of(RefusalKind::kTrailerTooLarge,
                             "The request header and trailer fields are larger than " +
                                 std::to_string(kHeaderLimit) + " bytes.");
      break;
    case ChunkedBody::Status::kMalformed:
      refusal_ = Refusal::Of(RefusalKind::kMalformedBody, "The chunked request body is malformed.");
      break;
  }
  // A refusal is final: later calls take nothing and return kRefused again.
  failed_ = true;
  return Status::kRefused;
}

BodyWait BodyDeadline(Clock::time_point now, Clock::time_point started, std::uint64_t received,
                      Clock::duration read, std::int64_t min_rate, Clock::duration grace) {
  const Clock::time_point read_limit = now + read;
  if (min_rate <= 0) return {read_limit, false};
  // The body may take as long as its bytes at the minimum rate, and the grace period at least.
  const double seconds =
      std::min(static_cast<double>(received) / static_cast<double>(min_rate), 1e9);
  // At 1000 bytes/s, 50000 received bytes allow 50 s from the start; with a grace of 60 s it would
  // be 60. The cap of 1e9 seconds keeps the conversion from overflowing.
  const Clock::duration allowed = std::max<Clock::duration>(
      grace, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  const Clock::time_point rate_limit = started + allowed;
  // The earlier limit wins, and the flag tells whether it was the rate.
  if (rate_limit < read_limit) return {rate_limit, true};
  return {read_limit, false};
}

}  // namespace corvane::serve
