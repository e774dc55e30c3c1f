// Storage for large buffers. Uploads fill buffers of hundreds of megabytes that are touched
// once, front to back; on Linux, transparent huge pages make the first touch of such a buffer
// several times cheaper, but only for memory that is advised before it is first touched and
// only for whole, aligned huge pages. Elsewhere these are plain allocations.
#pragma once

#include <cstddef>
#include <new>

namespace corvane {

// Advises huge pages for the untouched buffer [data, data + bytes) when it is large enough to
// matter. Harmless on memory that is already touched, and when the system refuses.
void AdviseLargeBuffer(void* data, std::size_t bytes) noexcept;

// Buffers from this size on are allocated as whole huge pages (see AllocateBuffer).
inline constexpr std::size_t kLargeBuffer = std::size_t{8} << 20;

// Room for `bytes`, through operator new. A large buffer is aligned to the huge page and its
// room rounded up to whole huge pages, and advised before anything touches it, so that even its
// first and last pages are huge. FreeBuffer takes the same size back.
void* AllocateBuffer(std::size_t bytes);
void FreeBuffer(void* data, std::size_t bytes) noexcept;

// Room kept spare for later use is nobody's: under AddressSanitizer it is marked unreadable while
// it is kept (`kept` true) and readable again when it is taken (false), so that a stale pointer
// into it is reported as it would be had the room been freed. Elsewhere nothing.
void MarkSpare(const void* data, std::size_t bytes, bool kept) noexcept;

// An allocator over AllocateBuffer, for the containers that hold upload data.
template <class T>
struct BufferAllocator {
  using value_type = T;
  BufferAllocator() noexcept = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBuffer(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeBuffer(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BufferAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace corvane
