/*
 * Serves a body held in memory piece by piece: both reads get their range from Take, which moves
 * the shared offset.
 */
#include "platform/host/memory_request.h"

#include <algorithm>
#include <limits>

namespace corvane {

std::int32_t MemoryRequest::TotalBytes() {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(body_.size(), std::numeric_limits<std::int32_t>::max()));
}

std::size_t MemoryRequest::Take(std::int32_t& count) {
  asked_.push_back(count);
  std::size_t want = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (max_chunk_ > 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(max_chunk_));
  // A count of 8, a chunk limit of 4 and 3 bytes left give 3; offset_ never passes the size, so
  // the subtraction cannot wrap.
  want = std::min(want, body_.size() - offset_);
  offset_ += want;
  count = static_cast<std::int32_t>(want);
  return offset_ - want;
}

ByteArray MemoryRequest::BinaryRead(std::int32_t& count) {
  // Take must run before the range's end is formed, as it rewrites count.
  const auto from = body_.begin() + static_cast<std::ptrdiff_t>(Take(count));
  return ByteArray(std::vector<std::uint8_t>(from, from + count));
}

bool MemoryRequest::ReadView(std::int32_t& count, const std::uint8_t*& data) {
  data = body_.data() + Take(count);
  return true;
}

}  // namespace corvane
