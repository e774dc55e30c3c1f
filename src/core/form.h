// Form: the root of one upload's results and the driver of the upload run. Init reads the
// whole body once, through a new InputStream and Parser, into Fields and Files.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "model/field.h"
#include "model/file.h"
#include "platform/runtime/dictionary.h"

namespace corvane {

class Form : public Object {
 public:
  Form();
  // Published members. Size fails with the overflow error for a body past the 32-bit range.
  std::int32_t Size() const;
  const Ref<corvane::Fields>& Fields() const noexcept { return fields_; }
  const Ref<corvane::Files>& Files() const noexcept { return files_; }

  // Component-internal members.
  // "FormSize" whatever its size (what the C++ API reports).
  std::int64_t BodySize() const;
  std::int32_t RunStatus() const noexcept { return status_; }
  const Ref<Dictionary>& Settings() const noexcept { return settings_; }
  // The upload run, with the caller's settings ("ReadBlockSize", "Timeout") as they are now.
  bool Init(Dictionary& settings);

 private:
  Ref<corvane::Files> files_;
  Ref<corvane::Fields> fields_;
  Ref<Dictionary> settings_;  // "FormSize": the body size the host announced
  std::int32_t status_ = tmUnknown;
};

}  // namespace corvane
