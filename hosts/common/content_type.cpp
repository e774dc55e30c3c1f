/*
 * Judges the opening of an upload before the page reads it: first the Content-Type, then the
 * body's first line against the boundary that type names. BoundaryMismatch takes the boundary from
 * BoundaryOf and the line from its caller, for whom HeadFirstSource can read it ahead and later
 * hand the same bytes out again. Client text enters a refusal only through Shown.
 */
#include "content_type.h"

#include <algorithm>

#include "text.h"

namespace corvane::host {
namespace {

// What a client sent, fit for a message: printable ASCII, shortened.
std::string Shown(std::string_view s) {
  // The unsigned char matters: bytes from 0x80 up would be negative as a signed char. They become
  // '?', as control characters do.
  std::string out;
  for (unsigned char c : s.substr(0, 100)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return s.size() > 100 ? out + "..." : out;
}

}  // namespace

std::optional<std::string> NotAnUpload(std::string_view content_type) {
  const std::string_view media = Trim(content_type.substr(0, content_type.find(';')));
  if (IEquals(media, "multipart/form-data")) return std::nullopt;
  const std::string sent =
      media.empty() ? std::string("no Content-Type") : "Content-Type " + Shown(media);
  return "This page takes uploads as multipart/form-data (a form with method=\"post\" and "
         "enctype=\"multipart/form-data\"); the request was sent with " +
         sent + ".";
}

std::optional<std::string> BoundaryOf(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = Trim(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && IEquals(Trim(param.substr(0, eq)), "boundary")) {
      std::string_view value = Trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // next counts from the start of rest, which begins one past at: for "a;b;c", at is 1 and next
    // is 1, so the next ';' is at 1 + 1 + 1 = 3.
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return std::nullopt;
}

std::optional<std::string> BoundaryMismatch(std::string_view content_type, std::string_view head) {
  const std::optional<std::string> boundary = BoundaryOf(content_type);
  // A missing or empty boundary leaves nothing to compare, so it is no mismatch here.
  if (!boundary || boundary->empty() || !head.starts_with("--")) return std::nullopt;
  std::string_view line = head.substr(0, head.find("\r\n"));
  // Transport padding (spaces, tabs) may follow the boundary on its line.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  const std::string_view in_body = line.substr(2);
  if (in_body == *boundary) return std::nullopt;
  // A line that was cut short is judged on what there is of it.
  if (line.size() == head.size() && std::string_view(*boundary).starts_with(in_body))
    return std::nullopt;
  return "The request's Content-Type names the boundary \"" + Shown(*boundary) +
         "\", but the body begins with a different one (\"" + Shown(in_body) +
         "\"); the upload was not read.";
}

HeadFirstSource::HeadFirstSource(BodySource& source, std::size_t head_bytes,
                                 Clock::time_point until)
    : source_(source) {
  head_.resize(head_bytes);
  std::size_t got = 0;
  // A line end among the received bytes stops the loop. Without one, find gives npos, which is
  // larger than any got, and reading goes on.
  while (got < head_bytes && head_.find("\r\n") >= got) {
    Result r = source_.ReadSome(reinterpret_cast<std::uint8_t*>(head_.data()) + got,
                                head_bytes - got, until);
    if (r.outcome != Outcome::kData) {
      // Kept, not reported, because the bytes before it must reach the page first.
      stopped_ = std::move(r);
      break;
    }
    got += r.bytes;
  }
  head_.resize(got);
}

BodySource::Result HeadFirstSource::ReadSome(std::uint8_t* out, std::size_t n,
                                             Clock::time_point until) {
  if (given_ < head_.size()) {
    const std::size_t give = std::min(n, head_.size() - given_);
    std::copy_n(head_.data() + given_, give, out);
    given_ += give;
    return {Outcome::kData, give};
  }
  // Once the head is used up, the kept outcome is returned on each call and the source is not
  // asked again.
  if (stopped_) return *stopped_;
  return source_.ReadSome(out, n, until);
}

}  // namespace corvane::host
