// The command line of corvane-serve.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::serve {

struct ServeOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;                      // 0: any free port (the one taken is printed)
  unsigned threads = 0;                           // page threads; 0: one per core
  std::int64_t max_body = std::int64_t{1} << 30;  // larger bodies are answered 413 unread
  int read_timeout = 30;                          // seconds a client may send nothing mid-request
  std::int32_t script_timeout = -1;               // Tamrel.Timeout for every page; -1: no limit
  std::int32_t read_block_size = 0;  // Tamrel.ReadBlockSize; 0: the component's default
  std::string save_dir;              // also store uploaded files here
};

struct ParsedOptions {
  ServeOptions options;
  bool help = false;
  std::string error;  // what was wrong with the command line, when something was
};

ParsedOptions ParseServeOptions(int argc, char** argv);
std::string ServeUsage();

}  // namespace corvane::serve
