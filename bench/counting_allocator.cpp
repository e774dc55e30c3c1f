#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane::bench {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, so the unsized delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  void* raw = std::malloc(size + kHeader);
  if (!raw) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = size;
  std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t top = peak.load(std::memory_order_relaxed);
  while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(raw) + kHeader;
}

void Free(void* p) noexcept {
  if (!p) return;
  void* raw = static_cast<char*>(p) - kHeader;
  held.fetch_sub(*static_cast<std::size_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}

}  // namespace

std::size_t HeldBytes() noexcept {
  return held.load(std::memory_order_relaxed);
}
void ResetPeak() noexcept {
  peak.store(held.load(std::memory_order_relaxed));
}
std::size_t PeakBytes() noexcept {
  return peak.load(std::memory_order_relaxed);
}

}  // namespace corvane::bench

void* operator new(std::size_t size) {
  return corvane::bench::Allocate(size);
}
void* operator new[](std::size_t size) {
  return corvane::bench::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return corvane::bench::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return corvane::bench::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  corvane::bench::Free(p);
}
void operator delete[](void* p) noexcept {
  corvane::bench::Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  corvane::bench::Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  corvane::bench::Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  corvane::bench::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  corvane::bench::Free(p);
}
