// Stream: a byte-text buffer with a 1-based read position and a settable line delimiter. It
// carries the first characters of the body and holds the data of every uploaded file (the
// parser's working text is a WorkBuffer of its own, src/parser/work_buffer.h).
//
// Nothing outside this class touches the buffer. Internally it is ByteText (one byte per
// character while it can be), and it may keep a consumed prefix (see DropFront), so that
// dropping the front never copies what is left. A stream that may spill (see AllowSpill) moves
// narrow content that grows past the spool threshold into a spool (SpoolSpan), or is from the
// start a range of the spool the request body is in (BorrowSpool); every operation then works
// on the file, reading only what it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/arena.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/object.h"
#include "platform/runtime/variant.h"
#include "stream/byte_text.h"
#include "stream/spool_span.h"

namespace corvane {

class Stream : public Object, public ArenaPlaced {
 public:
  // Published members.
  bool AtLineEnd() const;
  bool AtEnd() const noexcept { return static_cast<std::size_t>(position_) > Size(); }
  // Fails with the overflow error for content past the 32-bit range (which only the C++ API
  // can read whole: Size, ReadBytes).
  std::int32_t Length() const { return CheckedLength(Size()); }
  Text ReadLine();
  Text Read(const Variant& count = Variant::Missing());
  bool MoveFirst() noexcept;
  void SetLineDelimiter(Text delimiter);
  const Text& LineDelimiter() const noexcept { return delimiter_; }

  // Component-internal members.
  // The length of the content in characters, whatever its size.
  std::size_t Size() const noexcept { return End() - start_; }
  bool Append(const Variant& value);
  bool Append(Variant&& value);
  void Replace(Text text);
  Text Contents() const;
  ByteArray Binary() const;

  // Component-internal members for reading and building a content without the published
  // operations' copies. They work on the content from its start, whatever the read position.
  // Append of byte text; takes the buffer over when the stream is empty.
  void Append(ByteText&& text);
  // The 0-based index in the content of the first delimiter that begins at or after `from`, or
  // ByteText::npos: what ReadLine finds when the position is from + 1.
  std::size_t FindDelimiter(std::size_t from) const;
  // Whether the content holds `text` at the 0-based index `pos` (false where it is shorter).
  bool ContentEqualsAt(std::size_t pos, TextView text) const {
    if (file_) return Slice(start_ + pos, text.size()) == ByteText(text);
    return buf_.EqualsAt(start_ + pos, text);
  }
  // The 0-based index in the content of the first `needle` that begins at or after `from` and
  // ends by `to`, or ByteText::npos.
  std::size_t FindIn(TextView needle, std::size_t from, std::size_t to) const;
  // The n characters of the content from the 0-based `pos`, whatever the read position.
  Text TextAt(std::size_t pos, std::size_t n) const { return SliceText(start_ + pos, n); }
  // The same into `out`, reusing its room (for text read and dropped once per part).
  void TextAt(std::size_t pos, std::size_t n, Text& out) const;
  // The same as bytes, one per character, without a copy: only while the content is in memory
  // and narrow (otherwise false). The view lasts until the stream changes.
  bool NarrowAt(std::size_t pos, std::size_t n, std::string_view& out) const noexcept {
    if (file_ || buf_.IsWide()) return false;
    out = buf_.narrow().substr(std::min(start_ + pos, buf_.size()), n);
    return true;
  }
  // Drops the first n characters of the content (read position 1).
  void DropFront(std::size_t n) noexcept;
  // A part's bytes as a stream of its own (position 1, default delimiter): `bytes` from
  // `start` on become its content, with no copy; placed in `arena` when one is given.
  static Ref<Stream> OfPart(ByteText&& bytes, std::size_t start, Arena* arena);
  // Appends a part's next bytes (one per character) or text while it leaves the parser's work
  // buffer block by block: to its spool, or, for a range of the body's spool, by taking the
  // spool's next bytes into the range (they are these). Spool failures raise error 7.
  void AppendPartBytes(std::string_view bytes);
  void AppendPart(ByteText&& text) { AppendByteText(std::move(text)); }
  // Read() for a stream about to be dropped, as byte text: hands the buffer over instead of
  // copying it, and leaves the stream empty.
  ByteText TakeRestBytes();

