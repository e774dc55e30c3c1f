// ByteText: byte text held compactly. While every character fits in 8 bits (always, for text
// widened from a single-byte code page) it is stored one byte per character; the first wider
// character turns it into 16-bit storage for good. Callers see 16-bit characters either way.
//
// Bodies are byte text, and most of them are file data: holding them narrow halves the memory
// an upload takes and lets the bytes of a file pass from the request to Binary without being
// widened and narrowed again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/text.h"
#include "stream/shared_bytes.h"

namespace corvane {

// Bytes as 16-bit text, one character per byte, into `out` (its room is reused).
void WidenBytes(std::string_view bytes, Text& out);
// The same into room for bytes.size() characters.
void WidenBytes(std::string_view bytes, char16_t* out) noexcept;
// Whether every character of `text` fits in one byte.
bool FitsNarrow(TextView text) noexcept;
// `text` one byte per character into `out` (its room is reused), where every character fits in
// one; otherwise false, and `out` empty.
bool NarrowText(TextView text, std::string& out);

struct ByteScan;

class ByteText {
 public:
  static constexpr std::size_t npos = std::size_t(-1);

  ByteText() = default;
  explicit ByteText(TextView text) { Append(text); }

  std::size_t size() const noexcept { return wide_ ? w_.size() : n_.size(); }
  bool empty() const noexcept { return size() == 0; }
  bool IsWide() const noexcept { return wide_; }
  char16_t at(std::size_t i) const noexcept {
    return wide_ ? w_[i] : static_cast<unsigned char>(n_.data()[i]);
  }
  std::size_t capacity() const noexcept { return wide_ ? w_.capacity() : n_.capacity(); }
  // Reserves room for n characters; a large reserve is advised as one large buffer.
  void reserve(std::size_t n);
  void clear() noexcept {
    n_.clear();
    w_.clear();
    wide_ = false;
  }
  // Drops everything from `n` on.
  void truncate(std::size_t n) {
    if (wide_)
      w_.resize(std::min(n, w_.size()));
    else
      n_.resize(std::min(n, n_.size()));
  }
  // Drops the first n characters: narrow text only begins further on (no copy).
  void erase_front(std::size_t n) {
    if (wide_)
      w_.erase(0, n);
    else
      n_.erase_front(n);
  }
  // The characters [pos, pos + n) as text of their own. Narrow text shares its storage with
  // this one (no copy: see SharedBytes); wide text is copied.
  ByteText Share(std::size_t pos, std::size_t n) const;
  // The narrow storage's room and how far it is written (see SharedBytes): null and 0 when
  // wide or empty.
  const void* StorageId() const noexcept { return wide_ ? nullptr : n_.RoomId(); }
  std::size_t StorageUsed() const noexcept { return wide_ ? 0 : n_.RoomUsed(); }

  void Append(TextView text);
  void Append(const ByteText& other, std::size_t pos = 0, std::size_t n = npos);
  void AppendLatin1(const std::uint8_t* bytes, std::size_t n);
  // The same, looking for a needle while the bytes are copied in (see ByteScan): the search of
  // what is appended costs next to nothing beside the copy.
  void AppendLatin1(const std::uint8_t* bytes, std::size_t n, ByteScan& scan);
  // Room for n more characters of narrow text at the end, returned for the caller to fill with
  // bytes that are Latin-1 characters (it must be narrow).
  char* ExtendNarrow(std::size_t n) {
    const std::size_t at = n_.size();
    n_.resize(at + n);
    return n_.data() + at;
  }
  void Prepend(const ByteText& other);

  // Index of the first occurrence of `needle` at or after `from` that ends by `to`, or npos.
  std::size_t Find(TextView needle, std::size_t from = 0, std::size_t to = npos) const;
  // Whether the characters at `pos` are `text`.
  bool EqualsAt(std::size_t pos, TextView text) const noexcept;

  // The characters [pos, pos + n) as 16-bit text.
  Text ToText(std::size_t pos = 0, std::size_t n = npos) const;
  // Moves the content out as 16-bit text (no copy when it is already wide).
  Text TakeText();

  // The storage, for the narrow fast paths (valid while !IsWide()).
  std::string_view narrow() const noexcept { return std::string_view(n_.data(), n_.size()); }
  TextView wide() const noexcept { return w_; }

  friend bool operator==(const ByteText& a, const ByteText& b) noexcept;

 private:
  void Widen();

  // Upload data lives here, in room from the buffer pool (large buffers are huge pages from
  // their first touch). Room that grows is not cleared first (it is written at once). Copies
  // and shares of the text reference the same room.
  SharedBytes n_;  // one byte per character, while !wide_
  Text w_;    // 16 bits per character, once wide_
  bool wide_ = false;
};

// Index of the first occurrence of `needle` (which must be narrow) in `hay`, or npos.
std::size_t FindBytes(std::string_view hay, std::string_view needle, std::size_t from) noexcept;
// Either of two runs of bytes, one of which must follow a match (FindBytesBefore). Searches
// take them by reference, from a constant: passed by value they would not fit the argument
// registers, and the search's first read of them would wait for the caller's copy.
struct ByteTails {
  std::string_view a;
  std::string_view b;
};
// A search for `needle` (narrow, not empty) that an append does while it copies: `hit` is the
// first occurrence that begins at or after `from` in what the text holds after the append, as
// ByteText::Find would give it, or npos. With `tails`, only an occurrence that one of them
// follows counts (one that ends too near the end of the text to tell counts too), as
// FindBytesBefore finds it. Where nothing is found, `from` moves on to the first start not yet
// looked at, so that the next append goes on from there; once something is found further
// appends only copy. Text that is or turns wide is not searched: `complete` becomes false, and
// the caller searches itself.
struct ByteScan {
  std::string_view needle;
  std::size_t from = 0;  // at most the text's size when the append starts
  std::size_t hit = ByteText::npos;
  bool complete = true;
  const ByteTails* tails = nullptr;
  // The bytes are content that nothing reads again soon (a large file kept in memory): a large
  // append may store them past the cache, which spares memory the reads of a cached store.
  bool bypass_cache = false;
};

// The same for the first `needle` that either tail follows, as far as `hay` goes (one that ends
// too near the end of `hay` to tell is taken too): a search that skips what only looks like a
// delimiter without starting over.
std::size_t FindBytesBefore(std::string_view hay, std::string_view needle, std::size_t from,
                            const ByteTails& tails) noexcept;

}  // namespace corvane
