// corvane-serve's HTTP/1.1 server: I/O threads receive every request whole (header block, then
// the body into its spool) and send every answer; only the upload page runs on a worker, and
// it reads the spool, never the network. The stages are in stages.h.
#pragma once

#include <memory>
#include <string>

#include "serve_options.h"

namespace corvane::serve {

class HttpServer {
 public:
  explicit HttpServer(ServeOptions options);
  ~HttpServer();

  // Binds and listens; returns the address to print ("http://127.0.0.1:PORT/"). Throws
  // std::system_error when the address cannot be used.
  std::string Listen();
  // Serves until SIGINT or SIGTERM (or Stop), then lets the running requests finish within
  // the shutdown time, ends the rest, and returns.
  void Run();
  // What the first signal does, from any thread.
  void Stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::serve
