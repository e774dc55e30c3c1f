// A host request whose body is a captured file, read from the file block by block as the
// component asks for it, so a large capture is never held in memory whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"

namespace corvane::inspect {

class FileRequest : public HostRequest {
 public:
  // Takes over an open descriptor of a regular file of `size` bytes (at most the 32-bit range
  // a request can declare); `path` names it in failures.
  FileRequest(int fd, std::int32_t size, std::string path) noexcept
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileRequest() override;

  std::int32_t TotalBytes() override { return size_; }
  // Delivers up to `count` bytes; fewer only at the end of the file. A read error fails with
  // the system's message, as a host fails a read from a broken connection.
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override;

 private:
  int fd_;
  std::int32_t size_;
  std::string path_;
  std::int64_t offset_ = 0;  // bytes delivered so far
};

}  // namespace corvane::inspect
