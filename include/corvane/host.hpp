// What a host gives the component for one page: the request whose body it reads and the server
// whose script time-out the page may set.
//
// Request-source contract, which every HostRequest keeps:
//  - TotalBytes() is the body size the request declares, in bytes.
//  - BinaryRead(count) delivers the next body bytes in order: exactly `count` of them unless the
//    body ends first or the client stops sending, and sets `count` to the number delivered.
//  - It never answers with empty reads for ever. When the client stops sending, the read fails
//    (throws a corvane::Failure with a clear number and description) once the host's own time
//    limit has passed. A read that reaches the declared end of the body delivers what there
//    is, possibly nothing, and later reads deliver nothing.
//  - HostServer::SetScriptTimeout(seconds) limits how long the page may run from now; a host
//    that enforces it fails the reads made after the limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace corvane {

class HostRequest {
 public:
  virtual ~HostRequest() = default;
  virtual std::int32_t TotalBytes() = 0;
  // Reads up to `count` bytes (see the contract above); `count` holds the number delivered.
  virtual std::vector<std::uint8_t> BinaryRead(std::int32_t& count) = 0;
};

class HostServer {
 public:
  virtual ~HostServer() = default;
  virtual void SetScriptTimeout(std::int32_t seconds) = 0;
};

// A request whose whole body is in memory (a capture, a test, a body built by the caller).
class BufferRequest : public HostRequest {
 public:
  explicit BufferRequest(std::vector<std::uint8_t> body) : body_(std::move(body)) {}

  std::int32_t TotalBytes() override {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(body_.size(), std::numeric_limits<std::int32_t>::max()));
  }
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override {
    const std::size_t n = std::min(body_.size() - offset_,
                                   static_cast<std::size_t>(std::max<std::int32_t>(count, 0)));
    std::vector<std::uint8_t> out(body_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                  body_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
    offset_ += n;
    count = static_cast<std::int32_t>(n);
    return out;
  }

 private:
  std::vector<std::uint8_t> body_;
  std::size_t offset_ = 0;
};

}  // namespace corvane
