/*
 * Drives one upload run: Init prepares an InputStream, hands it with this form to a Parser, and
 * keeps the status the parser returns.
 */
#include "core/form.h"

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

bool Form::Init(Dictionary& settings) {
  return Guarded(kInitProc, [&] {
    // Both are released when Init ends, on success and on failure alike.
    Ref<InputStream> input = MakeRef<InputStream>();
    if (input->Init()) {
      settings_->SetItem(kFormSizeKey, input->TotalBytes());
      // Must follow input->Init(), which ends by setting a block size of its own; a setting below
      // 64 leaves that one standing.
      input->SetBlockSize(ToLong(settings.Item(u"ReadBlockSize")));
      input->ApplyTimeout(ToLong(settings.Item(u"Timeout")));
      Ref<Parser> parser = MakeRef<Parser>();
      parser->SetInput(input);
      parser->SetForm(Ref<Form>(this));
      // Set before Run so that a throwing parse leaves the form started, and Tamrel::Form does not
      // run it again.
      status_ = tmInitialized;
      status_ = parser->Run();
    }
    return true;
  });
}

}  // namespace corvane
