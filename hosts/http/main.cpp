// corvane-serve: the embedded upload host. Prints the address it listens on, then serves
// the upload page until SIGINT or SIGTERM.
#include <sys/stat.h>

#include <csignal>
#include <exception>
#include <iostream>

#include "http_server.h"
#include "serve_options.h"

// Exit status is 0 for help and an orderly stop, 1 when the server throws, 2 for a bad command
// line or --save directory.
int main(int argc, char** argv) {
  using namespace corvane::serve;
  // Writing to a pipe or socket whose other end has gone then fails with an error instead of
  // killing the process.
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
  struct stat dir {};
  if (!options.save_dir.empty() &&
      (::stat(options.save_dir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))) {
    std::cerr << "corvane-serve: --save " << options.save_dir
              << " is not a directory; create it first\n";
    return 2;
  }
  try {
    HttpServer server(options);
    const std::string url = server.Listen();
    // Listen has already bound the socket, so this is the port in use; endl flushes the line
    // before Run blocks.
    std::cout << "corvane-serve: listening on " << url << std::endl;
    server.Run();
  } catch (const std::exception& e) {
    std::cerr << "corvane-serve: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "corvane-serve: stopped\n";
  return 0;
}
