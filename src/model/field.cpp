#include "model/field.h"

namespace corvane {

bool Fields::Add(Ref<Field> item, const Text& key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFieldsAdd, u"Fields::Add()");
}

}  // namespace corvane
