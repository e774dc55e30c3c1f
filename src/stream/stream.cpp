/*
 * Keeps text that is appended at the end and read through a cursor, in a memory buffer or, once it
 * outgrows a threshold, in a spool file. While `file_` is set it holds the content and `buf_`
 * stays empty. In either storage the content runs from `start_` to End(), and `position_` counts
 * from 1 at `start_`, so moving between the two leaves the cursor valid. SpillIfLarge moves a
 * grown buffer out, and Unspill brings it back when a character arrives that does not fit in a
 * byte. Reads, searches and conversions to bytes therefore each have a file branch and a buffer
 * branch.
 */
#include "stream/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "base/error_handling.h"
#include "corvane/settings.hpp"
#include "platform/runtime/code_page.h"
#include "platform/runtime/memory.h"

namespace corvane {

namespace {
constexpr char16_t kAtLineEndProc[] = u"Stream::AtLineEnd/Get";
constexpr char16_t kReadLineProc[] = u"Stream::ReadLine()";
constexpr char16_t kReadProc[] = u"Stream::Read()";
constexpr char16_t kAppendProc[] = u"Stream::Append()";
constexpr char16_t kBinaryProc[] = u"Stream::Binary/Get";
constexpr char16_t kLineDelimiterLetProc[] = u"Stream::LineDelimiter/Let";

// A spilled stream is searched through a window that starts small (most lines a script reads
// are short) and doubles up to this.
constexpr std::size_t kSmallWindow = 4096;
constexpr std::size_t kLargeWindow = std::size_t{256} << 10;

// Compares addresses, so it holds only for the very object Latin1CodePage() returns. Under that
// page narrow bytes are copied without conversion.
bool IsLatin1(const CodePage& page) noexcept {
  return &page == &Latin1CodePage();
}

}  // namespace

// `at` is an index into the storage, with `start_` already added by the caller, not an offset into
// the content.
ByteText Stream::Slice(std::size_t at, std::size_t n) const {
  ByteText out;
  if (!file_) {
    out.Append(buf_, at, n);
    return out;
  }
  // SpoolSpan::ReadAt fails on a short read, so the range is cut to what exists: with End() 100,
  // `at` 90 and `n` 20 it reads 10, and an `at` past the end reads nothing.
  n = std::min<std::size_t>(n, End() - std::min(at, End()));
  if (n > 0) file_->ReadAt(at, out.ExtendNarrow(n), n);
  return out;
}

Text Stream::SliceText(std::size_t at, std::size_t n) const {
  if (!file_) return buf_.ToText(at, n);
  return Slice(at, n).TakeText();
}

// Returns a storage index, or npos unless the whole needle lies in [from, to). An empty needle is
// never found, which FindDelimiter relies on when the delimiter has no narrow form.
std::size_t Stream::FindInFile(std::string_view needle, std::size_t from, std::size_t to) const {
  const std::size_t m = needle.size();
  std::string window;
  std::size_t width = kSmallWindow;
  for (std::size_t at = from; m > 0 && at < to && to - at >= m;) {
    // The extra m - 1 bytes let each window test `width` starting places. With a needle of 2 the
    // first window reads 4097 bytes and the next begins 4096 further on, so a needle across the
    // border is still seen whole.
    const std::size_t n = std::min(width + m - 1, to - at);
    window.resize(n);
    file_->ReadAt(at, window.data(), n);
    const std::size_t hit = FindBytes(window, needle, 0);
    if (hit != ByteText::npos) return at + hit;
    if (at + n >= to) break;
    at += n - (m - 1);  // a needle that began in this window ends in the next
    width = std::min(width * 2, kLargeWindow);
  }
  return ByteText::npos;
}

// Both `from` and the result count from `start_`, while the searches below work on storage
// indexes.
std::size_t Stream::FindDelimiter(std::size_t from) const {
  std::size_t found;
  if (file_) {
    found = FindInFile(narrow_delimiter_, start_ + from, End());
  } else if (buf_.IsWide()) {
    found = buf_.Find(delimiter_, start_ + from);
  } else if (narrow_delimiter_.empty()) {
    // The delimiter has a character that narrow text cannot contain, so there is no match to look
    // for.
    found = ByteText::npos;
  } else {
    found = FindBytes(buf_.narrow(), narrow_delimiter_, start_ + from);
  }
  return found == ByteText::npos ? ByteText::npos : found - start_;
}

bool Stream::AtLineEnd() const {
  return Guarded(kAtLineEndProc, kErrUnknown, [&] {
    const std::size_t d = delimiter_.size();
    const std::size_t pos = static_cast<std::size_t>(position_);
    // The cursor has passed pos - 1 characters, and the delimiter must fit in them: for a
    // delimiter of 2, position 3 compares the first two characters and position 2 is already too
    // early.
    if (pos <= d) return false;
    if (file_)
      return narrow_delimiter_.size() == d &&
             Slice(start_ + pos - 1 - d, d).narrow() == narrow_delimiter_;
    return buf_.EqualsAt(start_ + pos - 1 - d, delimiter_);
  });
}

// The line comes back without its delimiter, but the cursor steps over both. For "ab", CR LF, "cd"
// with that delimiter, the first call finds 2, returns "ab" and moves from 1 to 5; the second
// finds none, returns the remaining "cd" and moves to 7.
Text Stream::ReadLine() {
  return Guarded(kReadLineProc, kErrUnknown, [&] {
    std::size_t found = FindDelimiter(static_cast<std::size_t>(position_ - 1));
    const bool has_delimiter = found != ByteText::npos;
    if (has_delimiter) found -= static_cast<std::size_t>(position_ - 1);
    const std::size_t length = has_delimiter ? found : Remaining();
    Text line = SliceText(Offset(), length);
    // The cursor moves only after the text has been read, so a failing spool read leaves it in
    // place.
    position_ = CheckedAdd(position_,
                           CheckedLength(length + (has_delimiter ? delimiter_.size() : 0)));
    return line;
  });
}

// A missing count takes all that remains, and a count beyond the end is cut to it; a negative one
// is an error.
Text Stream::Read(const Variant& count) {
  if (!IsMissing(count) && !IsNumeric(count)) RaiseError(kErrUnknown, kReadProc);
  return Guarded(kReadProc, kErrTooLarge, [&] {
    std::size_t take = Remaining();
    if (!IsMissing(count)) {
      const std::int32_t n = ToLong(count);
      if (n < 0) RaiseRuntimeError(kInvalidProcedureCall);
      take = std::min(take, static_cast<std::size_t>(n));
    }
    Text result = SliceText(Offset(), take);
    position_ = CheckedAdd(position_, CheckedLength(take));
    return result;
  });
}

bool Stream::MoveFirst() noexcept {
  const bool moved = position_ != 1;
  position_ = 1;
  return moved;
}

void Stream::SetLineDelimiter(Text delimiter) {
  if (delimiter.empty()) RaiseError(kErrEmptyDelimiter, kLineDelimiterLetProc);
  std::string narrow;
  // Must run before the move below, which empties `delimiter`. Both forms are replaced together,
  // since searches pick one or the other by storage.
  NarrowText(delimiter, narrow);  // empty where it cannot occur in narrow text
  delimiter_ = std::move(delimiter);
  narrow_delimiter_ = std::move(narrow);
}

// Shifts storage indexes, so a caller must take buf_.size() after this call, not before.
// `position_` is unaffected because it counts from `start_`.
void Stream::Compact(std::size_t room) {
  if (file_) return;
  // Drop the consumed prefix once it outweighs the content: each character is moved at most
  // once per halving, so the cost stays linear in what passes through.
  if (start_ > 0 && start_ >= buf_.size() - start_ &&
      (room == ByteText::npos || buf_.capacity() - buf_.size() < room)) {
    buf_.erase_front(start_);
    start_ = 0;
  }
}

void Stream::AllowSpill() {
  spill_threshold_ = CurrentSpoolSettings().threshold;
  // A part that spilled while it was gathered may hold less content than that once its
  // headers are gone: small content lives in memory.
  if (file_ && (spill_threshold_ == 0 || End() - start_ <= spill_threshold_)) Unspill();
  SpillIfLarge(End());
}

void Stream::BeginSpool() {
  spill_threshold_ = CurrentSpoolSettings().threshold;
  // Only an empty stream starts directly in a file; one that has content follows the usual size
  // rule.
  if (spill_threshold_ == 0 || file_ || End() > start_) return SpillIfLarge(End());
  file_ = SpoolSpan::Create(CurrentSpoolSettings().directory);
  buf_ = ByteText();
  start_ = 0;
}

// `end_before` is the length of `buf_` before the latest append, to which a failed spill cuts it
// back. Wide text stays in memory at any size. The test is strict: with a threshold of 1000 and
// `start_` 200, a buffer of 1200 stays and one of 1201 moves.
void Stream::SpillIfLarge(std::size_t end_before) {
  if (spill_threshold_ == 0 || file_ || buf_.IsWide() || buf_.size() - start_ <= spill_threshold_)
    return;
  try {
    Spill();
  } catch (...) {
    buf_.truncate(end_before);  // the append that brought it here did not happen
    throw;
  }
}

void Stream::Spill() {
  std::unique_ptr<SpoolSpan> file = SpoolSpan::Create(CurrentSpoolSettings().directory);
  // The dropped prefix is not written, which is why `start_` becomes 0 for the file.
  const std::string_view content = buf_.narrow().substr(start_);
  file->Append(content.data(), content.size());
  // Only now, with the file complete, does the memory go: a failure above leaves the stream
  // as it was.
  file_ = std::move(file);
  buf_ = ByteText();
  start_ = 0;
}

// Needs `file_` to be set. Wide text cannot be stored there, so the whole content returns to
// memory first and stays there while it is wide.
void Stream::AppendToFile(ByteText&& text) {
  if (text.empty()) return;
  if (text.IsWide()) {
    Unspill();
    buf_.Append(text);
    return;
  }
  const std::string_view bytes = text.narrow();
  file_->Append(bytes.data(), bytes.size());
}

void Stream::Unspill() {
  // Read before the file is released: if this fails, the stream still has its content.
  ByteText content = Slice(start_, End() - start_);
  file_.reset();
  buf_ = std::move(content);
  start_ = 0;
}

// Discards the present content and starts an empty range at `offset`. AppendPartBytes then
// lengthens it, so the bytes passed there must be the ones that follow in the spool, in order.
void Stream::BorrowSpool(std::shared_ptr<const Spool> spool, std::uint64_t offset) {
  file_ = SpoolSpan::Borrow(std::move(spool), offset);
  spill_threshold_ = CurrentSpoolSettings().threshold;
  buf_ = ByteText();
  start_ = 0;
  position_ = 1;
}

#if !defined(_WIN32)
void Stream::WriteTo(int fd) const {
  const std::size_t length = End() - start_;
  if (file_) return file_->CopyTo(start_, length, fd);
  {
    // Works in pieces of at most 1 MiB, so converting a large buffer needs little extra memory:
    // 2.5 MiB goes out as 1, 1 and 0.5.
    std::vector<std::uint8_t> piece(std::min<std::size_t>(length, std::size_t{1} << 20));
    for (std::size_t at = 0; at < length;) {
      const std::size_t n = CopyBytes(at, piece.data(), piece.size());
      for (std::size_t done = 0; done < n;) {
        // A descriptor may accept only part of a piece, so the inner loop goes on from `done`; an
        // interrupted call is repeated.
        const ssize_t w = ::write(fd, piece.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::system_error(errno, std::generic_category(), "cannot write");
        done += static_cast<std::size_t>(w);
      }
      at += n;
    }
  }
}
#endif

// Gives up the storage only when nothing lies between `start_` and End(); the cursor is left to
// the caller.
void Stream::ReleaseIfEmpty() noexcept {
  if (start_ != End()) return;
  file_.reset();
  buf_.clear();
  start_ = 0;
}

void Stream::AppendText(TextView text) {
  if (text.empty()) return;
  if (file_) {
    // After Unspill control falls through to the memory append below, where the buffer becomes
    // wide and so does not spill again.
    if (!FitsNarrow(text))
      Unspill();
    else
      return AppendToFile(ByteText(text));
  }
  Compact();
  // Taken after Compact, which may have shortened the buffer; an older length would make the
  // rollback in SpillIfLarge keep part of the failed append.
  const std::size_t end = buf_.size();
  buf_.Append(text);
  SpillIfLarge(end);
}

void Stream::Append(ByteText&& text) {
  Guarded(kAppendProc, kErrUnknown, [&] { AppendByteText(std::move(text)); });
}

// `from`, `to` and the result count from `start_`, and the needle must end by `to`. In a content
// of 10, a `to` of 20 becomes 10, and a needle of 3 sought from 8 has no room.
std::size_t Stream::FindIn(TextView needle, std::size_t from, std::size_t to) const {
  const std::size_t length = End() - start_;
  to = std::min(to, length);
  if (from >= to || to - from < needle.size()) return ByteText::npos;
  std::size_t at;
  if (file_) {
    // A spilled stream's bytes are narrow: a needle with a character above 8 bits cannot occur.
    std::string narrow;
    if (!NarrowText(needle, narrow)) return ByteText::npos;
    at = FindInFile(narrow, start_ + from, start_ + to);
  } else {
    at = buf_.Find(needle, start_ + from, start_ + to);
  }
  return at == ByteText::npos ? at : at - start_;
}

// The first `start` bytes of the buffer are skipped rather than erased, so the part takes it over
// without a copy. If nothing follows them, the buffer is released.
Ref<Stream> Stream::OfPart(ByteText&& bytes, std::size_t start, Arena* arena) {
  Ref<Stream> part = Ref<Stream>::Made(arena ? new (*arena) Stream : new Stream);
  part->buf_ = std::move(bytes);
  part->start_ = std::min(start, part->buf_.size());
  part->ReleaseIfEmpty();
  return part;
}

// For a borrowed range only the length of `bytes` counts. Once another append has moved that range
// to its own spool, the bytes are written like any others.
void Stream::AppendPartBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  if (file_ && file_->borrowed()) {
    file_->Extend(bytes.size());  // these are the spool's next bytes: nothing to write
  } else if (file_) {
    file_->Append(bytes.data(), bytes.size());  // straight from the work buffer
  } else {
    ByteText text;
    text.AppendLatin1(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    AppendByteText(std::move(text));
  }
}

// Only `start_` moves, in a file too, so dropped bytes remain in storage until Compact or a
// release. The cursor goes back to the first remaining character.
void Stream::DropFront(std::size_t n) noexcept {
  start_ += std::min(n, End() - start_);
  position_ = 1;
  ReleaseIfEmpty();
}

void Stream::AppendByteText(ByteText&& text) {
  if (text.empty()) return;
  if (file_) return AppendToFile(std::move(text));
  // Stays 0 when the buffer is taken over below: a failed spill must then remove all of it, as no
  // earlier content is left.
  std::size_t end = 0;
  if (buf_.size() == start_) {
    buf_ = std::move(text);  // nothing to join with: take the buffer over
    start_ = 0;
  } else {
    Compact();
    end = buf_.size();
    buf_.Append(text);
  }
  SpillIfLarge(end);
}

// An array without storage is an error, while an empty one just returns false. Under a code page
// other than Latin-1 the bytes become text first, which may bring a spilled stream back to memory.
bool Stream::AppendBytes(const ByteArray& bytes) {
  if (!bytes.HasStorage()) RaiseRuntimeError(kSubscriptOutOfRange);
  if (bytes.UpperBound() < bytes.LowerBound()) return false;
  const CodePage& page = CurrentCodePage();
  if (IsLatin1(page)) {
    if (file_) {
      file_->Append(bytes.bytes().data(), bytes.size());
      return true;
    }
    Compact();
    const std::size_t end = buf_.size();
    buf_.AppendLatin1(bytes.bytes().data(), bytes.size());
    SpillIfLarge(end);
    return true;
  }
  Text widened;
  page.Widen(bytes.bytes().data(), bytes.size(), widened);
  AppendText(widened);
  return true;
}

bool Stream::Append(const Variant& value) {
  return Guarded(kAppendProc, kErrUnknown, [&] {
    switch (value.type()) {
      case VarType::Bytes:
        return AppendBytes(value.AsBytes());
      case VarType::Text:
        AppendText(value.AsText());
        return true;
      // Other types are refused by the result, not by an error, and leave the stream unchanged.
      default:
        return false;
    }
  });
}

bool Stream::Append(Variant&& value) {
  if (!value.IsText()) return Append(static_cast<const Variant&>(value));
  return Guarded(kAppendProc, kErrUnknown, [&] {
    AppendText(value.AsText());
    return true;
  });
}

// Does not check the threshold, so even a large text stays in memory until a later append does.
void Stream::Replace(Text text) {
  file_.reset();
  buf_ = ByteText(text);
  start_ = 0;
  position_ = 1;
}

// Hands over the content from the cursor on and leaves the stream empty. With a file, the bytes
// are read before it is released, so a failed read loses nothing.
ByteText Stream::TakeRestBytes() {
  if (file_) {
    ByteText rest = Slice(Offset(), Remaining());
    file_.reset();
    start_ = 0;
    position_ = 1;
    return rest;
  }
  buf_.erase_front(Offset());
  ByteText rest = std::move(buf_);
  // A moved-from buffer has no promised content, so it is emptied explicitly.
  buf_.clear();
  start_ = 0;
  position_ = 1;
  return rest;
}

void Stream::TextAt(std::size_t pos, std::size_t n, Text& out) const {
  if (file_ || buf_.IsWide()) {
    out = TextAt(pos, n);
    return;
  }
  // substr throws for a start past the end, so the start is limited here; substr itself shortens
  // `n`.
  const std::size_t at = std::min(start_ + pos, buf_.size());
  WidenBytes(buf_.narrow().substr(at, n), out);
}

Text Stream::Contents() const {
  return SliceText(start_, End() - start_);
}

// `offset` counts from the start of the content, whatever the cursor, which does not move. Returns
// the bytes copied, 0 at or past the end.
std::size_t Stream::ReadBytes(std::size_t offset, std::uint8_t* out, std::size_t n) const {
  return Guarded(kBinaryProc, kErrUnknown, [&] { return CopyBytes(offset, out, n); });
}

std::size_t Stream::CopyBytes(std::size_t offset, std::uint8_t* out, std::size_t n) const {
  const std::size_t length = End() - start_;
  if (offset >= length || n == 0) return std::size_t{0};
  n = std::min(n, length - offset);
  const CodePage& page = CurrentCodePage();
  const std::size_t at = start_ + offset;
  if (file_) {
    file_->ReadAt(at, out, n);
  } else if (!buf_.IsWide()) {
    std::memcpy(out, buf_.narrow().data() + at, n);
  }
  if (!buf_.IsWide() && IsLatin1(page)) return n;
  for (std::size_t i = 0; i < n; ++i) {
    // Narrow bytes are already in `out` and are converted in place, which works because each
    // character yields exactly one byte.
    const char16_t c = buf_.IsWide() ? buf_.at(at + i) : out[i];
    const std::uint32_t code = page.NarrowCode(c);
    // A character that needs more than one byte in the code page is an error; the bytes before it
    // have already been stored in `out`.
    if (code > 0xFF) RaiseRuntimeError(kInvalidProcedureCall);
    out[i] = static_cast<std::uint8_t>(code);
  }
  return n;
}

ByteArray Stream::Binary() const {
  return Guarded(kBinaryProc, kErrUnknown, [&] {
    const std::size_t length = End() - start_;
    if (length == 0) return ByteArray();
    const CodePage& page = CurrentCodePage();
    if (file_) {
      std::vector<std::uint8_t> bytes(length);
      CopyBytes(0, bytes.data(), length);
      return ByteArray(std::move(bytes));
    }
    if (!buf_.IsWide() && IsLatin1(page)) {
      const std::string_view bytes = buf_.narrow().substr(start_);
      std::vector<std::uint8_t> copy;
      // Reserving avoids the zero fill that a vector made at full length would get before being
      // overwritten.
      copy.reserve(bytes.size());
      AdviseLargeBuffer(copy.data(), copy.capacity());
      const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
      copy.insert(copy.end(), first, first + bytes.size());  // one memcpy
      return ByteArray(std::move(copy));
    }
    // Reached for wide text or a code page other than Latin-1, where each character has to be
    // converted singly.
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint32_t code = page.NarrowCode(buf_.at(start_ + i));
      if (code > 0xFF) RaiseRuntimeError(kInvalidProcedureCall);
      bytes[i] = static_cast<std::uint8_t>(code);
    }
    return ByteArray(std::move(bytes));
  });
}

}  // namespace corvane
