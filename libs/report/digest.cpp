/*
 * Computes SHA-256 digests and base64 text through OpenSSL's EVP calls. A Sha256 starts its
 * context in the constructor, takes input through Update in any number of pieces, and is closed by
 * one Finish or FinishHex, after which nothing restarts it. A failed digest call surfaces as an
 * exception.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace corvane::report {

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Runs even when the Sha256 constructor throws, since context_ is already built by then;
  // EVP_MD_CTX_free accepts null.
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (!context_->ctx) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("libcrypto has no SHA-256");
}
Sha256::~Sha256() = default;

void Sha256::Update(const std::uint8_t* data, std::size_t n) {
  if (n > 0 && EVP_DigestUpdate(context_->ctx, data, n) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size())
    throw std::runtime_error("SHA-256 final failed");
  return digest;
}

std::string Sha256::FinishHex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (std::uint8_t b : Finish()) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

std::string Sha256Hex(const std::uint8_t* data, std::size_t n) {
  Sha256 hash;
  hash.Update(data, n);
  return hash.FinishHex();
}

std::string Base64(const std::uint8_t* data, std::size_t n) {
  // EVP_EncodeBlock counts in int: encode in pieces of whole 3-byte groups.
  constexpr std::size_t kPiece = 3 * (std::size_t{1} << 24);
  // Four characters per started 3-byte group: 4 bytes give (4 + 2) / 3 * 4 = 8.
  std::string out((n + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t done = 0; done < n; done += kPiece) {
    const std::size_t piece = std::min(kPiece, n - done);
    // EVP_EncodeBlock also writes a NUL it does not count: the next piece overwrites it, and the
    // last lands on the string's own terminator.
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), data + done,
                        static_cast<int>(piece)));
  }
  out.resize(written);
  return out;
}

}  // namespace corvane::report
