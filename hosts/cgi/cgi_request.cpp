#include "cgi_request.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text.h"

namespace corvane::cgi {

host::BodySource::Result DescriptorSource::ReadSome(std::uint8_t* out, std::size_t n,
                                                    host::Clock::time_point until) {
  for (;;) {
    // Recomputed on every pass, so interrupted calls don't extend the wait. Once `until` has
    // passed, the clamp to 0 makes poll check without waiting; a negative timeout would make it
    // wait forever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - host::Clock::now());
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {Outcome::kError, 0, std::strerror(errno)};
    if (ready == 0) return {Outcome::kTimedOut};
    const ssize_t got = ::read(fd_, out, n);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return {Outcome::kError, 0, std::strerror(errno)};
    // The request never asks past the declared size, so an end here is premature.
    if (got == 0) return {Outcome::kClosed};
    return {Outcome::kData, static_cast<std::size_t>(got)};
  }
}

using host::IEquals;
using host::Trim;

double AcceptQuality(std::string_view accept, std::string_view media_type) {
  const std::size_t slash = media_type.find('/');
  const std::string_view type = media_type.substr(0, slash);
  const std::string_view subtype = media_type.substr(slash + 1);
  int best_specificity = 0;
  double quality = -1;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);

    double q = 1;
    const std::size_t semi = range.find(';');
    std::string_view params = semi == std::string_view::npos ? "" : range.substr(semi + 1);
    range = Trim(range.substr(0, semi));
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = Trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const std::string value(param.substr(2));
        char* end = nullptr;
        const double parsed = std::strtod(value.c_str(), &end);
        if (end != value.c_str()) q = std::clamp(parsed, 0.0, 1.0);
      }
    }

    const std::size_t range_slash = range.find('/');
    if (range_slash == std::string_view::npos) continue;
    const std::string_view range_type = range.substr(0, range_slash);
    const std::string_view range_subtype = range.substr(range_slash + 1);
    int specificity = 0;
    if (range_type == "*" && range_subtype == "*") {
      specificity = 1;
    } else if (IEquals(range_type, type) && range_subtype == "*") {
      specificity = 2;
    } else if (IEquals(range_type, type) && IEquals(range_subtype, subtype)) {
      specificity = 3;
    }
    if (specificity > best_specificity) {
      best_specificity = specificity;
      quality = q;
    }
  }
  return quality;
}

bool PrefersJson(std::string_view accept) {
  const double json = AcceptQuality(accept, "application/json");
  return json > 0 && json > AcceptQuality(accept, "text/html");
}

}  // namespace corvane::cgi
