// Other multipart parsers fed the same in-memory bodies as Corvane, so that the benchmark
// measures the ratios instead of quoting them: GNU cgicc (parses the whole body and keeps every
// element and file) and libmicrohttpd's post processor (streams the parts to a callback and
// keeps nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::bench {

struct PeerCount {
  int fields = 0;
  int files = 0;
  std::uint64_t file_bytes = 0;  // the files' sizes added up
  bool complete = true;          // false: the parser gave up on the body
};

// GNU cgicc: a Cgicc over a CgiInput that serves the body and the CGI variables of a POST.
PeerCount CgiccRead(const std::vector<std::uint8_t>& body, const std::string& boundary);

// libmicrohttpd's post processor needs a connection to read the Content-Type from, so one
// request to a loopback daemon is kept open (suspended) while the bodies are processed.
class MhdPostProcessor {
 public:
  explicit MhdPostProcessor(const std::string& boundary);
  ~MhdPostProcessor();
  // False when the daemon or its connection could not be set up (the cases are then skipped).
  bool ready() const noexcept;
  PeerCount Read(const std::vector<std::uint8_t>& body);

  static constexpr std::size_t kBufferSize = 64 * 1024;  // all the memory it holds

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::bench
