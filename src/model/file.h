// Files, File and Content: the uploaded files of one run, each with its element name, file
// name, MIME type and data. A Content gets a new Stream on every assignment, so a stream that a
// caller obtained earlier keeps the old data.
#pragma once

#include "model/keyed_items.h"
#include "platform/runtime/arena.h"
#include "platform/runtime/dictionary.h"
#include "platform/runtime/object.h"
#include "stream/stream.h"

namespace corvane {

class Content : public Object, public ArenaPlaced {
 public:
  Content();
  // A content whose data is already in a stream of its own, as AdoptStream takes it.
  explicit Content(Ref<Stream> stream);
  const Ref<Stream>& TextStream() const noexcept { return stream_; }
  corvane::Text Text() const { return stream_->Contents(); }
  ByteArray Binary() const { return stream_->Binary(); }
  // Replaces the data with a new stream holding the value (text, or a byte array widened by
  // the code page; anything else leaves it empty). Reports failures as "Content::Value/Let".
  void SetValue(Variant value);
  // The assignment of text that is already in a stream of its own (read position 1, default
  // delimiter): the stream becomes the content's, with no copy of the data (and moves to the
  // spool if it is past the threshold).
  void AdoptStream(Ref<Stream> stream);
  // The length of the data in characters, without copying it.
  std::int32_t Length() const noexcept { return stream_->Length(); }

 private:
  Ref<Stream> stream_;
};

class File : public Object, public ArenaPlaced {
 public:
  File();
  // A file whose content is already in a stream of its own (see Content::AdoptStream).
  explicit File(Ref<Stream> content);
  // The same with its attributes "name", "filename" and "mimetype" stored: what the run's
  // dispatch makes of a part.
  File(Ref<Stream> content, Variant name, Variant filename, Variant mimetype);
  // The same placed in an arena, its Content with it.
  static Ref<File> InArena(Arena& arena, Ref<Stream> content, Variant name, Variant filename,
                           Variant mimetype);
  const Ref<Content>& GetContent() const noexcept { return content_; }
  void SetContent(Variant value) { content_->SetValue(std::move(value)); }
  Text Name() const { return ToText(name_); }
  Text FileName() const { return ToText(filename_); }
  Text MimeType() const { return ToText(mimetype_); }
  // "name" as stored, for the key the file is filed under without a copy of it.
  const Variant& NameAttribute() const noexcept { return name_; }
  // Worked out on every read from the current content.
  std::int32_t Size() const noexcept { return content_->Length(); }
  // Stores one attribute (adds or replaces); reports failures as 9999.
  void SetAttributes(const Variant& key, Variant value);
  // The same with a key that is text already (the parser's three).
  void SetAttributes(const Text& key, Variant value);

 private:
  struct Placed {};
  File(Placed, Arena& arena, Ref<Stream> content, Variant name, Variant filename, Variant mimetype);
  // The slot of "name", "filename" or "mimetype" (keys match exactly), or null.
  Variant* Slot(TextView key) noexcept;
  void Store(const Text& key, Variant value);

  Ref<Content> content_;
  // The attribute store. The three attributes every file has, and that its readers ask for,
  // are kept here (an attribute never set is the empty value, which reads as ""); any other
  // key goes to a dictionary made on its first use, so a file costs no store of its own.
  Variant name_;
  Variant filename_;
  Variant mimetype_;
  Ref<Dictionary> other_attributes_;
};

class Files : public KeyedItems<File> {
 public:
  // Adds under the key, or without a key when the key is in use; true or raises 1010.
  bool Add(Ref<File> item, const Text& key);
};

}  // namespace corvane
