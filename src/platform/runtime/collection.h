// Collection: the scripting runtime's ordered collection of objects with optional keys, behind
// Fields and Files.
//
// Positions run from 1 to Count in the order of adding. Keys are unique and compared without
// regard to case (ASCII and Latin-1 letters fold, as the host's comparison does for the byte
// text that names arrive as). Look-ups by key go through a hash index, never a scan.
//
// Decided where the collection's behaviour is open:
//  - The empty text is a key like any other: the first unnamed element holds it, and a look-up
//    by "" finds that element.
//  - Look-up arguments: integers and doubles select by position, a fraction rounded to the
//    nearest integer with halves to even (2.5 is position 2); a Boolean is a number (True is -1,
//    False 0), so it is always out of range. Positions outside 1..Count, and numbers outside the
//    32-bit range, fail with 9. Text selects by key (the text "1" is a key) and fails with 5
//    when no item has it. Empty, null, objects and arrays are no position and no key: they fail
//    with 13 (type mismatch).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/runtime/object.h"
#include "platform/runtime/variant.h"

namespace corvane {

class Collection : public Object {
 public:
  Collection() = default;
  // Lets go of the items in position order, their arena room given back in batches.
  ~Collection() override;

  // Appends the item under the key; fails with 457 when the key is in use (the collection is
  // left as it was).
  void Add(Ref<Object> item, TextView key);
  // The same, answering false instead of failing when the key is in use: a form with many
  // elements of one name pays no exception per element. The item is taken over only when it
  // is added (true); otherwise the caller still holds it.
  bool TryAdd(Ref<Object>&& item, TextView key);
  // The same with a key of bytes, one per character (as the key widened).
  bool TryAdd(Ref<Object>&& item, std::string_view key);
  // Appends the item without a key: reachable by position and enumeration only.
  void Add(Ref<Object> item);

  // The item at a position or under a key (see above for the errors).
  const Ref<Object>& Item(const Variant& index_or_key) const;
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  // Position order, for enumeration.
  const std::vector<Ref<Object>>& Items() const noexcept { return items_; }

  // The key as compared: letters folded to lower case.
  static Text FoldKey(TextView key);

 private:
  // The index: open addressing over the positions of keyed items, so that a key costs no
  // allocation of its own, and a look-up touches one flat table of 8-byte slots. Keys are
  // folded and hashed in one pass as they are read, never copied to be compared.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = 0;  // 1-based; 0: empty
  };
  // An item's key: where its folded text is, and its hash, so that growing the index reads
  // the keys in order instead of scanning the old table.
  struct KeySpan {
    std::uint32_t offset = 0;  // in key_text_
    std::uint32_t length : 31 = 0;
    std::uint32_t keyed : 1 = 0;  // 0: the item has no key
    std::uint32_t hash = 0;
  };
  // The slot holding the key (as given, not yet folded), or the empty slot where it would go.
  template <class Char>
  std::size_t Probe(std::basic_string_view<Char> key, std::uint32_t hash) const noexcept;
  template <class Char>
  bool TryAddKey(Ref<Object>&& item, std::basic_string_view<Char> key);
  void Grow();
  // Room for one more item (and its key) without any allocation once the key is indexed.
  void ReserveOneMore(std::size_t key_length);

  std::vector<Ref<Object>> items_;
  std::vector<KeySpan> keys_;  // the key of each item by position
  Text key_text_;              // every folded key, one after another: no allocation per key
  std::vector<Slot> table_;    // size a power of two, at most half full
  std::size_t keyed_ = 0;      // items with a key
};

}  // namespace corvane
