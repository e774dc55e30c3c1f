#include "parser/work_buffer.h"

#include <algorithm>

namespace corvane {

namespace {
// A working buffer's usual room: a part that fills less than half of a larger room is small
// (its stream goes into the run's arena).
constexpr std::size_t kWorkingRoom = std::size_t{2} << 20;
// What the rooms that parts share may hold beyond twice the parts' bytes, for a run: a working
// buffer's room of the usual size (a small body's parts all share the one room it is read into).
constexpr std::size_t kSharedSlack = kWorkingRoom;
}  // namespace

void WorkBuffer::SetDelimiter(Text delimiter) {
  std::string narrow;
  NarrowText(delimiter, narrow);  // empty where it cannot occur in narrow text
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

Ref<Stream> WorkBuffer::SplitFront(std::size_t n, std::size_t skip, Arena* arena) {
  const std::size_t length = Size();
  n = std::min(n, length);
  skip = std::min(skip, length - n);
  const std::size_t rest = length - n - skip;
  // A large part (the larger side of a buffer it fills much of) is a Stream of its own outside
  // the arena; a small one goes into it.
  const std::size_t room = buf_.capacity();
  const bool large = n > rest && (room > kWorkingRoom || n >= room / 2);
  ByteText part;
  if (ShareFits(n)) {
    part = buf_.Share(start_, n);  // no copy: the part holds the buffer's room
    shared_bytes_ += n;
  } else {
    part.Append(buf_, start_, n);
  }
  start_ += n + skip;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return Stream::OfPart(std::move(part), 0, arena && !large ? arena : nullptr);
}

bool WorkBuffer::ShareFits(std::size_t n) noexcept {
  if (buf_.IsWide() || n == 0) return false;
  // A room a part holds stays whole for as long as the part lives, whatever else passed
  // through it (headers, fields, parts that went to a spool): what the rooms the run's parts
  // hold had been written to may come to twice what the parts hold and one working room more,
  // no further. Past that a part is copied into room of its size. (A room reserved for a large
  // part and not yet written costs address space only.)
  const std::size_t used = buf_.StorageUsed();
  const std::size_t held =
      held_room_ + used - (buf_.StorageId() == counted_room_ ? counted_used_ : 0);
  if (held > 2 * (shared_bytes_ + n) + kSharedSlack) return false;
  held_room_ = held;
  counted_room_ = buf_.StorageId();
  counted_used_ = used;
  return true;
}

}  // namespace corvane
