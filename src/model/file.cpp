#include "model/file.h"

#include "base/error_handling.h"
#include "model/placed_text.h"

namespace corvane {

namespace {
constexpr char16_t kFilesAddProc[] = u"Files::Add()";
constexpr char16_t kAttributesLetProc[] = u"File::Attributes/Let";
constexpr char16_t kContentValueLetProc[] = u"Content::Value/Let";
}  // namespace

Content::Content(const File& file) : Object(PartOf{file}), stream_(MakeRef<Stream>()) {}

void Content::SetValue(Variant value) {
  Guarded(kContentValueLetProc, [&] {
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
  const View texts[kSlots] = {name, filename, mimetype};
  std::size_t length = 0;
  for (View text : texts) length += text.size();
  File* file = new (arena, TextRoom(length)) File(std::move(content));
  char16_t* room = reinterpret_cast<char16_t*>(ExtraRoom(file));
  for (int slot = kName; slot < kSlots; ++slot) file->placed_[slot] = PlaceText(texts[slot], room);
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
  if (stored_ && stored_->slots[slot]) return ToText(*stored_->slots[slot]);
  return Text(placed_[slot]);
}

void File::Store(const Text& key, Variant value) {
  if (!stored_) stored_ = std::make_unique<Stored>();
  // Keys match exactly, case included.
  constexpr TextView kKeys[kSlots] = {u"name", u"filename", u"mimetype"};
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
  Guarded(kAttributesLetProc, kErrUnknown, [&] { Store(ToText(key), std::move(value)); });
}

bool Files::Add(Ref<File> item, TextView key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFilesAdd, kFilesAddProc);
}

}  // namespace corvane
