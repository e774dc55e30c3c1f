// Enumerator: what NewEnum hands out, an IEnumVARIANT over a collection's items in position
// order. It holds the collection, so it stays valid after everything else is released.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "automation/face.h"

namespace corvane::automation {

class Enumerator : public Object {
 public:
  // `items` belongs to `owner`, which the enumerator keeps alive.
  Enumerator(Ref<Object> owner, const std::vector<Ref<Object>>& items, std::size_t next = 0)
      : owner_(std::move(owner)), items_(items), next_(next) {}

  const Ref<Object>& owner() const noexcept { return owner_; }
  const std::vector<Ref<Object>>& items() const noexcept { return items_; }
  std::size_t next() const noexcept { return next_; }
  void set_next(std::size_t next) noexcept { next_ = next; }

 private:
  Ref<Object> owner_;
  const std::vector<Ref<Object>>& items_;
  std::size_t next_;  // 0-based position of the next item to hand out
};

std::unique_ptr<FaceBase> MakeEnumeratorFace(Enumerator& enumerator);

}  // namespace corvane::automation
