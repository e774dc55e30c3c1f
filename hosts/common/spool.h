// A request body kept whole before its page runs (a chunked body declares no size, and the
// page must be told one): in memory while small, then in an unlinked temporary file that
// disappears with the process, whatever happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "body_request.h"

namespace corvane::host {

class Spool {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 20;

  explicit Spool(std::size_t memory_limit = kDefaultMemoryLimit);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Throws std::system_error when the temporary file cannot be made or written.
  void Append(const std::uint8_t* data, std::size_t n);
  // Copies up to n bytes from `offset`; fewer only at the end. Throws std::system_error.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;

  std::uint64_t size() const noexcept { return size_; }
  bool in_file() const noexcept { return fd_ >= 0; }

 private:
  void MoveToFile();

  std::size_t memory_limit_;
  std::vector<std::uint8_t> memory_;
  int fd_ = -1;  // the unlinked temporary file, once the body outgrew memory
  std::uint64_t size_ = 0;
};

// Reads a spool from its start, as a body source that never waits.
class SpoolSource : public BodySource {
 public:
  explicit SpoolSource(const Spool& spool) : spool_(spool) {}
  Result ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point until) override;

 private:
  const Spool& spool_;
  std::uint64_t offset_ = 0;
};

}  // namespace corvane::host
