// Fields and Field: the text form elements of one upload, by name, position or enumeration.
#pragma once

#include "model/keyed_items.h"
#include "platform/runtime/object.h"
#include "platform/runtime/text.h"

namespace corvane {

class Field : public Object {
 public:
  const Text& Name() const noexcept { return name_; }
  const Text& Value() const noexcept { return value_; }
  void SetName(Text name) { name_ = std::move(name); }
  void SetValue(Text value) { value_ = std::move(value); }

 private:
  Text name_;
  Text value_;
};

class Fields : public KeyedItems<Field> {
 public:
  // Adds under the key, or without a key when the key is in use; true or raises 1020.
  bool Add(Ref<Field> item, const Text& key);
};

}  // namespace corvane
