// SHA-256 and base64 of byte buffers, through OpenSSL's libcrypto: a report names a file's exact
// bytes by their hash, and carries them, when asked, as base64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane::report {

// Incremental SHA-256, so large contents can be hashed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const std::uint8_t* data, std::size_t n);
  std::array<std::uint8_t, 32> Finish();
  // Finish, as lowercase hex.
  std::string FinishHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The hash as lowercase hex.
std::string Sha256Hex(const std::uint8_t* data, std::size_t n);

// Standard base64 with padding, on one line.
std::string Base64(const std::uint8_t* data, std::size_t n);

}  // namespace corvane::report
