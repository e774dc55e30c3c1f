/*
 * Converts the command line's counts of seconds into the durations the waits use, and durations
 * back into short text for messages.
 */
#include "deadlines.h"

#include <cstdio>

namespace corvane::serve {

Deadlines Deadlines::From(const ServeOptions& o) {
  Deadlines d;
  d.header = std::chrono::seconds(o.header_timeout);
  d.read = std::chrono::seconds(o.read_timeout);
  d.keep_alive = std::chrono::seconds(o.keep_alive_timeout);
  d.min_rate_grace = std::chrono::seconds(o.min_rate_grace);
  d.drain = std::chrono::seconds(o.drain_timeout);
  d.shutdown = std::chrono::seconds(o.shutdown_timeout);
  return d;
}

std::string Spoken(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char text[32];
  // Rounds to one decimal: 1999 ms reads "2.0 s", while exactly 2000 ms left by the branch above
  // as "2 s".
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
  return text;
}

}  // namespace corvane::serve
