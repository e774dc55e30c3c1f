// What a host gives the component for one page: the request whose body it reads and the server
// whose script time-out the page may set.
//
// Request-source contract, which every HostRequest keeps:
//  - TotalBytes() is the body size the request declares, in bytes.
//  - BinaryRead(count) delivers the next body bytes in order: exactly `count` of them unless the
//    body ends first or the client stops sending, and sets `count` to the number delivered.
//  - ReadView(count) delivers them in the same way, lent: it returns where they are and leaves
//    them there until the next call on the request. A host that holds the body (in memory, in a
//    mapped file, in a buffer it reads the network into) lends them, so that the component
//    copies each byte once; the default reads them with BinaryRead into a buffer of its own, so
//    that a host written for BinaryRead alone works unchanged.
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
#include <memory>
#include <utility>
#include <vector>

#include "corvane/spool.hpp"

namespace corvane {

class HostRequest {
 public:
  virtual ~HostRequest() = default;
  // The declared body size in bytes (bodies past 2 GiB included).
  virtual std::int64_t TotalBytes() = 0;
  // Reads up to `count` bytes (see the contract above); `count` holds the number delivered.
  virtual std::vector<std::uint8_t> BinaryRead(std::int32_t& count) = 0;
  // Lends up to `count` bytes (see the contract above); `count` holds the number delivered, and
  // the result points at them (null or anything when none were delivered) until the next call.
  virtual const std::uint8_t* ReadView(std::int32_t& count) {
    // What the last call lent goes first, so that the host's next array can take its room,
    // which the reader has just been through (in the cache, its pages mapped), instead of
    // fresh room beside it.
    lent_ = std::vector<std::uint8_t>();
    lent_ = BinaryRead(count);
    return lent_.data();
  }
  // The spool the whole body is kept in, when the host has one: the reads deliver its bytes
  // from its start, and it does not change any more. A large file's content is then a range of
  // it (shared: the file keeps it) instead of a copy written again. Null by default.
  virtual std::shared_ptr<const Spool> BodySpool() { return nullptr; }

 private:
  std::vector<std::uint8_t> lent_;  // what the default ReadView lends
};

class HostServer {
 public:
  virtual ~HostServer() = default;
  virtual void SetScriptTimeout(std::int32_t seconds) = 0;
};

// A request whose whole body is in memory (a capture, a test, a body built by the caller). It
// lends its bytes where they are.
class BufferRequest : public HostRequest {
 public:
  explicit BufferRequest(std::vector<std::uint8_t> body) : body_(std::move(body)) {}

  std::int64_t TotalBytes() override { return static_cast<std::int64_t>(body_.size()); }
  std::vector<std::uint8_t> BinaryRead(std::int32_t& count) override {
    const std::uint8_t* data = ReadView(count);
    return std::vector<std::uint8_t>(data, data + count);
  }
  const std::uint8_t* ReadView(std::int32_t& count) override {
    const std::size_t n = std::min(body_.size() - offset_,
                                   static_cast<std::size_t>(std::max<std::int32_t>(count, 0)));
    const std::uint8_t* data = body_.data() + offset_;
    offset_ += n;
    count = static_cast<std::int32_t>(n);
    return data;
  }

 private:
  std::vector<std::uint8_t> body_;
  std::size_t offset_ = 0;
};

}  // namespace corvane
