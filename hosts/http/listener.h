// The accept stage: takes connections while the server runs, and refuses (503, Retry-After)
// those beyond the connection cap without disturbing the others.
#pragma once

#include <string>

#include "server_context.h"

namespace corvane::serve {

class Listener {
 public:
  explicit Listener(ServerContext& server);

  // Binds and listens; returns the address to print ("http://127.0.0.1:PORT/"). Throws
  // std::system_error when the address cannot be used.
  std::string Listen();
  void Start();
  // Stops accepting (any thread).
  void Stop();

 private:
  void Accept();
  void OnAccept(error_code ec, tcp::socket socket);

  ServerContext& server_;
  net::strand<net::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  Clock::time_point last_complaint_{};
};

}  // namespace corvane::serve
