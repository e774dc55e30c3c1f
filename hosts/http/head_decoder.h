// The header block of a request, decoded as its bytes arrive in pieces of any size: each byte
// is looked at once, in order, so the outcome never depends on how the reads were split. The
// block is read strictly as RFC 9112 asks (CR LF line ends, no obsolete line folding, one
// Host, one framing), since a lenient reading is what lets a request hide inside another; the
// first fault in the bytes decides the refusal.
//
// A new rule about the header block goes into Feed (syntax, as the byte comes), CheckField
// (one field, once its line is whole) or Finish (the block as a whole); each answers with a
// Refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net.h"
#include "refusal.h"

namespace corvane::serve {

// The largest header block, and the largest header block and trailer fields together.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;

class HeadDecoder {
 public:
  struct Limits {
    std::size_t max_header = kHeaderLimit;  // the block from its request line to its empty line
  };

  enum class Status {
    kMore,     // everything given was taken; the block goes on
    kDone,     // the block ended; what follows is the body or the next request
    kRefused,  // see refusal()
  };

  HeadDecoder() : HeadDecoder(Limits{}) {}
  explicit HeadDecoder(Limits limits) : limits_(limits) {}

  // Decodes from the front of `in`; `taken` is set to the bytes consumed (all of `in` unless
  // the block ended or was refused inside it).
  Status Feed(std::string_view in, std::size_t& taken);

  // Once kDone: the request line and fields, and how its body is framed.
  RequestHead& head() noexcept { return head_; }
  const RequestHead& head() const noexcept { return head_; }
  std::size_t size() const noexcept { return size_; }  // bytes of the block
  std::optional<std::uint64_t> content_length() const noexcept { return length_; }
  bool chunked() const noexcept { return chunked_; }
  // Whether the client lets the connection go on after this request, from every Connection
  // field: HTTP/1.1 unless one says "close", HTTP/1.0 when one says "keep-alive" (and none
  // "close").
  bool keep_alive() const noexcept {
    return !close_ && (head_.version() >= 11 || keep_alive_token_);
  }

  // Once kRefused.
  const Refusal& refusal() const noexcept { return refusal_; }

  // Something besides the empty lines a request may start with has come.
  bool started() const noexcept { return state_ != State::kLeading && state_ != State::kLeadingLf; }

 private:
  enum class State {
    kLeading,    // before the request line: empty lines are skipped (RFC 9112 2.2)
    kLeadingLf,  // the LF of such an empty line
    kMethod,
    kTarget,
    kVersion,     // "HTTP/1.1", up to the CR
    kRequestLf,   // the LF ending the request line
    kFieldStart,  // at the start of a field line, or of the empty line ending the block
    kName,
    kValueStart,  // the whitespace before a field value
    kValue,
    kValueLf,  // the LF ending a field line
    kEndLf,    // the LF of the empty line
    kDone,
    kFailed,
  };

  Status Fail(RefusalKind kind, std::string_view detail, std::string message);
  // "The request is not valid HTTP/1.1 (bad method)."; the detail "bad_method".
  Status BadRequest(std::string_view what);
  // Checks a field once its line is whole, and adds it; false when refused.
  bool CheckField();
  // Checks the block as a whole once it ended; false when refused.
  bool Finish();

  Limits limits_;
  State state_ = State::kLeading;
  RequestHead head_;
  Refusal refusal_;
  std::size_t size_ = 0;  // bytes of the block taken so far
  std::string token_;     // the method, the target, the version or a field name so far
  std::string value_;     // the field value so far
  std::optional<std::uint64_t> length_;
  bool chunked_ = false;           // the codings of Transfer-Encoding are one "chunked"
  bool coding_control_ = false;    // a control character in the current Transfer-Encoding value
  bool close_ = false;             // a Connection field says "close"
  bool keep_alive_token_ = false;  // ... or "keep-alive"
};

}  // namespace corvane::serve
