// SHA-256 of a byte buffer, as lowercase hex: lets a report name a file's exact bytes without
// carrying them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::report {

// Incremental SHA-256 (FIPS 180-4), so large contents can be hashed in pieces.
class Sha256 {
 public:
  Sha256() noexcept;
  void Update(const std::uint8_t* data, std::size_t n) noexcept;
  std::array<std::uint8_t, 32> Finish() noexcept;

 private:
  void Compress(const std::uint8_t* block) noexcept;

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t block_used_ = 0;  // bytes waiting in block_
  std::uint64_t total_ = 0;     // bytes hashed so far
};

std::string Sha256Hex(const std::uint8_t* data, std::size_t n);

}  // namespace corvane::report
