// Stream: an in-memory byte-text buffer with a 1-based read position and a settable line
// delimiter. It carries the first characters of the body, serves as the parser's working
// buffer and header reader, and holds the data of every uploaded file.
//
// Nothing outside this class touches the buffer. Internally the buffer may keep a consumed
// prefix (see DropRead), so that keeping only the unread rest never copies it.
#pragma once

#include <cstdint>

#include "platform/runtime/object.h"
#include "platform/runtime/variant.h"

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
  // paths of the parser.
  // Read(count) appended to `out`.
  void ReadAppend(std::int32_t count, Text& out);
  // ReadLine appended to `out` when the delimiter follows; otherwise, instead of the whole rest,
  // only its first `limit` characters are taken. Returns whether the delimiter was found. This
  // is the parse loop's cut, which never copies more than it keeps.
  bool ReadLineAppend(Text& out, std::int32_t limit);
  // Replace(Read()): keeps only the unread rest, read position 1, without copying it.
  void DropRead() noexcept;
  // Read() for a stream about to be dropped: hands the buffer over instead of copying it, and
  // leaves the stream empty.
  Text TakeRest();
  // The unread rest, as a view valid until the next change.
  TextView Rest() const noexcept { return View().substr(static_cast<std::size_t>(position_ - 1)); }

 private:
  TextView View() const noexcept { return TextView(buf_).substr(start_); }
  void AppendText(TextView text);
  bool AppendBytes(const ByteArray& bytes);
  void Compact();

  Text buf_;                   // the content is buf_[start_ ..]; the prefix is already consumed
  std::size_t start_ = 0;      // start of the content in buf_
  std::int32_t position_ = 1;  // 1-based, within the content
  Text delimiter_ = u"\r\n";   // never empty
};

}  // namespace corvane
