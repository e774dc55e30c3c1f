// Stream: an in-memory byte-text buffer with a 1-based read position and a settable line
// delimiter. It carries the first characters of the body, serves as the parser's working
// buffer and header reader, and holds the data of every uploaded file.
//
// Nothing outside this class touches the buffer. Internally it is ByteText (one byte per
// character while it can be), and it may keep a consumed prefix (see DropRead), so that keeping
// only the unread rest never copies it.
#pragma once

#include <cstdint>

#include "platform/runtime/object.h"
#include "platform/runtime/variant.h"
#include "stream/byte_text.h"

namespace corvane {

class Stream : public Object {
 public:
  // Published members.
  bool AtLineEnd() const;
  bool AtEnd() const noexcept { return position_ > Length(); }
  std::int32_t Length() const noexcept { return static_cast<std::int32_t>(buf_.size() - start_); }
  Text ReadLine();
  Text Read(const Variant& count = Variant::Missing());
  bool MoveFirst() noexcept;
  void SetLineDelimiter(Text delimiter);
  const Text& LineDelimiter() const noexcept { return delimiter_; }

  // Component-internal members.
  bool Append(const Variant& value);
  bool Append(Variant&& value);
  void Replace(Text text);
  Text Contents() const;
  ByteArray Binary() const;

  // Component-internal shortcuts with the meaning of the published operations, for the hot
  // paths of the input stream and the parser.
  // Append of byte text; takes the buffer over when the stream is empty.
  void Append(ByteText&& text);
  // Read(count) appended to `out`.
  void ReadAppend(std::int32_t count, Text& out);
  // ReadLine appended to `out` when the delimiter follows; otherwise, instead of the whole rest,
  // only its first `limit` characters are taken. Returns whether the delimiter was found. This
  // is the parse loop's cut, which never copies more than it keeps.
  bool ReadLineAppend(ByteText& out, std::int32_t limit);
  bool ReadLineAppend(Text& out, std::int32_t limit);
  // Replace(Read()): keeps only the unread rest, read position 1, without copying it.
  void DropRead() noexcept;
  // Read() for a stream about to be dropped: hands the buffer over instead of copying it, and
  // leaves the stream empty.
  Text TakeRest();
  ByteText TakeRestBytes();

 private:
  std::size_t Offset() const noexcept { return start_ + static_cast<std::size_t>(position_ - 1); }
  std::size_t Remaining() const noexcept { return buf_.size() - Offset(); }
  void AppendText(TextView text);
  bool AppendBytes(const ByteArray& bytes);
  void Compact();
  std::size_t FindDelimiter() const;  // from the position, relative to it; npos when none

  ByteText buf_;               // the content is buf_[start_ ..]; the prefix is already consumed
  std::size_t start_ = 0;      // start of the content in buf_
  std::int32_t position_ = 1;  // 1-based, within the content
  Text delimiter_ = u"\r\n";   // never empty
};

}  // namespace corvane
