// Dictionary: the scripting runtime's keyed store, as the settings dictionaries, the part
// records and the file attribute stores use it. Keys are texts compared exactly (with case);
// entries keep the order in which they were added.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/runtime/object.h"
#include "platform/runtime/variant.h"

namespace corvane {

class Dictionary : public Object {
 public:
  // Fails with runtime error 457 when the key is present; the store is left as it was.
  void Add(const Text& key, Variant value);
  bool Exists(TextView key) const noexcept;
  // Reading an absent key yields the empty value and adds the key with it.
  const Variant& Item(const Text& key);
  // Adds the key or replaces its value.
  void SetItem(const Text& key, Variant value);
  // Hands the value out, leaving the empty value in its place (an absent key reads as empty
  // and is added, as Item does). Lets large texts move instead of being copied.
  Variant TakeItem(const Text& key);
  std::size_t Count() const noexcept { return entries_.size(); }
  // Room for n entries, for a store whose keys are known ahead.
  void Reserve(std::size_t n) { entries_.reserve(n); }
  const std::vector<std::pair<Text, Variant>>& Entries() const noexcept { return entries_; }

 private:
  // Stores here hold a handful of keys, so a scan beats hashing.
  std::pair<Text, Variant>* Find(TextView key) noexcept;
  std::vector<std::pair<Text, Variant>> entries_;
};

}  // namespace corvane
