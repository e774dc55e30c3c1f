// Fields and Field: the text form elements of one upload, by name, position or enumeration.
#pragma once

#include <memory>
#include <string_view>

#include "model/keyed_items.h"
#include "platform/runtime/arena.h"
#include "platform/runtime/object.h"
#include "platform/runtime/text.h"

namespace corvane {

class Field : public Object, public ArenaPlaced {
 public:
  Field() = default;
  // A field made in the run's arena, its name and value kept right behind it in the same room
  // (bytes are widened one per character): one placement per field, nothing of its own to free.
  static Ref<Field> InArena(Arena& arena, TextView name, TextView value);
  static Ref<Field> InArena(Arena& arena, std::string_view name, std::string_view value);

  // Valid as long as the field is.
  TextView Name() const noexcept { return name_; }
  TextView Value() const noexcept { return value_; }
  void SetName(Text name);
  void SetValue(Text value);

 private:
  // The texts of a field that was given them (SetName, SetValue) rather than made with them.
  struct Owned {
    Text name, value;
  };
  Owned& Own();
  template <class View>
  static Ref<Field> Placed(Arena& arena, View name, View value);

  TextView name_;
  TextView value_;
  std::unique_ptr<Owned> owned_;
};

class Fields : public KeyedItems<Field> {
 public:
  // Adds under the key, or without a key when the key is in use; true or raises 1020.
  bool Add(Ref<Field> item, TextView key);
};

}  // namespace corvane
