// What a CGI page needs of its web server: the body on standard input (as much as
// CONTENT_LENGTH says), read with a time limit, and the client's preference for JSON.
#pragma once

#include <string_view>

#include "body_request.h"

namespace corvane::cgi {

// Reads a file descriptor (standard input), waiting for each piece at most until `until`.
class DescriptorSource : public host::BodySource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  Result ReadSome(std::uint8_t* out, std::size_t n, host::Clock::time_point until) override;

 private:
  int fd_;
};

// The quality the Accept header gives a media type (its most specific matching range), or -1
// when no range matches.
double AcceptQuality(std::string_view accept, std::string_view media_type);

// Whether the client ranks application/json above text/html.
bool PrefersJson(std::string_view accept);

}  // namespace corvane::cgi
