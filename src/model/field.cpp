#include "model/field.h"

namespace corvane {

namespace {
constexpr char16_t kFieldsAddProc[] = u"Fields::Add()";
}

bool Fields::Add(Ref<Field> item, const Text& key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFieldsAdd, kFieldsAddProc);
}

}  // namespace corvane
