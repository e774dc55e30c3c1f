/*
 * Builds form fields in the arena and replaces their texts, with the views that readers get
 * pointing at the placed characters until the first setter call and at owned strings from then on.
 */
#include "model/field.h"

#include "model/placed_text.h"

namespace corvane {

namespace {
constexpr TextView kFieldsAddProc = u"Fields::Add()";
}  // namespace

template <class View>
Ref<Field> Field::Placed(Arena& arena, View name, View value) {
  // The room counts both texts: "id" and "abc" take 5 characters, the name at 0 and the value at
  // 2.
  Field* field = new (arena, TextRoom(name.size() + value.size())) Field;
  char16_t* room = reinterpret_cast<char16_t*>(ExtraRoom(field));
  field->name_ = PlaceText(name, room);
  field->value_ = PlaceText(value, room);
  return Ref<Field>::Made(field);
}

Ref<Field> Field::InArena(Arena& arena, TextView name, TextView value) {
  return Placed(arena, name, value);
}
Ref<Field> Field::InArena(Arena& arena, std::string_view name, std::string_view value) {
  return Placed(arena, name, value);
}

Field::Owned& Field::Own() {
  // Both views move at once, so once owned_ is set neither reads the placed room.
  if (!owned_) {
    owned_ = std::make_unique<Owned>();
    owned_->name = name_;
    owned_->value = value_;
    name_ = owned_->name;
    value_ = owned_->value;
  }
  return *owned_;
}

void Field::SetName(Text name) {
  Owned& owned = Own();
  owned.name = std::move(name);
  // The assignment may change the string's storage, so the view is taken again.
  name_ = owned.name;
}

void Field::SetValue(Text value) {
  Owned& owned = Own();
  owned.value = std::move(value);
  value_ = owned.value;
}

bool Fields::Add(Ref<Field> item, TextView key) {
  return AddKeyedThenKeyless(std::move(item), key, kErrFieldsAdd, kFieldsAddProc);
}

}  // namespace corvane
