/*
 * Walks a stream front to back by one shared offset, which Read moves on by the count it got; Next
 * reads through Read into a reused buffer.
 */
#include "model/content_reader.h"

#include <algorithm>

namespace corvane {

std::size_t ContentReader::Read(std::uint8_t* out, std::size_t n) {
  const std::size_t got = stream_->ReadBytes(static_cast<std::size_t>(offset_), out, n);
  offset_ += got;
  return got;
}

std::span<const std::uint8_t> ContentReader::Next(std::size_t max) {
  // The clamp keeps this unsigned subtraction from wrapping.
  const std::uint64_t left = Size() - std::min(offset_, Size());
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max, left)));
  const std::size_t got = Read(buffer_.data(), buffer_.size());
  return {buffer_.data(), got};
}

}  // namespace corvane
