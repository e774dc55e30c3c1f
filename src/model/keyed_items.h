// The shape Fields and Files share: a keyed collection of one item type, filled by the run with
// the keyed-then-keyless add, read by position, key or enumeration.
#pragma once

#include "base/error_handling.h"
#include "platform/runtime/collection.h"

namespace corvane {

template <class Item_>
class KeyedItems : public Object {
 public:
  // Looks the argument up in the collection; its failures (9, 5, 13) pass unchanged.
  Ref<Item_> Item(const Variant& index_or_key) const {
    return RefCast<Item_>(items_.Item(index_or_key));
  }
  std::int32_t Count() const noexcept { return items_.Count(); }
  // The items in position order (what the enumerator walks).
  const std::vector<Ref<Object>>& Items() const noexcept { return items_.Items(); }

 protected:
  // Adds under the key; when that fails (the expected cause: the key is in use) the item is
  // added without a key, so that every element of the form ends up here in body order. Only a
  // failure of that second add is reported, with the collection's code and procedure name.
  template <class Key>
  bool AddKeyedThenKeyless(Ref<Item_> item, Key key, std::int32_t code, TextView procedure) {
    Ref<Object> object = std::move(item);  // taken over by the collection only when added
    try {
      if (items_.TryAdd(std::move(object), key)) return true;
    } catch (...) {
    }
    return Guarded(procedure, code, [&] {
      items_.Add(std::move(object));
      return true;
    });
  }

 private:
  Collection items_;
};

}  // namespace corvane
