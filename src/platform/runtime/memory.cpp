#include "platform/runtime/memory.h"

#include <array>
#include <bit>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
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
// Heap rooms are pooled from this size on, in classes of powers of two (what arena blocks and
// working buffers are); smaller ones come and go through operator new.
constexpr std::size_t kPooledFrom = 4096;

// The one pool of room given back: a run's working buffer, the blocks its objects were placed
// in, the large buffers its contents filled. Room given back is kept for the next buffer it
// can serve, up to a limit for the whole process, and the oldest kept room goes first when a
// new one would not fit under it. A heap room serves a buffer of its own class (the room given
// back last first); a mapped
// (large) room the first buffer that fits in it, whose front it becomes (what is left stays
// kept when another large buffer fits in it). The kernel clears every fresh page before its
// first touch, which for an upload held in memory is as much work as copying it in; a kept
// room's pages are touched already. A mapped room is marked free to the system (MADV_FREE):
// under memory pressure the kernel takes its pages back, and such a page comes back cleared on
// its next touch. Kept room is nobody's (MarkSpare). Whoever takes a room writes it before
// reading it (the containers and the arena do), so what a kept room last held never shows.
class BufferPool {
 public:
  static BufferPool& Get() noexcept {
    static BufferPool* const pool = new BufferPool;  // never destroyed: rooms go back until exit
    return *pool;
  }

  char* Take(std::size_t room, bool mapped) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      const Piece& piece = pieces_[i];
      if (piece.mapped != mapped) continue;
      if (!mapped) {
        if (piece.room == room) best = i;  // the newest of the class: its pages are the warmest
      } else if (piece.room >= room && (best == count_ || piece.room < pieces_[best].room)) {
        best = i;
      }
    }
    if (best == count_) return nullptr;
    Piece& piece = pieces_[best];
    char* const data = piece.data;
    const std::size_t rest = piece.room - room;
    kept_ -= room;
#if defined(CORVANE_HUGE_PAGES)
    if (mapped && rest >= kLargeBuffer) {
      piece.data += room;
      piece.room = rest;
      MarkSpare(data, room, false);
      return data;
    }
    if (rest > 0) {
      MarkSpare(data + room, rest, false);  // the next mapping there is not ours to mark
      munmap(data + room, rest);
    }
#endif
    kept_ -= rest;
    Remove(best);
    MarkSpare(data, room, false);
    return data;
  }

  // Keeps [data, data + room), giving the oldest kept rooms back where it would not fit under
  // the limit; a room larger than the limit goes back at once.
  void Give(char* data, std::size_t room, bool mapped) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    if (room > limit_) {
      lock.unlock();
      Release(Piece{data, room, mapped});
      return;
    }
    while (count_ > 0 && (count_ == pieces_.size() || kept_ + room > limit_)) Drop(0);
#if defined(CORVANE_HUGE_PAGES)
    if (mapped) madvise(data, room, MADV_FREE);
#endif
    MarkSpare(data, room, true);
    pieces_[count_++] = Piece{data, room, mapped};
    kept_ += room;
  }

  void SetLimit(std::size_t bytes) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = bytes;
    while (count_ > 0 && kept_ > limit_) Drop(0);
  }

  std::size_t Kept() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }

 private:
  struct Piece {
    char* data;
    std::size_t room;
    bool mapped;  // mapped from the system on its own (a large buffer), else from the heap
  };

  static void Release(const Piece& piece) noexcept {
#if defined(CORVANE_HUGE_PAGES)
    if (piece.mapped) {
      munmap(piece.data, piece.room);
      return;
    }
#endif
    ::operator delete(piece.data);
  }
  // Takes piece `i` out; the ones after it move down (oldest first).
  void Remove(std::size_t i) noexcept {
    for (std::size_t j = i + 1; j < count_; ++j) pieces_[j - 1] = pieces_[j];
    --count_;
  }
  // Gives kept room `i` back to the system.
  void Drop(std::size_t i) noexcept {
    const Piece piece = pieces_[i];
    MarkSpare(piece.data, piece.room, false);
    kept_ -= piece.room;
    Remove(i);
    Release(piece);
  }

  std::mutex mutex_;
  std::array<Piece, 64> pieces_{};
  std::size_t count_ = 0;
  std::size_t kept_ = 0;
  std::size_t limit_ = kDefaultKeptRoom;
};

// The class of a heap room for `bytes` (from kPooledFrom on), or 0 where it is not pooled.
std::size_t PooledClass(std::size_t bytes) noexcept {
  // Large buffers are mapped rooms of their own (on Linux), or plain allocations elsewhere,
  // which a rounding to the class would double.
  if (bytes < kPooledFrom || bytes >= kLargeBuffer) return 0;
  return std::bit_ceil(bytes);
}
}  // namespace

std::size_t BufferRoom(std::size_t bytes) noexcept {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    const std::size_t room = HugeRoom(bytes);
    return room < bytes ? bytes : room;
  }
#endif
  if (const std::size_t room = PooledClass(bytes)) return room;
  return bytes;
}

void* AllocateBuffer(std::size_t bytes) {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    const std::size_t room = HugeRoom(bytes);
    if (room < bytes || room > std::numeric_limits<std::size_t>::max() - kHugePage)
      throw std::bad_alloc();
    char* data = BufferPool::Get().Take(room, true);
    if (!data) {
      // Mapped with a huge page to spare, then cut to the aligned room: whole huge pages from
      // its first byte to its last. The advice comes before the first touch (a page touched
      // before it stays small). The rounding costs address space; at most the last huge page
      // is touched beyond the content.
      void* mapped = mmap(nullptr, room + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      char* const start = static_cast<char*>(mapped);
      data = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) &
                                     ~(kHugePage - 1));
      if (data > start) munmap(start, static_cast<std::size_t>(data - start));
      if (char* const end = start + room + kHugePage; end > data + room)
        munmap(data + room, static_cast<std::size_t>(end - (data + room)));
      madvise(data, room, MADV_HUGEPAGE);
    }
    return data;
  }
#endif
  if (const std::size_t room = PooledClass(bytes)) {
    if (char* data = BufferPool::Get().Take(room, false)) return data;
    return ::operator new(room);
  }
  return ::operator new(bytes);
}

void FreeBuffer(void* data, std::size_t bytes) noexcept {
  if (!data) return;
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    BufferPool::Get().Give(static_cast<char*>(data), HugeRoom(bytes), true);
    return;
  }
#endif
  if (const std::size_t room = PooledClass(bytes)) {
    BufferPool::Get().Give(static_cast<char*>(data), room, false);
    return;
  }
  ::operator delete(data);
}

void SetKeptRoomLimit(std::size_t bytes) noexcept {
  BufferPool::Get().SetLimit(bytes);
}

std::size_t KeptRoom() noexcept {
  return BufferPool::Get().Kept();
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
