#include "parser/work_buffer.h"

#include <algorithm>

namespace corvane {

namespace {
// The room of a working buffer that SplitFront leaves to the buffer pool rather than to a small
// part that would hold it.
constexpr std::size_t kWorkingRoom = std::size_t{2} << 20;
// Room a split-off part may keep beyond twice its size.
constexpr std::size_t kKeptSlack = std::size_t{64} << 20;
}  // namespace

void WorkBuffer::SetDelimiter(Text delimiter) {
  std::string narrow;
  for (char16_t c : delimiter) {
    if (c > 0xFF) {
      narrow.clear();
      break;
    }
    narrow.push_back(static_cast<char>(c));
  }
  delimiter_ = std::move(delimiter);
  narrow_delimiter_ = std::move(narrow);
}

void WorkBuffer::Compact(std::size_t room) {
  // Drop the consumed prefix once it outweighs the text: each character is moved at most once
  // per halving, so the cost stays linear in what passes through.
  if (start_ > 0 && start_ >= buf_.size() - start_ &&
      (room == ByteText::npos || buf_.capacity() - buf_.size() < room)) {
    buf_.erase_front(start_);
    start_ = 0;
  }
}

void WorkBuffer::TextAt(std::size_t pos, std::size_t n, Text& out) const {
  if (buf_.IsWide()) {
    out = TextAt(pos, n);
    return;
  }
  WidenBytes(buf_.narrow().substr(std::min(start_ + pos, buf_.size()), n), out);
}

std::size_t WorkBuffer::FindIn(TextView needle, std::size_t from, std::size_t to) const {
  to = std::min(to, Size());
  if (from >= to || to - from < needle.size()) return ByteText::npos;
  const std::size_t at = buf_.Find(needle, start_ + from, start_ + to);
  return at == ByteText::npos ? at : at - start_;
}

void WorkBuffer::DropFront(std::size_t n) noexcept {
  start_ += std::min(n, Size());
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
}

void WorkBuffer::MoveFrontTo(Stream& to, std::size_t n) {
  n = std::min(n, Size());
  if (n == 0) return;
  if (buf_.IsWide()) {
    ByteText piece;
    piece.Append(buf_, start_, n);
    to.AppendPart(std::move(piece));
  } else {
    to.AppendPartBytes(buf_.narrow().substr(start_, n));
  }
  DropFront(n);
}

Ref<Stream> WorkBuffer::SplitFront(std::size_t n, std::size_t skip, Arena* arena,
                                   std::size_t rest_room) {
  const std::size_t length = Size();
  n = std::min(n, length);
  skip = std::min(skip, length - n);
  const std::size_t rest = length - n - skip;
  // The larger side keeps the storage, the other is copied. A part that would leave most of
  // the buffer's room unused (the last small part of a body, say) is copied instead, so that
  // the room goes back to the pool for the next run: that costs less than the fresh pages the
  // next run would touch in its place, and the part does not hold the whole buffer.
  const std::size_t room = buf_.capacity();
  const bool front_keeps = n > rest && (room > kWorkingRoom || n >= room / 2);
  ByteText part;
  std::size_t part_start = 0;
  if (front_keeps) {
    // A large part: the (smaller) rest moves to a new buffer.
    ByteText kept;
    kept.reserve(std::max(rest, rest_room));
    kept.Append(buf_, start_ + n + skip, rest);
    buf_.truncate(start_ + n);
    // A part gathered across passes may have reserved room for the whole rest of the body;
    // where that is far more than it holds, give the room back rather than keep it with the
    // file (address space here, commit charge on some platforms).
    if (buf_.capacity() > 2 * buf_.size() + kKeptSlack) buf_.shrink_to_fit();
    part = std::move(buf_);
    part_start = start_;
    buf_ = std::move(kept);
    start_ = 0;
  } else {
    part.Append(buf_, start_, n);
    start_ += n + skip;
  }
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return Stream::OfPart(std::move(part), part_start, arena && !front_keeps ? arena : nullptr);
}

}  // namespace corvane
