// Helpers shared by the component's tests: bodies built from parts, a run of a body through a
// Tamrel inside a host context, and a summary of what a run filed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/tamrel.h"
#include "platform/host/memory_request.h"

namespace corvane::test {

// Byte text from bytes held in a std::string (one character per byte).
Text Bytes(std::string_view bytes);
// Bytes from byte text (each character's low byte).
std::string Narrow(TextView text);

struct Filed {
  std::vector<std::pair<std::string, std::string>> fields;  // name, value
  struct FileEntry {
    std::string name, filename, mimetype, content;
    bool operator==(const FileEntry&) const = default;
  };
  std::vector<FileEntry> files;
  bool operator==(const Filed&) const = default;
};

// What the form's collections hold, in position order.
Filed Collect(const Form& form);

struct RunResult {
  std::int32_t status = 0;
  std::int32_t size = 0;
  Filed filed;
  std::optional<Failure> failure;
  std::vector<std::int32_t> asked;  // the counts the host was asked for
  std::int32_t script_timeout = -1;
};

struct RunOptions {
  std::optional<std::int32_t> block_size;
  std::optional<std::int32_t> timeout;
  std::int32_t debug_mode = 0;
  std::int32_t max_chunk = 0;  // host delivers at most this many bytes per read (0: all)
  bool replay = false;         // no host context: the body is replayed from DebugInput
};

// Runs the body through a new Tamrel behind a MemoryRequest, or replays it (debug mode 1).
RunResult RunBody(std::string_view body, const RunOptions& options = {});

// A multipart body: parts joined by the boundary, closed properly.
struct Part {
  std::string headers;  // header lines, each ended by CR LF
  std::string content;
};
std::string Multipart(const std::string& boundary, const std::vector<Part>& parts);
Part FieldPart(const std::string& name, const std::string& value);
Part FilePart(const std::string& name, const std::string& filename, const std::string& type,
              const std::string& content);

}  // namespace corvane::test
