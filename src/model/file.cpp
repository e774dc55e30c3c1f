/*
 * Makes file objects, swaps their content streams and keeps their attributes. A file made in the
 * arena has its three header texts copied behind it in one room, and bytes among them are widened
 * on each read. A later store overrides them slot by slot and leaves the placed copy as it is. New
 * content arrives by replacing the stream object, not by rewriting the one in place.
 */
#include "model/file.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/error_handling.h"
#include "stream/byte_text.h"

namespace corvane {

namespace {
constexpr char16_t kFilesAddProc[] = u"Files::Add()";
constexpr char16_t kAttributesLetProc[] = u"File::Attributes/Let";
constexpr char16_t kContentValueLetProc[] = u"Content::Value/Let";
}  // namespace

Content::Content(const File& file) : Object(PartOf{file}), stream_(MakeRef<Stream>()) {}

void Content::SetValue(Variant value) {
  Guarded(kContentValueLetProc, [&] {
    // The old stream is let go before the append, so a failure there leaves the new stream in
    // place, not the earlier data.
    stream_ = MakeRef<Stream>();
    stream_->AllowSpill();
    stream_->Append(std::move(value));
  });
}

Content::Content(const File& file, Ref<Stream> stream)
    : Object(PartOf{file}), stream_(std::move(stream)) {
  stream_->AllowSpill();
}

void Content::AdoptStream(Ref<Stream> stream) {
  stream->AllowSpill();
  stream_ = std::move(stream);
}

File::File() : content_(*this) {}

File::File(Ref<Stream> content) : content_(*this, std::move(content)) {}

template <class View>
Ref<File> File::Placed(Arena& arena, Ref<Stream> content, View name, View filename, View mimetype) {
  using Char = typename View::value_type;
  const View texts[kSlots] = {name, filename, mimetype};
  std::size_t length = 0;
  for (View text : texts) {
    // A header item is part of one header block, which the run keeps far below 4 GiB.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    length += text.size();
  }
  // The room is asked for in bytes, so the product must fit in size_t; both checks come before
  // anything is placed.
  if (length > std::numeric_limits<std::size_t>::max() / sizeof(Char)) throw std::bad_alloc();
  // For the byte texts "f", "a.txt" and "text/plain" the room is 1 + 5 + 10 = 16 bytes, with the
  // slots starting at 0, 1 and 6; as 16-bit text it is 32 bytes.
  File* file = new (arena, length * sizeof(Char)) File(std::move(content));
  Char* room = reinterpret_cast<Char*>(ExtraRoom(file));
  file->placed_bytes_ = sizeof(Char) == 1;
  for (int slot = kName; slot < kSlots; ++slot) {
    const View text = texts[slot];
    std::copy(text.begin(), text.end(), room);
    file->placed_[slot] = room;
    file->placed_size_[slot] = static_cast<std::uint32_t>(text.size());
    room += text.size();
  }
  return Ref<File>::Made(file);
}

Ref<File> File::InArena(Arena& arena, Ref<Stream> content, TextView name, TextView filename,
                        TextView mimetype) {
  return Placed(arena, std::move(content), name, filename, mimetype);
}
Ref<File> File::InArena(Arena& arena, Ref<Stream> content, std::string_view name,
                        std::string_view filename, std::string_view mimetype) {
  return Placed(arena, std::move(content), name, filename, mimetype);
}

Text File::Attribute(Slot slot) const {
  // A stored value hides the placed text even when it is empty, since only its presence is tested.
  if (stored_ && stored_->slots[slot]) return ToText(*stored_->slots[slot]);
  if (!placed_bytes_) return Text(static_cast<const char16_t*>(placed_[slot]), placed_size_[slot]);
  Text text;
  WidenBytes(std::string_view(static_cast<const char*>(placed_[slot]), placed_size_[slot]), text);
  return text;
}

void File::Store(const Text& key, Variant value) {
  if (!stored_) stored_ = std::make_unique<Stored>();
  // Keys match exactly, case included.
  constexpr TextView kKeys[kSlots] = {u"name", u"filename", u"mimetype"};
  // The key "mimetype" fills the third slot; "MimeType" goes to the dictionary, which Attribute
  // does not consult.
  for (int slot = kName; slot < kSlots; ++slot) {
    if (key == kKeys[slot]) {
      stored_->slots[slot] = std::move(value);
      return;
    }
  }
  if (!stored_->others) stored_->others = MakeRef<Dictionary>();
  stored_->others->SetItem(key, std::move(value));
}

void File::SetAttributes(const Variant& key, Variant value) {
  // The key is converted inside the guard, so a failing conversion is reported like a failed
  // store.
  Guarded(kAttributesLetProc, kErrUnknown, [&] { Store(ToText(key), std::move(value)); });
}

bool Files::Add(Ref<File> item, TextView key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFilesAdd, kFilesAddProc);
}
bool Files::Add(Ref<File> item, std::string_view key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFilesAdd, kFilesAddProc);
}

}  // namespace corvane
