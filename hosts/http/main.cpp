// corvane-serve: the embedded upload host. Prints the address it listens on, then serves
// the upload page until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "accept_types.h"
#include "corvane/settings.hpp"
#include "forwarded.h"
#include "gateway.h"
#include "http_server.h"
#include "serve_options.h"
#include "server_log.h"

// The exit status of a stop that cut requests off (1: a second signal or a failure, 2: the
// command line).
constexpr int kExitCutOff = 3;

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
  if (std::string error; !TrustedProxies::Parse(options.trusted_proxies, error)) {
    std::cerr << "corvane-serve: " << error << "\n";
    return 2;
  }
  if (std::string error; !corvane::host::AcceptTypes::Parse(options.accept_types, error) ||
                         (!options.accept_types.empty() &&
                          !corvane::host::AcceptTypes::MagicWorks(error))) {
    std::cerr << "corvane-serve: --accept-types '" << options.accept_types << "': " << error
              << "\n";
    return 2;
  }
  SetJsonLog(options.log_json);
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
    // On stdout for whoever started the server (and waits for the port); in the log as well
    // when the log is JSON.
    std::cout << "corvane-serve: listening on " << url << std::endl;
    if (JsonLog()) LogEvent("listening", "listening on " + url, {{"url", url}});
    const HttpServer::End end = server->Run();
    if (end == HttpServer::End::kForced) {
      std::fflush(stderr);
      std::_Exit(1);
    }
    // A stop that had to cut requests off says how many, and ends with its own status.
    const std::uint64_t cut_off = server->CutOff();
    if (cut_off > 0)
      LogEvent("stopped",
               "stopped; the shutdown time cut off " + std::to_string(cut_off) +
                   (cut_off == 1 ? " request" : " requests"),
               {{"cut_off", cut_off}});
    const int status = cut_off > 0 ? kExitCutOff : 0;
    if (end == HttpServer::End::kPagesLeft) {
      std::fflush(stderr);
      std::_Exit(status);
    }
    if (cut_off > 0) return status;
  } catch (const corvane::gateway::ConfigError& e) {
    // The gateway's settings name something that is not there (credentials, a secret file).
    std::cerr << "corvane-serve: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    LogEvent("error", e.what());
    return 1;
  }
  LogEvent("stopped", "stopped");
  return 0;
}