  // From now on content past the spool threshold in force (CurrentSpoolSettings) moves to a
  // temporary file, at once if it is past it already. Only a content's data may spill: the
  // parser's working buffer and header readers stay in memory. Content in a file that is not
  // past the threshold comes back to memory. Spool failures raise error 7.
  void AllowSpill();
  // AllowSpill for an empty stream that is to take content past the threshold already (a part
  // that outgrew it while it was gathered): the spool file is made now, so that the content is
  // written there as it comes instead of first into memory. Spool failures raise error 7.
  void BeginSpool();
  bool InFile() const noexcept { return file_ != nullptr; }
  // The stream, empty, becomes the range of `spool` from `offset` on, so that the parser's
  // MoveFrontTo of the body bytes that follow there writes nothing: they are in the spool.
  void BorrowSpool(std::shared_ptr<const Spool> spool, std::uint64_t offset);
#if !defined(_WIN32)
  // Writes the content, as Binary would give it, to the descriptor `fd` at its position: from
  // a spool in the kernel (copy_file_range), never through a copy of the whole content. A
  // failed write throws std::system_error; content that Binary refuses fails as it does.
  void WriteTo(int fd) const;
#endif
  // Copies up to n bytes of the content from the 0-based `offset` (whatever the read position),
  // as Binary would give them; returns how many, 0 at the end. Fails as Binary does.
  std::size_t ReadBytes(std::size_t offset, std::uint8_t* out, std::size_t n) const;

 private:
  std::size_t Offset() const noexcept { return start_ + static_cast<std::size_t>(position_ - 1); }
  std::size_t Remaining() const noexcept { return End() - Offset(); }
  void AppendText(TextView text);
  // Append(ByteText&&) without its handler.
  void AppendByteText(ByteText&& text);
  bool AppendBytes(const ByteArray& bytes);
  // Drops the consumed front once it outweighs the content, unless `room` more characters
  // still fit past the end without growing the buffer.
  void Compact(std::size_t room = ByteText::npos);
  std::size_t End() const noexcept { return file_ ? file_->size() : buf_.size(); }
  // n characters from `at` in the storage (start_ included), as byte text or as text.
  ByteText Slice(std::size_t at, std::size_t n) const;
  Text SliceText(std::size_t at, std::size_t n) const;
  // Moves the content to a file when it is past the threshold; when that fails, the buffer is
  // cut back to `end_before` (what it held before the append that called) and the failure
  // passes on.
  void SpillIfLarge(std::size_t end_before);
  void Spill();
  // The storage index of the first `needle` in the file that begins at or after `from` and
  // ends by `to`, or ByteText::npos; read through a window that grows.
  std::size_t FindInFile(std::string_view needle, std::size_t from, std::size_t to) const;
  // ReadBytes without its handler.
  std::size_t CopyBytes(std::size_t offset, std::uint8_t* out, std::size_t n) const;
  void AppendToFile(ByteText&& text);
  // Back to memory: the file's content is read into the buffer (for text that cannot be
  // narrow, which the file does not hold).
  void Unspill();
  // Drops the storage once nothing is left of the content.
  void ReleaseIfEmpty() noexcept;

  ByteText buf_;  // the content is buf_[start_ ..]; the prefix is already consumed
  std::unique_ptr<SpoolSpan> file_;    // when set, the content is file_[start_ ..]; buf_ is empty
  std::uint64_t spill_threshold_ = 0;  // content longer than this moves to a file; 0: never
  std::size_t start_ = 0;              // start of the content in buf_ (or file_)
  std::int32_t position_ = 1;          // 1-based, within the content
  Text delimiter_ = u"\r\n";           // never empty
  // The delimiter one byte per character, for searching a narrow buffer; empty when one of
  // its characters does not fit (then it cannot occur in a narrow buffer).
  std::string narrow_delimiter_ = "\r\n";
};

}  // namespace corvane
