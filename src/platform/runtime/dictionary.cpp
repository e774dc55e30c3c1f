/*
 * Keeps pairs in a vector in order of adding. Each method given a key looks it up with Find first
 * and appends only when it is absent, which keeps keys unique.
 */
#include "platform/runtime/dictionary.h"

#include "platform/runtime/errors.h"

namespace corvane {

std::pair<Text, Variant>* Dictionary::Find(TextView key) noexcept {
  for (auto& entry : entries_)
    if (entry.first == key) return &entry;
  return nullptr;
}

void Dictionary::Add(const Text& key, Variant value) {
  if (Find(key)) RaiseRuntimeError(kKeyAlreadyUsed);
  entries_.emplace_back(key, std::move(value));
}

bool Dictionary::Exists(TextView key) const noexcept {
  return const_cast<Dictionary*>(this)->Find(key) != nullptr;
}

// The reference points into the vector: a later call that adds a key may move the entries and
// leave it dangling.
const Variant& Dictionary::Item(const Text& key) {
  if (auto* entry = Find(key)) return entry->second;
  entries_.emplace_back(key, Variant());
  return entries_.back().second;
}

void Dictionary::SetItem(const Text& key, Variant value) {
  if (auto* entry = Find(key)) {
    entry->second = std::move(value);
  } else {
    entries_.emplace_back(key, std::move(value));
  }
}

Variant Dictionary::TakeItem(const Text& key) {
  // The entry keeps its place, so Exists still finds the key.
  if (auto* entry = Find(key)) return std::exchange(entry->second, Variant());
  entries_.emplace_back(key, Variant());
  return Variant();
}

}  // namespace corvane
