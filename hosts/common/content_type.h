// What an upload page asks of a request before its body is read: a multipart/form-data
// Content-Type (else 415), and a body whose first line is the boundary that type names (else
// 400). Each check gives the words of its refusal, or nothing when the request passes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "body_request.h"

namespace corvane::host {

// Why a Content-Type is not that of an upload (415), or nullopt when it is
// multipart/form-data (any case, any parameters).
std::optional<std::string> NotAnUpload(std::string_view content_type);

// The boundary parameter of a Content-Type (unquoted), or nullopt when there is none.
std::optional<std::string> BoundaryOf(std::string_view content_type);

// Why the body does not begin with the boundary the Content-Type names (400), or nullopt. Only
// a first line that is a boundary line ("--" and more) is compared: anything else is the
// component's to refuse in its own words. `head` is the start of the body (at least the first
// line, when the body has one).
std::optional<std::string> BoundaryMismatch(std::string_view content_type, std::string_view head);

// How much of the body BoundaryMismatch needs: the longest boundary line (RFC 2046: 70
// characters), with its "--" and line end.
inline constexpr std::size_t kBoundaryHeadBytes = 2 + 70 + 2;

// A body source whose first bytes were read ahead to look at them, then handed out again
// before the rest, so that the page reads the body whole.
class HeadFirstSource : public BodySource {
 public:
  // Reads up to `head_bytes` of `source` (fewer when the body ends, the first line ends, or
  // `until` passes); an outcome other than data is kept and given after the head.
  HeadFirstSource(BodySource& source, std::size_t head_bytes, Clock::time_point until);
  std::string_view head() const noexcept { return head_; }
  Result ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point until) override;

 private:
  BodySource& source_;
  std::string head_;
  std::size_t given_ = 0;          // of head_
  std::optional<Result> stopped_;  // what ended the read ahead, other than enough data
};
}  // namespace corvane::host
