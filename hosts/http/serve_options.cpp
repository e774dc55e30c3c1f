/*
 * Builds the help text and reads the arguments through the shared host settings, so that option
 * names, defaults and parsing stay out of this file.
 */
#include "serve_options.h"

namespace corvane::serve {

// The option list is spliced in from the settings table; the prose about signals and exit statuses
// is fixed text that has to be kept in step by hand.
std::string ServeUsage() {
  return "Usage: corvane-serve [options]\n"
         "Serves the Corvane upload page over HTTP/1.1: GET / is the upload form, POST /upload\n"
         "answers an HTML result and POST /api/upload the JSON result.\n"
         "\n"
         "Options take their value as the next argument or after '=' (--max-body=8G); sizes\n"
         "take a binary suffix K, M, G or T.\n"
         "\n" +
         host::OptionsHelp() +
         "\n"
         "Stops on SIGINT or SIGTERM: with --drain-timeout, /healthz answers 503 at once while\n"
         "requests are still taken and served for that long; then new connections are refused,\n"
         "running requests have --shutdown-timeout seconds to finish, then the rest are\n"
         "answered 503 (or closed, when their answer is on its way). A second signal stops at\n"
         "once.\n"
         "\n"
         "Exit status: 0 stopped with every request answered, 3 stopped with requests cut\n"
         "off (the log says how many), 1 a second signal or a failure, 2 the command line.\n";
}

ParsedOptions ParseServeOptions(int argc, const char* const* argv) {
  host::SettingsRead read = host::ReadArguments(argc, argv);
  // A bad command line comes back as text in `error`, so a caller looks at `error` and `help`
  // before it uses the options.
  return {std::move(read.settings), read.help, std::move(read.error)};
}

}  // namespace corvane::serve
