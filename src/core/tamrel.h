// Tamrel: the one class a script creates. It holds the run's settings, owns the Form that
// performs the run on first read, and offers the debug switches of its apartment.
#pragma once

#include <cstdint>

#include "core/form.h"
#include "platform/runtime/dictionary.h"

namespace corvane {

class Tamrel : public Object {
 public:
  Tamrel();
  // Runs the upload on first use (while the status is tmUnknown), then returns the form.
  Ref<corvane::Form> Form();
  std::int32_t Status() const noexcept { return form_->RunStatus(); }
  Text Version() const;
  std::int32_t Timeout() const;
  void SetTimeout(std::int32_t seconds);
  std::int32_t ReadBlockSize() const;
  void SetReadBlockSize(std::int32_t size);
  // Put only: there is no get accessor.
  void SetDebugMode(std::int32_t level) noexcept;
  Text DebugInput() const;
  void SetDebugInput(const Text& text);

  static constexpr std::int32_t kDefaultReadBlockSize = 524288;
  static constexpr std::int32_t kDefaultTimeout = -1;

 private:
  Ref<corvane::Form> form_;
  Ref<Dictionary> settings_;  // "ReadBlockSize", "Timeout"
};

// The component's version record.
struct VersionRecord {
  std::int32_t major, minor, patch, tweak;
};
VersionRecord ComponentVersion() noexcept;

}  // namespace corvane
