// Makes allocations fail on demand, for tests of what a failed allocation leaves behind.
//
// This header replaces the global allocation functions, so include it in exactly one source
// file of a test binary. While a FailAllocationsFrom is alive on a thread, every allocation of
// at least its size in bytes made on that thread throws std::bad_alloc; smaller ones succeed, as
// they usually do when one large request cannot be met.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace corvane::test {

inline thread_local std::size_t fail_allocations_from = std::numeric_limits<std::size_t>::max();

class FailAllocationsFrom {
 public:
  explicit FailAllocationsFrom(std::size_t bytes) : saved_(fail_allocations_from) {
    fail_allocations_from = bytes;
  }
  ~FailAllocationsFrom() { fail_allocations_from = saved_; }
  FailAllocationsFrom(const FailAllocationsFrom&) = delete;
  FailAllocationsFrom& operator=(const FailAllocationsFrom&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace corvane::test

// Not inlined, so that the compiler does not pair our malloc and free across call sites.
void* operator new(std::size_t n) {
  if (n >= corvane::test::fail_allocations_from) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return ::operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  return ::operator new(n, tag);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
// Over-aligned requests (the component's huge-page buffers) fail the same way.
void* operator new(std::size_t n, std::align_val_t align) {
  if (n >= corvane::test::fail_allocations_from) throw std::bad_alloc();
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t align) {
  return ::operator new(n, align);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
