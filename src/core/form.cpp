#include "core/form.h"

#include <limits>

#include "base/error_handling.h"
#include "input/input_stream.h"
#include "parser/parser.h"

namespace corvane {

namespace {
constexpr char16_t kInitProc[] = u"Form::Init()";
const Text kFormSizeKey = u"FormSize";
}  // namespace

Form::Form()
    : files_(MakeRef<corvane::Files>()),
      fields_(MakeRef<corvane::Fields>()),
      settings_(MakeRef<Dictionary>()) {
  settings_->Add(kFormSizeKey, std::int32_t{0});
}

std::int32_t Form::Size() const {
  return ToLong(settings_->Item(kFormSizeKey));
}

std::int64_t Form::BodySize() const {
  const Variant size = settings_->Item(kFormSizeKey);
  return size.type() == VarType::Double ? static_cast<std::int64_t>(size.AsDouble()) : ToLong(size);
}

bool Form::Init(Dictionary& settings) {
  return Guarded(kInitProc, [&] {
    // Both are released when Init ends, on success and on failure alike.
    Ref<InputStream> input = MakeRef<InputStream>();
    if (input->Init()) {
      // A 32-bit integer, as scripts read it; a size past that range is kept exactly as a
      // double (up to 2^53), which Size refuses with the overflow error.
      const std::int64_t total = input->TotalBytes();
      if (total >= std::numeric_limits<std::int32_t>::min() &&
          total <= std::numeric_limits<std::int32_t>::max())
        settings_->SetItem(kFormSizeKey, static_cast<std::int32_t>(total));
      else
        settings_->SetItem(kFormSizeKey, static_cast<double>(total));
      input->SetBlockSize(ToLong(settings.Item(u"ReadBlockSize")));
      input->ApplyTimeout(ToLong(settings.Item(u"Timeout")));
      Ref<Parser> parser = MakeRef<Parser>();
      parser->SetInput(input);
      parser->SetForm(fields_, files_);
      status_ = tmInitialized;
      status_ = parser->Run();
    }
    return true;
  });
}

}  // namespace corvane
