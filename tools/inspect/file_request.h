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
  // Takes over an open descriptor of a regular file of `size` bytes; `path` names it in
  // failures.
  FileRequest(int fd, std::int64_t size, std::string path) noexcept
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileRequest() override;

  std::int64_t TotalBytes() override { return size_; }
  // Deliver up to `count` bytes; fewer only at the end of the file. A read error fails with
  // the system's message, as a host fails a read from a broken connection. ReadView lends them
  // from a buffer that each read reuses.
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override;
  const std::uint8_t* ReadView(std::int32_t& count) override;
  // The body file itself: a large file's content is that range of the capture, not a copy.
  std::shared_ptr<const Spool> BodySpool() override;

 private:
  int fd_;
  std::int64_t size_;
  std::string path_;
  std::int64_t offset_ = 0;  // bytes delivered so far
  std::vector<std::uint8_t> room_;
  std::shared_ptr<const Spool> spool_;
};

}  // namespace corvane::inspect
