// corvane-serve's HTTP/1.1 server: one I/O thread does every socket operation; each request
// runs on a worker thread, whose Request waits there for the body bytes that the component asks
// for, so nothing of the body is read before the page wants it.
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
  // Serves until SIGINT or SIGTERM, then answers the requests already running and returns.
  void Run();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::serve
