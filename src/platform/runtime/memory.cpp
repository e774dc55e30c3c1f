#include "platform/runtime/memory.h"

#include <cstdint>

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

void* AllocateBuffer(std::size_t bytes) {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    // Aligned and whole, the buffer is huge pages from its first byte to its last; the advice
    // comes before the first touch (a page touched before it stays small). The rounding costs
    // address space; at most the last huge page is touched beyond the content.
    const std::size_t room = HugeRoom(bytes);
    void* data = ::operator new (room, std::align_val_t{kHugePage});
    madvise(data, room, MADV_HUGEPAGE);
    return data;
  }
#endif
  return ::operator new(bytes);
}

void FreeBuffer(void* data, std::size_t bytes) noexcept {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    // Unsized: not every compiler has sized deallocation on by default.
    ::operator delete (data, std::align_val_t{kHugePage});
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
