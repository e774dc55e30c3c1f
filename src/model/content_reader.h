// ContentReader: a host's sequential view of a Content's bytes (the bytes Binary would give),
// read piece by piece without building the whole array: a file kept in the spool is hashed,
// saved or sent with a small buffer, whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/file.h"

namespace corvane {

class ContentReader {
 public:
  // Reads the data the content holds now; a later assignment of content does not change it.
  explicit ContentReader(const Content& content) : stream_(content.TextStream()) {}

  std::uint64_t Size() const noexcept { return static_cast<std::uint64_t>(stream_->Length()); }
  // Copies up to n of the next bytes into `out`; returns how many, 0 at the end. A character
  // that does not narrow to one byte fails as Binary does (9999, "Stream::Binary/Get").
  std::size_t Read(std::uint8_t* out, std::size_t n);
  // The next piece, at most `max` bytes, in a buffer of the reader's own (valid until the next
  // call); empty at the end.
  std::span<const std::uint8_t> Next(std::size_t max = kChunk);

  static constexpr std::size_t kChunk = std::size_t{256} << 10;

 private:
  Ref<Stream> stream_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// Calls visit(std::span<const std::uint8_t>) with the content's bytes, piece by piece in order.
template <class Visit>
void ForEachChunk(const Content& content, Visit&& visit) {
  ContentReader reader(content);
  for (std::span<const std::uint8_t> piece = reader.Next(); !piece.empty(); piece = reader.Next())
    visit(piece);
}

}  // namespace corvane
