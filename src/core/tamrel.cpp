/*
 * Front object of an upload: it keeps the settings in a dictionary and passes them to Form::Init
 * when the form is first read. Timeout and block size therefore have to be set before that read to
 * affect the run.
 */
#include "core/tamrel.h"

#include <string>

#include "base/error_handling.h"
#include "base/globals.h"

#ifndef CORVANE_VERSION_MAJOR
#error "the build defines the version record (CORVANE_VERSION_MAJOR ...)"
#endif

namespace corvane {

namespace {
constexpr char16_t kFormGetProc[] = u"Tamrel::Form/Get";
const Text kReadBlockSizeKey = u"ReadBlockSize";
const Text kTimeoutKey = u"Timeout";
}  // namespace

VersionRecord ComponentVersion() noexcept {
  return {CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH,
          CORVANE_VERSION_TWEAK};
}

Tamrel::Tamrel() {
  // The level belongs to the thread, so a new Tamrel also switches debugging off for those already
  // there; DebugInput is kept.
  Globals::SetDebugMode(0);
  form_ = MakeRef<corvane::Form>();
  settings_ = MakeRef<Dictionary>();
  settings_->Add(kReadBlockSizeKey, kDefaultReadBlockSize);
  settings_->Add(kTimeoutKey, kDefaultTimeout);
}

Ref<Form> Tamrel::Form() {
  return Guarded(kFormGetProc, [&] {
    // A failure while the input is being initialised leaves tmUnknown, so the next read tries
    // again.
    if (form_->RunStatus() == tmUnknown) form_->Init(*settings_);
    return form_;
  });
}

Text Tamrel::Version() const {
  const VersionRecord v = ComponentVersion();
  return FromUtf8(std::to_string(v.major) + "." + std::to_string(v.minor));
}

std::int32_t Tamrel::Timeout() const {
  return ToLong(settings_->Item(kTimeoutKey));
}
void Tamrel::SetTimeout(std::int32_t seconds) {
  settings_->SetItem(kTimeoutKey, seconds);
}
std::int32_t Tamrel::ReadBlockSize() const {
  return ToLong(settings_->Item(kReadBlockSizeKey));
}
void Tamrel::SetReadBlockSize(std::int32_t size) {
  // Stored unchecked; InputStream::SetBlockSize drops values below 64 during the run.
  settings_->SetItem(kReadBlockSizeKey, size);
}
void Tamrel::SetDebugMode(std::int32_t level) noexcept {
  Globals::SetDebugMode(level);
}
Text Tamrel::DebugInput() const {
  return Globals::DebugInput();
}
void Tamrel::SetDebugInput(const Text& text) {
  Globals::DebugInput() = text;
}

}  // namespace corvane
