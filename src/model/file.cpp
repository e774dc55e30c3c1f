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

File::File() : content_(MakeRef<Content>()), attributes_(MakeRef<Dictionary>()) {
  attributes_->Reserve(3);  // "name", "filename", "mimetype"
}

File::File(Ref<Stream> content)
    : content_(MakeRef<Content>(std::move(content))), attributes_(MakeRef<Dictionary>()) {
  attributes_->Reserve(3);
}

void File::SetAttributes(const Text& key, Variant value) {
  Guarded(kAttributesLetProc, kErrUnknown, [&] { attributes_->SetItem(key, std::move(value)); });
}

void File::SetAttributes(const Variant& key, Variant value) {
  Guarded(kAttributesLetProc, kErrUnknown,
          [&] { attributes_->SetItem(ToText(key), std::move(value)); });
}

Text File::Attribute(const Text& key) const {
  if (!attributes_->Exists(key)) return Text();
  return ToText(attributes_->Item(key));
}

bool Files::Add(Ref<File> item, const Text& key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFilesAdd, kFilesAddProc);
}

}  // namespace corvane
