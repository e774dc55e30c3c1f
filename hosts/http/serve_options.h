// The command line of corvane-serve.
#pragma once

#include <cstdint>
#include <string>

#include "report/charset.h"
#include "upload_page.h"

namespace corvane::serve {

struct ServeOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;                      // 0: any free port (the one taken is printed)
  unsigned threads = 0;                           // page threads; 0: one per core
  unsigned io_threads = 0;                        // threads doing the socket work; 0: one per core
  std::int64_t max_body = std::int64_t{1} << 30;  // larger bodies are answered 413 unread
  // Deadlines, in seconds.
  int header_timeout = 10;       // the whole header block of a request
  int read_timeout = 30;         // between two reads of a body (and two writes of an answer)
  int keep_alive_timeout = 30;   // idle between two requests on one connection
  std::int64_t min_rate = 1024;  // bytes/s a body must average once `min_rate_grace` is over
  int min_rate_grace = 10;
  std::int32_t script_timeout = -1;  // Tamrel.Timeout for every page, from its start; -1: none
  int shutdown_timeout = 10;         // how long a stop waits for running requests
  // Caps.
  std::int64_t max_connections = 10000;               // lowered to what the file limit allows
  std::int64_t max_queue = 0;                         // pages waiting for a thread; 0: 4 x threads
  std::int64_t spool_memory = std::int64_t{1} << 20;  // one body in memory, then in a file
  std::int64_t max_memory = std::int64_t{256} << 20;  // all bodies in memory together
  std::string spool_dir;                              // empty: $TMPDIR, else /tmp
  std::int32_t read_block_size = 0;  // Tamrel.ReadBlockSize; 0: the component's default
  std::string save_dir;              // also store uploaded files here
  bool log_json = false;             // access log lines as JSON objects instead of text
  report::Charset charset = report::Charset::kUtf8;  // the form's texts in the JSON result
  host::HostLimits limits;           // what one form may hold
};

struct ParsedOptions {
  ServeOptions options;
  bool help = false;
  std::string error;  // what was wrong with the command line, when something was
};

ParsedOptions ParseServeOptions(int argc, char** argv);
std::string ServeUsage();

}  // namespace corvane::serve
