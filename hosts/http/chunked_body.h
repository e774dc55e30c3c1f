// The chunked transfer coding of a request body, decoded as the bytes arrive in pieces of any
// size: every chunk in a piece is handled in one pass, and the framing itself is bounded (the
// chunk line, the trailer fields, and the whole body as sent on the wire).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::serve {

class ChunkedBody {
 public:
  struct Limits {
    std::size_t max_chunk_line = 4096;           // a chunk-size line with its extensions
    std::size_t max_trailer = 16384;             // every trailer field line together
    std::uint64_t max_wire = ~std::uint64_t{0};  // the whole coded body as it was sent
  };

  enum class Status {
    kMore,              // everything given was taken; the body goes on
    kDone,              // the body ended; what follows belongs to the next request
    kMalformed,         // not the chunked coding (bad size, missing CR LF, bad trailer field)
    kChunkLineTooLong,  // a chunk line past max_chunk_line
    kTrailerTooLarge,   // the trailer fields past max_trailer
    kTooLarge,          // the coded body past max_wire
  };

  // Receives the body's data as it is decoded.
  class Sink {
   public:
    virtual void Data(const char* data, std::size_t n) = 0;

   protected:
    ~Sink() = default;
  };

  explicit ChunkedBody(Limits limits) : limits_(limits) {}

  // Decodes from the front of `in`; `taken` is set to the bytes consumed (all of `in` unless
  // the body ended or failed inside it).
  Status Feed(std::string_view in, Sink& sink, std::size_t& taken);

  std::uint64_t wire_bytes() const noexcept { return wire_; }

 private:
  enum class State {
    kSize,       // hex digits of a chunk size
    kExtension,  // after the size, up to the CR of the chunk line: whitespace, then ';'
    kLineLf,     // the LF ending a chunk line
    kData,       // chunk data
    kDataCr,     // the CR LF after chunk data
    kDataLf,
    kTrailer,    // inside a trailer field line (or at the start of one)
    kTrailerLf,  // the LF ending a trailer line
    kDone,
    kFailed,
  };

  Status Fail(Status status) noexcept {
    state_ = State::kFailed;
    failure_ = status;
    return status;
  }

  Limits limits_;
  State state_ = State::kSize;
  Status failure_ = Status::kMalformed;
  std::uint64_t wire_ = 0;        // coded bytes taken so far
  std::uint64_t chunk_left_ = 0;  // data bytes still to come in the current chunk
  std::size_t line_ = 0;          // bytes of the current chunk or trailer line so far
  std::size_t trailer_ = 0;       // trailer bytes so far
  int digits_ = 0;                // hex digits of the current size
  int significant_ = 0;           // of them, those from the first one that is not 0 on
  bool extension_ = false;        // the chunk line's extensions began (a ';' came)
  bool last_chunk_ = false;       // the current chunk line is the zero-size one
  bool colon_seen_ = false;       // the current trailer line has had its ':'
};

}  // namespace corvane::serve
