/*
 * Keeps objects in adding order and finds them by position or by case-folded key through an
 * open-addressed hash table. items_ and keys_ share an index, and a table_ slot holds that index
 * plus one for a keyed item, whose folded text lies in key_text_. A keyed add hashes, probes,
 * reserves room, grows the table if needed and then writes; a look-up by text uses the same hash
 * and probe. No method removes a single item, so positions stay fixed and probing needs no marks
 * for deleted slots.
 */
#include "platform/runtime/collection.h"

#include <algorithm>
#include <limits>
#include <new>

#include "platform/runtime/arena.h"
#include "platform/runtime/errors.h"

namespace corvane {

namespace {

// A key's character: 16-bit, or a byte (a character of its own value).
char16_t KeyChar(char16_t c) noexcept {
  return c;
}
char16_t KeyChar(char c) noexcept {
  // Through unsigned char, since where char is signed byte 0xE9 would otherwise widen to 0xFFE9
  // and miss the key U+00E9.
  return static_cast<unsigned char>(c);
}

template <class Char>
char16_t FoldChar(Char key_char) noexcept {
  const char16_t c = KeyChar(key_char);
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // 0xD7 is the multiplication sign, not a letter; adding 32 would make it equal to the division
  // sign 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

// The hash of the folded key, folding as it goes (FNV-1a over the 16-bit characters): a key
// of bytes hashes as the same key widened.
template <class Char>
std::uint32_t FoldedHash(std::basic_string_view<Char> key) noexcept {
  std::uint64_t h = 14695981039346656037ull;
  for (Char c : key) h = (h ^ FoldChar(c)) * 1099511628211ull;
  // The table index comes from the low bits, so the high half is mixed into them.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

template <class Char>
bool EqualsFolded(TextView folded, std::basic_string_view<Char> key) noexcept {
  // Folding maps one character to one character, so differing lengths settle it.
  if (folded.size() != key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (folded[i] != FoldChar(key[i])) return false;
  return true;
}

}  // namespace

Collection::~Collection() {
  // Declared before the clear so that the items go while the batch is open; left to the member
  // destructors, they would go after it had closed.
  Arena::BatchedFrees batch;
  items_.clear();
}

Text Collection::FoldKey(TextView key) {
  Text folded(key);
  for (char16_t& c : folded) c = FoldChar(c);
  return folded;
}

void Collection::Add(Ref<Object> item, TextView key) {
  if (!TryAdd(std::move(item), key)) RaiseRuntimeError(kKeyAlreadyUsed);
}

template <class Char>
inline std::size_t Collection::Probe(std::basic_string_view<Char> key,
                              std::uint32_t hash) const noexcept {
  // Needs a table that is not empty: size 0 would wrap the mask. The loop ends because at least
  // half the slots are empty. With 16 slots, hash 0x2F starts at slot 15 and goes on to slot 0.
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = table_[i];
    if (slot.position == 0) return i;
    if (slot.hash != hash) continue;
    const KeySpan& span = keys_[slot.position - 1];
    if (EqualsFolded(TextView(key_text_).substr(span.offset, span.length), key)) return i;
  }
}

inline void Collection::ReserveOneMore(std::size_t key_length) {
  if (items_.size() == items_.capacity() || keys_.size() == keys_.capacity()) {
    const std::size_t room = items_.empty() ? 8 : items_.size() * 2;
    items_.reserve(room);
    keys_.reserve(room);
  }
  // Positions and key offsets are 32-bit, a key's length 31-bit.
  if (items_.size() >= std::numeric_limits<std::uint32_t>::max() ||
      key_text_.size() + key_length > std::numeric_limits<std::uint32_t>::max() ||
      key_length >= (std::size_t{1} << 31))
    throw std::bad_alloc();
  if (key_text_.size() + key_length > key_text_.capacity())
    key_text_.reserve(std::max(key_text_.capacity() * 2, key_text_.size() + key_length));
}

void Collection::Grow() {
  table_.assign(table_.empty() ? 16 : table_.size() * 2, Slot{});
  // The keys again in position order, from their spans: no scan of the old table.
  const std::size_t mask = table_.size() - 1;
  // The keys are known to be distinct, so the first empty slot will do and no text is compared.
  for (std::size_t p = 0; p < keys_.size(); ++p) {
    const KeySpan& span = keys_[p];
    if (!span.keyed) continue;
    std::size_t i = span.hash & mask;
    while (table_[i].position != 0) i = (i + 1) & mask;
    table_[i] = Slot{span.hash, static_cast<std::uint32_t>(p + 1)};
  }
}

bool Collection::TryAdd(Ref<Object>&& item, TextView key) {
  return TryAddKey(std::move(item), key);
}
bool Collection::TryAdd(Ref<Object>&& item, std::string_view key) {
  return TryAddKey(std::move(item), key);
}

template <class Char>
bool Collection::TryAddKey(Ref<Object>&& item, std::basic_string_view<Char> key) {
  const std::uint32_t hash = FoldedHash(key);
  std::size_t slot = 0;
  if (!table_.empty()) {
    slot = Probe(key, hash);
    // A duplicate leaves before anything changes, with the item not yet moved from.
    if (table_[slot].position != 0) return false;
  }
  // Everything that may fail comes first: once the key is indexed, nothing may.
  ReserveOneMore(key.size());
  // Keeps the table at most half full: with 16 slots the ninth key gives 18 > 16 and doubles it to
  // 32. The slot found earlier belongs to the old layout, hence the second probe.
  if ((keyed_ + 1) * 2 > table_.size()) {
    Grow();
    slot = Probe(key, hash);
  }
  // The item is not appended yet, so its 1-based position is the present size plus one.
  table_[slot] = Slot{hash, static_cast<std::uint32_t>(items_.size() + 1)};
  const std::size_t offset = key_text_.size();
  key_text_.append(key.size(), u'\0');  // within the room reserved
  std::transform(key.begin(), key.end(), key_text_.begin() + static_cast<std::ptrdiff_t>(offset),
                 FoldChar<Char>);
  keys_.push_back(
      KeySpan{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(key.size()), 1, hash});
  items_.push_back(std::move(item));
  ++keyed_;
  return true;
}

void Collection::Add(Ref<Object> item) {
  ReserveOneMore(0);
  items_.push_back(std::move(item));
  // An unkeyed item still takes a blank span, which keeps keys_ in step with items_; Grow passes
  // over it.
  keys_.emplace_back();
}

const Ref<Object>& Collection::Item(const Variant& index_or_key) const {
  switch (index_or_key.type()) {
    case VarType::Text: {
      const Text& key = index_or_key.AsText();
      // Without any keyed item there is no table, and Probe must not run.
      if (table_.empty()) RaiseRuntimeError(kInvalidProcedureCall);
      const Slot& slot = table_[Probe(TextView(key), FoldedHash(TextView(key)))];
      if (slot.position == 0) RaiseRuntimeError(kInvalidProcedureCall);
      return items_[slot.position - 1];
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
        // A number that does not fit 32 bits is reported as a bad position, not with the
        // conversion's own error.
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
