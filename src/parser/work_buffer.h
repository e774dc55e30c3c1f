// WorkBuffer: the parser's working text, the body as read but not yet cut into parts. Blocks
// are appended to its end (searched for the boundary line as they are copied in), parts are
// cut off its front, and what is left stays where it is: a consumed front is dropped only once
// it outweighs the text, so that cutting never copies what follows. It is always in memory; a
// part that outgrows the spool threshold leaves it for a Stream of its own (MoveFrontTo), and a
// part that is cut off becomes one (SplitFront), sharing the buffer's room where that is sound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "parser/boundary_scan.h"
#include "platform/runtime/arena.h"
#include "platform/runtime/object.h"
#include "platform/runtime/text.h"
#include "stream/byte_text.h"
#include "stream/stream.h"

namespace corvane {

class WorkBuffer {
 public:
  // What the buffer searches for as blocks come in: CR LF and the boundary line.
  void SetDelimiter(Text delimiter);
  const Text& Delimiter() const noexcept { return delimiter_; }
  // The delimiter as bytes; empty when one of its characters does not fit in one.
  const std::string& NarrowDelimiter() const noexcept { return narrow_delimiter_; }

  std::size_t Size() const noexcept { return buf_.size() - start_; }
  bool Empty() const noexcept { return Size() == 0; }

  // Appends what `fill(ByteText&, ByteScan&)` appends to the buffer's end, the fill searching
  // it for the delimiter as it copies it in (see ByteScan). `scan` is in text indexes, from
  // where the caller's search would start; afterwards `scan.hit` is the first delimiter from
  // that start that CR LF or "--" follows (kMarkTails; or that ends too near the end to tell:
  // any other is data), or, where it is npos, the search goes on from `scan.from`. A buffer or
  // delimiter that is not narrow appends with no search (`scan.complete` false). `expected` is
  // how much the fill is likely to append: while that fits in the room past the end, the
  // consumed front is left where it is instead of moving the text down first. Failures of
  // `fill` pass.
  template <class Fill>
  void AppendInPlace(Fill&& fill, std::size_t expected, ByteScan& scan) {
    Compact(expected);
    if (buf_.IsWide() || narrow_delimiter_.empty() || !scan.complete) {
      scan.complete = false;
      ByteScan none{{}, 0, ByteText::npos, false};
      fill(buf_, none);
      return;
    }
    ByteScan in_buffer{narrow_delimiter_, start_ + scan.from,
                       scan.hit == ByteText::npos ? ByteText::npos : start_ + scan.hit, true,
                       &kMarkTails, bypass_cache_};
    fill(buf_, in_buffer);
    scan.from = in_buffer.from - start_;
    scan.hit = in_buffer.hit == ByteText::npos ? ByteText::npos : in_buffer.hit - start_;
    scan.complete = in_buffer.complete;
  }
  // Whether what the fills copy in is mostly content kept in memory that nothing reads again
  // soon, so that large blocks may be stored past the cache (ByteScan::bypass_cache). Not for
  // content that goes on to a spool, which is written out of the buffer right away.
  void SetBypassCache(bool bypass) noexcept { bypass_cache_ = bypass; }
  // Room for `n` characters of text without growing.
  void Reserve(std::size_t n) { buf_.reserve(start_ + n); }

  // The n characters from the 0-based `pos` as bytes, one per character, without a copy: only
  // while the buffer is narrow (otherwise false). The view lasts until the buffer changes.
  bool NarrowAt(std::size_t pos, std::size_t n, std::string_view& out) const noexcept {
    if (buf_.IsWide()) return false;
    out = buf_.narrow().substr(std::min(start_ + pos, buf_.size()), n);
    return true;
  }
  // The n characters from the 0-based `pos` as 16-bit text (into `out`, reusing its room).
  Text TextAt(std::size_t pos, std::size_t n) const { return buf_.ToText(start_ + pos, n); }
  void TextAt(std::size_t pos, std::size_t n, Text& out) const;
  // Whether the text holds `text` at `pos` (false where it is shorter).
  bool ContentEqualsAt(std::size_t pos, TextView text) const noexcept {
    return buf_.EqualsAt(start_ + pos, text);
  }
  // The first `needle` that begins at or after `from` and ends by `to`, or ByteText::npos.
  std::size_t FindIn(TextView needle, std::size_t from, std::size_t to) const;

  // Drops the first n characters.
  void DropFront(std::size_t n) noexcept;
  // Appends the first n characters to the content of `to` and drops them here: how a part that
  // outgrows the spool threshold leaves block by block (into its spool, or, for a range of the
  // body's spool, writing nothing). Failures of `to`'s spool pass unchanged (error 7).
  void MoveFrontTo(Stream& to, std::size_t n);
  // Hands the first `n` characters out as a Stream of their own (position 1, default
  // delimiter) and drops `skip` characters more. The part shares the buffer's room (no copy,
  // and the buffer goes on filling it) while the rooms the run's parts hold stay within twice
  // what they hold (and a little); otherwise it is copied. A small front goes into `arena` when
  // one is given.
  Ref<Stream> SplitFront(std::size_t n, std::size_t skip, Arena* arena);

 private:
  // Drops the consumed front once it outweighs the text, unless `room` more characters still
  // fit past the end without growing the buffer.
  void Compact(std::size_t room);

  // Whether a part of `n` characters may share the buffer's room, counting the room in.
  bool ShareFits(std::size_t n) noexcept;

  ByteText buf_;  // the text is buf_[start_ ..]; the front before it is consumed
  std::size_t start_ = 0;
  // The parts handed out sharing rooms: their characters, and how far the rooms they hold had
  // been written when they were shared, in all (the last room counted is `counted_room_`, as
  // far as `counted_used_`).
  std::size_t shared_bytes_ = 0;
  std::size_t held_room_ = 0;
  const void* counted_room_ = nullptr;
  std::size_t counted_used_ = 0;
  Text delimiter_ = u"\r\n";
  std::string narrow_delimiter_ = "\r\n";
  bool bypass_cache_ = false;
};

}  // namespace corvane
