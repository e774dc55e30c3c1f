#include "model/file.h"

#include "base/error_handling.h"

namespace corvane {

namespace {
constexpr char16_t kFilesAddProc[] = u"Files::Add()";
constexpr char16_t kAttributesLetProc[] = u"File::Attributes/Let";
constexpr char16_t kContentValueLetProc[] = u"Content::Value/Let";
}  // namespace

Content::Content() : stream_(MakeRef<Stream>()) {}

void Content::SetValue(Variant value) {
  Guarded(kContentValueLetProc, [&] {
    stream_ = MakeRef<Stream>();
    stream_->AllowSpill();
    stream_->Append(std::move(value));
  });
}

Content::Content(Ref<Stream> stream) : stream_(std::move(stream)) {
  stream_->AllowSpill();
}

void Content::AdoptStream(Ref<Stream> stream) {
  stream->AllowSpill();
  stream_ = std::move(stream);
}

File::File() : content_(MakeRef<Content>()) {}

File::File(Ref<Stream> content) : content_(MakeRef<Content>(std::move(content))) {}

File::File(Ref<Stream> content, Variant name, Variant filename, Variant mimetype)
    : content_(MakeRef<Content>(std::move(content))),
      name_(std::move(name)),
      filename_(std::move(filename)),
      mimetype_(std::move(mimetype)) {}

File::File(Placed, Arena& arena, Ref<Stream> content, Variant name, Variant filename,
           Variant mimetype)
    : content_(new (arena) Content(std::move(content))),
      name_(std::move(name)),
      filename_(std::move(filename)),
      mimetype_(std::move(mimetype)) {}

Ref<File> File::InArena(Arena& arena, Ref<Stream> content, Variant name, Variant filename,
                        Variant mimetype) {
  return Ref<File>(new (arena) File(Placed{}, arena, std::move(content), std::move(name),
                                    std::move(filename), std::move(mimetype)));
}

Variant* File::Slot(TextView key) noexcept {
  if (key == u"name") return &name_;
  if (key == u"filename") return &filename_;
  if (key == u"mimetype") return &mimetype_;
  return nullptr;
}

void File::Store(const Text& key, Variant value) {
  if (Variant* slot = Slot(key)) {
    *slot = std::move(value);
    return;
  }
  if (!other_attributes_) other_attributes_ = MakeRef<Dictionary>();
  other_attributes_->SetItem(key, std::move(value));
}

void File::SetAttributes(const Text& key, Variant value) {
  Guarded(kAttributesLetProc, kErrUnknown, [&] { Store(key, std::move(value)); });
}

void File::SetAttributes(const Variant& key, Variant value) {
  Guarded(kAttributesLetProc, kErrUnknown, [&] { Store(ToText(key), std::move(value)); });
}

bool Files::Add(Ref<File> item, const Text& key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFilesAdd, kFilesAddProc);
}

}  // namespace corvane
