/*
 * Replaces the global operator new and delete so that a block's requested size joins one shared
 * total when handed out and leaves it when given back. The plain forms keep that size in a header
 * before the block, the aligned forms in a locked table, so a block must return through the family
 * that made it. Count alone raises the total, and the peak with it; frees lower the total and
 * leave the peak standing.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/runtime/memory.h"

namespace corvane::bench {
namespace {

// Both counters are constant-initialized, so allocations made by other files' static constructors
// already find them ready.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, so the unsized delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// With 100 held and a peak of 120, Count(50) gets 150 and tries to store it. If another thread has
// meanwhile set 160, the failed exchange loads 160 into top and the loop ends without lowering the
// peak.
void Count(std::size_t size) noexcept {
  std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t top = peak.load(std::memory_order_relaxed);
  while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
}

// The component maps its large upload buffers itself; they count as held all the same.
const bool large_buffers_counted = [] {
  ObserveLargeBuffers([](std::ptrdiff_t bytes) {
    if (bytes > 0)
      Count(static_cast<std::size_t>(bytes));
    else
      held.fetch_sub(static_cast<std::size_t>(-bytes), std::memory_order_relaxed);
  });
  return true;
}();

// With a 16-byte header, a request for 100 bytes takes 116 from malloc but counts as 100.
void* Allocate(std::size_t size) {
  void* raw = std::malloc(size + kHeader);
  if (!raw) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = size;
  Count(size);
  // The offset equals the strictest fundamental alignment, so the caller's pointer stays as well
  // aligned as malloc's.
  return static_cast<char*>(raw) + kHeader;
}

void Free(void* p) noexcept {
  if (!p) return;
  void* raw = static_cast<char*>(p) - kHeader;
  // The size lies inside the block, so it must be read before the block is freed.
  held.fetch_sub(*static_cast<std::size_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}

// Over-aligned blocks (the component's huge-page buffers) carry no header: one in front would
// touch the first page before its owner advises it. Their sizes are kept aside instead; there
// are only ever a few of them at a time.
struct Aligned {
  void* block;
  std::size_t size;
};
std::mutex aligned_lock;
Aligned aligned_blocks[256];

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  // The size is rounded up to a multiple of the alignment, as C11 asked of aligned_alloc: 5000
  // bytes at 4096 become 8192. The count still takes the 5000.
  void* block = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (!block) throw std::bad_alloc();
  {
    std::lock_guard<std::mutex> lock(aligned_lock);
    Aligned* slot = nullptr;
    for (Aligned& b : aligned_blocks)
      if (!b.block) {
        slot = &b;
        break;
      }
    if (!slot) std::abort();  // more than the table holds: the count would be wrong
    *slot = {block, size};
  }
  Count(size);
  return block;
}

void FreeAligned(void* p) noexcept {
  if (!p) return;
  std::size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(aligned_lock);
    for (Aligned& b : aligned_blocks)
      if (b.block == p) {
        size = b.size;
        // The slot is cleared before the block is freed; afterwards another thread could be given
        // the same address and record it, and this search might clear that entry instead.
        b = {};
        break;
      }
  }
  held.fetch_sub(size, std::memory_order_relaxed);
  std::free(p);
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
// Allocate reports failure by throwing, which must not leave a noexcept function, so it becomes
// the null that nothrow callers test for.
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
// The size passed in is ignored: the header already holds the amount that was counted.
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
void* operator new(std::size_t size, std::align_val_t align) {
  return corvane::bench::AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return corvane::bench::AllocateAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return corvane::bench::AllocateAligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return corvane::bench::AllocateAligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
// Aligned blocks have no header, so Free would read a size from memory before the block.
void operator delete(void* p, std::align_val_t) noexcept {
  corvane::bench::FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  corvane::bench::FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  corvane::bench::FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  corvane::bench::FreeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  corvane::bench::FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  corvane::bench::FreeAligned(p);
}
