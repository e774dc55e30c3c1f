// Storage for large buffers. Uploads fill buffers of hundreds of megabytes that are touched
// once, front to back; on Linux, transparent huge pages make the first touch of such a buffer
// several times cheaper, but only for memory that is advised before it is first touched and
// only for whole, aligned huge pages. Elsewhere these are plain allocations.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace corvane {

// Advises huge pages for the untouched buffer [data, data + bytes) when it is large enough to
// matter. Harmless on memory that is already touched, and when the system refuses.
void AdviseLargeBuffer(void* data, std::size_t bytes) noexcept;

// Buffers from this size on are allocated as whole huge pages (see AllocateBuffer).
inline constexpr std::size_t kLargeBuffer = std::size_t{8} << 20;

// Room for `bytes`. A small buffer comes through operator new. A large one is mapped from the
// system on its own (on Linux), aligned to the huge page, its room rounded up to whole huge
// pages and advised before anything touches it, so that even its first and last pages are huge:
// through the heap, where the allocator's adaptive thresholds put buffers of tens of megabytes
// once larger ones have come and gone, it would get whatever pages the heap's top had, mostly
// small ones, and a run would pay five times as much for its first touch. FreeBuffer takes the
// same size back.
//
// Buffers from 4 KiB on are given back to one pool, whatever they held (a working buffer, an
// arena's block, a large content), and kept for the next buffer they can serve, up to a limit
// for the whole process (kDefaultKeptRoom, SetKeptRoomLimit), the oldest going first: uploads
// that follow one another reuse pages that are touched already instead of having fresh ones
// cleared every time. Smaller buffers come in rooms of a power of two; a large kept room is
// marked free to the system, which takes it back when it runs short of memory.
void* AllocateBuffer(std::size_t bytes);
void FreeBuffer(void* data, std::size_t bytes) noexcept;
// The room AllocateBuffer(bytes) gives (its class, its whole huge pages): a buffer may use all of
// it, and gives it back as FreeBuffer(data, BufferRoom(bytes)).
std::size_t BufferRoom(std::size_t bytes) noexcept;

inline constexpr std::size_t kDefaultKeptRoom = std::size_t{128} << 20;
// The most room kept in all; rooms past a new limit go back now. 0 keeps none.
void SetKeptRoomLimit(std::size_t bytes) noexcept;
// The room kept now.
std::size_t KeptRoom() noexcept;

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

// An allocator that leaves the elements a container grows by uninitialized where they are
// trivial (value-initialization becomes default-initialization): for buffers that are written
// right after they grow, which would otherwise be cleared first.
template <class Base>
struct UninitializedAllocator : Base {
  template <class U>
  struct rebind {
    using other =
        UninitializedAllocator<typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };
  using Base::Base;
  UninitializedAllocator() noexcept = default;
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::allocator_traits<Base>::construct(static_cast<Base&>(*this), at,
                                           std::forward<Args>(args)...);
  }
};

}  // namespace corvane
