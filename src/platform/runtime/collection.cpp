#include "platform/runtime/collection.h"

#include <limits>

#include "platform/runtime/errors.h"

namespace corvane {

namespace {

char16_t FoldChar(char16_t c) noexcept {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace

Text Collection::FoldKey(TextView key) {
  Text folded(key);
  for (char16_t& c : folded) c = FoldChar(c);
  return folded;
}

void Collection::Add(Ref<Object> item, const Text& key) {
  if (!TryAdd(item, key)) RaiseRuntimeError(kKeyAlreadyUsed);
}

bool Collection::TryAdd(const Ref<Object>& item, const Text& key) {
  Text folded = FoldKey(key);
  if (index_.count(folded)) return false;
  if (items_.size() == items_.capacity())  // nothing may fail once the key is indexed
    items_.reserve(items_.empty() ? 8 : items_.size() * 2);
  index_.emplace(std::move(folded), items_.size());
  items_.push_back(item);
  return true;
}

void Collection::Add(Ref<Object> item) {
  items_.push_back(std::move(item));
}

const Ref<Object>& Collection::Item(const Variant& index_or_key) const {
  switch (index_or_key.type()) {
    case VarType::Text: {
      auto found = index_.find(FoldKey(index_or_key.AsText()));
      if (found == index_.end()) RaiseRuntimeError(kInvalidProcedureCall);
      return items_[found->second];
    }
    case VarType::Boolean:
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double: {
      double d = ToDouble(index_or_key);
      std::int32_t position;
      try {
        position = RoundToLong(d);
      } catch (const Failure&) {
        RaiseRuntimeError(kSubscriptOutOfRange);
      }
      if (position < 1 || position > Count()) RaiseRuntimeError(kSubscriptOutOfRange);
      return items_[static_cast<std::size_t>(position) - 1];
    }
    default:
      RaiseRuntimeError(kTypeMismatch);
  }
}

}  // namespace corvane
