#include "platform/runtime/memory.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ASAN 1
#endif
#endif
#if defined(CORVANE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace corvane {

namespace {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
#define CORVANE_HUGE_PAGES 1
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t HugeRoom(std::size_t bytes) noexcept {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}
#endif
}  // namespace

void AdviseLargeBuffer(void* data, std::size_t bytes) noexcept {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes < 4 * kHugePage) return;
  const std::uintptr_t begin =
      (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

namespace {
std::atomic<LargeBufferObserver> large_buffer_observer{nullptr};

// Only large buffers that are mapped (Linux) are observed.
[[maybe_unused]] void ObserveLarge(std::ptrdiff_t bytes) noexcept {
  if (LargeBufferObserver observe = large_buffer_observer.load(std::memory_order_relaxed))
    observe(bytes);
}
}  // namespace

void ObserveLargeBuffers(LargeBufferObserver observer) noexcept {
  large_buffer_observer.store(observer, std::memory_order_relaxed);
}

void* AllocateBuffer(std::size_t bytes) {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    // Mapped with a huge page to spare, then cut to the aligned room: whole huge pages from its
    // first byte to its last. The advice comes before the first touch (a page touched before it
    // stays small). The rounding costs address space; at most the last huge page is touched
    // beyond the content.
    const std::size_t room = HugeRoom(bytes);
    if (room < bytes || room > std::numeric_limits<std::size_t>::max() - kHugePage)
      throw std::bad_alloc();
    void* mapped =
        mmap(nullptr, room + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(mapped);
    char* const data = reinterpret_cast<char*>(
        (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (data > start) munmap(start, static_cast<std::size_t>(data - start));
    if (char* const end = start + room + kHugePage; end > data + room)
      munmap(data + room, static_cast<std::size_t>(end - (data + room)));
    madvise(data, room, MADV_HUGEPAGE);
    ObserveLarge(static_cast<std::ptrdiff_t>(room));
    return data;
  }
#endif
  return ::operator new(bytes);
}

void FreeBuffer(void* data, std::size_t bytes) noexcept {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    const std::size_t room = HugeRoom(bytes);
    munmap(data, room);
    ObserveLarge(-static_cast<std::ptrdiff_t>(room));
    return;
  }
#else
  (void)bytes;
#endif
  ::operator delete(data);
}

void MarkSpare(const void* data, std::size_t bytes, bool kept) noexcept {
#if defined(CORVANE_ASAN)
  if (kept)
    ASAN_POISON_MEMORY_REGION(data, bytes);
  else
    ASAN_UNPOISON_MEMORY_REGION(data, bytes);
#else
  (void)data;
  (void)bytes;
  (void)kept;
#endif
}

}  // namespace corvane
