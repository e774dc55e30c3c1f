// corvane-serve's HTTP/1.1 server: I/O threads receive every request whole (header block, then
// the body into its spool) and send every answer; only the upload page runs on a worker, and
// it reads the spool, never the network. The connection and its stages are in connection.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "deadlines.h"
#include "serve_options.h"

namespace corvane::serve {

class HttpServer {
 public:
  // With the deadlines of `options`, or others (tests give milliseconds).
  explicit HttpServer(ServeOptions options);
  HttpServer(ServeOptions options, Deadlines deadlines);
  ~HttpServer();

  // Binds and listens; returns the address to print ("http://127.0.0.1:PORT/"). Throws
  // std::system_error when the address cannot be used.
  std::string Listen();

  // How a run ended.
  enum class End {
    kStopped,    // every request finished or was ended
    kPagesLeft,  // pages still ran at the end of the shutdown time: their threads still use
                 // the server, so the process must end without destroying it
    kForced,     // a second signal: stop at once, likewise without destroying the server
  };
  // Serves until SIGINT or SIGTERM (or Stop), then lets the running requests finish within
  // the shutdown time, ends the rest, and returns.
  End Run();
  // What the first signal does, from any thread.
  void Stop();
  // How many requests the stop cut off (ended before they were answered whole), once Run
  // returned.
  std::uint64_t CutOff() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::serve
