#include "platform/runtime/memory.h"

#include <array>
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

#if defined(CORVANE_HUGE_PAGES)
namespace {
// Large rooms given back are kept for the next ones, up to a limit for the whole process: the
// kernel clears every fresh page before its first touch, which for an upload held in memory is
// as much work as copying it in, and a kept room's pages are cleared already. A kept room is
// marked free to the system (MADV_FREE): under memory pressure the kernel takes its pages back,
// and such a page comes back cleared on its next touch. Whoever takes a room writes it before
// reading it (the containers do), so what a kept room last held never shows.
class KeptRooms {
 public:
  static KeptRooms& Get() noexcept {
    static KeptRooms* const kept = new KeptRooms;  // never destroyed: rooms go back until exit
    return *kept;
  }

  // The front `room` bytes of the smallest kept room that holds them, or null. What is left of
  // a larger one stays kept if another large buffer fits in it.
  char* Take(std::size_t room) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i)
      if (pieces_[i].room >= room && (best == count_ || pieces_[i].room < pieces_[best].room))
        best = i;
    if (best == count_) return nullptr;
    Piece& piece = pieces_[best];
    char* const data = piece.data;
    const std::size_t rest = piece.room - room;
    kept_ -= room;
    if (rest >= kLargeBuffer) {
      piece.data += room;
      piece.room = rest;
    } else {
      if (rest > 0) {
        MarkSpare(data + room, rest, false);  // the next mapping there is not ours to mark
        munmap(data + room, rest);
      }
      kept_ -= rest;
      for (std::size_t j = best + 1; j < count_; ++j) pieces_[j - 1] = pieces_[j];  // oldest first
      --count_;
    }
    MarkSpare(data, room, false);
    return data;
  }

  // Keeps [data, data + room), giving the oldest kept rooms back to the system where it would
  // not fit under the limit; a room larger than the limit goes back at once.
  void Give(char* data, std::size_t room) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    if (room > limit_) {
      lock.unlock();
      munmap(data, room);
      return;
    }
    while (count_ > 0 && (count_ == pieces_.size() || kept_ + room > limit_)) Drop(0);
    madvise(data, room, MADV_FREE);
    MarkSpare(data, room, true);
    pieces_[count_++] = Piece{data, room};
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
  };

  // Gives kept room `i` back to the system; the ones after it move down (oldest first).
  void Drop(std::size_t i) noexcept {
    MarkSpare(pieces_[i].data, pieces_[i].room, false);
    munmap(pieces_[i].data, pieces_[i].room);
    kept_ -= pieces_[i].room;
    for (std::size_t j = i + 1; j < count_; ++j) pieces_[j - 1] = pieces_[j];
    --count_;
  }

  std::mutex mutex_;
  std::array<Piece, 16> pieces_{};
  std::size_t count_ = 0;
  std::size_t kept_ = 0;
  std::size_t limit_ = kDefaultKeptRoom;
};
}  // namespace
#endif

void* AllocateBuffer(std::size_t bytes) {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    const std::size_t room = HugeRoom(bytes);
    if (room < bytes || room > std::numeric_limits<std::size_t>::max() - kHugePage)
      throw std::bad_alloc();
    char* data = KeptRooms::Get().Take(room);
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
  return ::operator new(bytes);
}

void FreeBuffer(void* data, std::size_t bytes) noexcept {
#if defined(CORVANE_HUGE_PAGES)
  if (bytes >= kLargeBuffer) {
    const std::size_t room = HugeRoom(bytes);
    KeptRooms::Get().Give(static_cast<char*>(data), room);
    return;
  }
#else
  (void)bytes;
#endif
  ::operator delete(data);
}

void SetKeptRoomLimit(std::size_t bytes) noexcept {
#if defined(CORVANE_HUGE_PAGES)
  KeptRooms::Get().SetLimit(bytes);
#else
  (void)bytes;
#endif
}

std::size_t KeptRoom() noexcept {
#if defined(CORVANE_HUGE_PAGES)
  return KeptRooms::Get().Kept();
#else
  return 0;
#endif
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
