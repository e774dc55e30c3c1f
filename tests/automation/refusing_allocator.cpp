/*
 * Sends the replaced forms of new to a single malloc-backed operator, which compares each request
 * with one shared atomic limit. The guard's constructor stores the limit and its destructor resets
 * it to zero. Guards must not overlap, because the end of one lifts the limit for all.
 */
#include "refusing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> refuse_above{0};  // 0: refuse nothing
}  // namespace

// The whole family is replaced, so that every form of new pairs with the delete here.
void* operator new(std::size_t size) {
  // The limit itself still passes: with 1000 stored, 1000 bytes succeed and 1001 throw.
  const std::size_t limit = refuse_above.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion here.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would terminate the process.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace corvane_client {

RefuseAllocationsAbove::RefuseAllocationsAbove(std::size_t bytes) noexcept {
  refuse_above.store(bytes);
}
RefuseAllocationsAbove::~RefuseAllocationsAbove() {
  refuse_above.store(0);
}

}  // namespace corvane_client
