// How long the server waits for each thing, as durations: the command line gives seconds, and
// tests give milliseconds, so that a deadline test takes milliseconds rather than seconds.
#pragma once

#include <chrono>
#include <string>

#include "net.h"
#include "serve_options.h"

namespace corvane::serve {

struct Deadlines {
  Clock::duration header = std::chrono::seconds(10);      // a request's whole header block
  Clock::duration read = std::chrono::seconds(30);        // between two reads of a body, two writes
  Clock::duration keep_alive = std::chrono::seconds(30);  // idle between two requests
  Clock::duration min_rate_grace = std::chrono::seconds(10);  // of a body before --min-rate
  Clock::duration drain = Clock::duration::zero();  // a stop serves on this long, /healthz 503
  Clock::duration shutdown = std::chrono::seconds(10);  // a stop waits this for running requests
  Clock::duration linger = std::chrono::seconds(2);     // a closing connection drops what comes
  Clock::duration abort_grace = std::chrono::milliseconds(800);  // what is left after shutdown
  Clock::duration abort_write = std::chrono::milliseconds(500);  // an answer on its way then

  // The deadlines the command line sets; the rest as above.
  static Deadlines From(const ServeOptions& options);
};

// A duration as a message shows it: "10 s", "1.5 s", "250 ms".
std::string Spoken(Clock::duration d);

}  // namespace corvane::serve
