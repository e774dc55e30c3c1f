// Files, File and Content: the uploaded files of one run, each with its element name, file
// name, MIME type and data. A Content gets a new Stream on every assignment, so a stream that a
// caller obtained earlier keeps the old data.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "model/keyed_items.h"
#include "platform/runtime/arena.h"
#include "platform/runtime/dictionary.h"
#include "platform/runtime/object.h"
#include "stream/stream.h"

namespace corvane {

class File;

// A file's content: part of its File (see Object::PartOf), made and gone with it. A reference
// to the content keeps the whole file.
class Content : public Object {
 public:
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
  // The length of the data in characters, without copying it, whatever its size.
  std::size_t Size() const noexcept { return stream_->Size(); }

 private:
  friend class File;
  // Empty.
  explicit Content(const File& file);
  // Data that is already in a stream of its own, as AdoptStream takes it.
  Content(const File& file, Ref<Stream> stream);

  Ref<Stream> stream_;
};

class File : public Object, public ArenaPlaced {
 public:
  File();
  // A file whose content is already in a stream of its own (see Content::AdoptStream).
  explicit File(Ref<Stream> content);
  // What the run makes of a file part: placed in the arena, its attributes "name", "filename"
  // and "mimetype" read from texts kept right behind it as they came (bytes stay bytes, one per
  // character, and are widened when read).
  static Ref<File> InArena(Arena& arena, Ref<Stream> content, TextView name, TextView filename,
                           TextView mimetype);
  static Ref<File> InArena(Arena& arena, Ref<Stream> content, std::string_view name,
                           std::string_view filename, std::string_view mimetype);
  // A reference to the content is one to the file.
  Ref<Content> GetContent() const noexcept { return Ref<Content>(&content_); }
  // The content's stream, as GetContent()->TextStream() without the reference.
  const Ref<Stream>& ContentStream() const noexcept { return content_.TextStream(); }
  void SetContent(Variant value) { content_.SetValue(std::move(value)); }
  Text Name() const { return Attribute(kName); }
  Text FileName() const { return Attribute(kFileName); }
  Text MimeType() const { return Attribute(kMimeType); }
  // Worked out on every read from the current content, whatever its size; the published Size
  // (SizeLong) fails with the overflow error past the 32-bit range.
  std::int64_t Size() const noexcept { return static_cast<std::int64_t>(content_.Size()); }
  std::int32_t SizeLong() const { return CheckedLength(content_.Size()); }
  // Stores one attribute (adds or replaces); reports failures as 9999.
  void SetAttributes(const Variant& key, Variant value);

 private:
  enum Slot { kName, kFileName, kMimeType, kSlots };
  template <class View>
  static Ref<File> Placed(Arena& arena, Ref<Stream> content, View name, View filename,
                          View mimetype);
  Text Attribute(Slot slot) const;
  void Store(const Text& key, Variant value);

  // Mutable: a reference to it is handed out by a const file, as a reference to the file is.
  mutable Content content_;
  // The attribute store. The three attributes every file has, and that its readers ask for,
  // are the texts the run read (`placed_`, empty for a file made otherwise) until one is
  // stored; what is stored, and any other key, is kept in `stored_`, made on the first store,
  // so a file the run made costs no store of its own. An attribute never set reads as "".
  // A placed text is 16-bit characters, or bytes one per character where `placed_bytes_`.
  const void* placed_[kSlots] = {};
  std::uint32_t placed_size_[kSlots] = {};
  bool placed_bytes_ = false;
  struct Stored {
    std::optional<Variant> slots[kSlots];
    Ref<Dictionary> others;
  };
  std::unique_ptr<Stored> stored_;
};

class Files : public KeyedItems<File> {
 public:
  // Adds under the key, or without a key when the key is in use; true or raises 1010.
  bool Add(Ref<File> item, TextView key);
  // The same with a key of bytes, one per character.
  bool Add(Ref<File> item, std::string_view key);
};

}  // namespace corvane
