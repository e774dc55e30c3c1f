// A request whose body is in memory, for tools, tests and benchmarks. It can deliver short
// reads (at most `max_chunk` bytes per BinaryRead) to stand for a slow network.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/object_context.h"

namespace corvane {

class MemoryRequest : public Request {
 public:
  explicit MemoryRequest(std::vector<std::uint8_t> body, std::int32_t max_chunk = 0)
      : body_(std::move(body)), max_chunk_(max_chunk) {}
  static Ref<MemoryRequest> FromText(std::string_view body, std::int32_t max_chunk = 0) {
    return MakeRef<MemoryRequest>(std::vector<std::uint8_t>(body.begin(), body.end()), max_chunk);
  }

  std::int32_t TotalBytes() override;
  ByteArray BinaryRead(std::int32_t& count) override;
  bool ReadView(std::int32_t& count, const std::uint8_t*& data) override;

  // Every count asked for, in order (what tests check against).
  const std::vector<std::int32_t>& Asked() const noexcept { return asked_; }
  std::size_t Offset() const noexcept { return offset_; }

 private:
  // Counts the read as asked for and moves past the bytes it delivers; returns where they
  // begin (`count` holds how many).
  std::size_t Take(std::int32_t& count);

  std::vector<std::uint8_t> body_;
  std::int32_t max_chunk_;
  std::size_t offset_ = 0;
  std::vector<std::int32_t> asked_;
};

// A server that only remembers the script time-out it was given (-1 when none).
class RecordingServer : public Server {
 public:
  void SetScriptTimeout(std::int32_t seconds) override { timeout_ = seconds; }
  std::int32_t ScriptTimeout() const noexcept { return timeout_; }

 private:
  std::int32_t timeout_ = -1;
};

}  // namespace corvane
