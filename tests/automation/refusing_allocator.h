// An allocator a test can tell to refuse large requests, so that the component runs out of
// memory at one chosen place. It replaces the global operator new of the whole test process,
// the dynamically loaded module included.
#pragma once

#include <cstddef>

namespace corvane_client {

// While it lives, every single allocation of more than `bytes` throws std::bad_alloc.
class RefuseAllocationsAbove {
 public:
  explicit RefuseAllocationsAbove(std::size_t bytes) noexcept;
  ~RefuseAllocationsAbove();
  RefuseAllocationsAbove(const RefuseAllocationsAbove&) = delete;
  RefuseAllocationsAbove& operator=(const RefuseAllocationsAbove&) = delete;
};

}  // namespace corvane_client
