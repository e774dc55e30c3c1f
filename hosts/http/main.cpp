// corvane-serve: the embedded upload host. Prints the address it listens on, then serves
// the upload page until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "corvane/settings.hpp"
#include "http_server.h"
#include "serve_options.h"

int main(int argc, char** argv) {
  using namespace corvane::serve;
  std::signal(SIGPIPE, SIG_IGN);
  const ParsedOptions parsed = ParseServeOptions(argc, argv);
  if (parsed.help) {
    std::cout << ServeUsage();
    return 0;
  }
  if (!parsed.error.empty()) {
    std::cerr << "corvane-serve: " << parsed.error << "\n\n" << ServeUsage();
    return 2;
  }
  const ServeOptions& options = parsed.options;
  // The component's own spool (a file's content past its threshold) goes where the request
  // bodies go, not wherever $TMPDIR points.
  corvane::SpoolSettings spill = corvane::SpoolSettingsFromEnvironment();
  spill.directory = options.spool_dir;
  corvane::SetProcessSpoolSettings(spill);
  try {
    // Held past the run: when it ends with pages still running (or a second signal), their
    // threads still use it, so the process ends here without destroying it.
    auto server = std::make_unique<HttpServer>(options);
    const std::string url = server->Listen();
    std::cout << "corvane-serve: listening on " << url << std::endl;
    switch (server->Run()) {
      case HttpServer::End::kStopped:
        break;
      case HttpServer::End::kPagesLeft:
        std::fflush(stderr);
        std::_Exit(0);
      case HttpServer::End::kForced:
        std::fflush(stderr);
        std::_Exit(1);
    }
  } catch (const std::exception& e) {
    std::cerr << "corvane-serve: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "corvane-serve: stopped\n";
  return 0;
}
