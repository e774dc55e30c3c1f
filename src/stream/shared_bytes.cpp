/*
 * Holds runs of bytes as a begin and a size inside a reference-counted room, so copies and slices
 * cost one count increment. Growth goes through resize, which first tries to claim bytes past the
 * room's mark and otherwise slides the bytes down or moves them to a fresh room. The last holder
 * to let go frees the room. A holder without a room has begin and size zero.
 */
#include "stream/shared_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/runtime/memory.h"

namespace corvane {

// A room's header, at the front of its buffer; its bytes follow at kHeader (a cache line, so
// that they begin aligned as a buffer of their own would).
struct SharedBytes::Room {
  std::atomic<std::size_t> refs;
  std::atomic<std::size_t> used;  // no holder sees a byte at or past this
  std::size_t capacity;           // bytes after the header
};

namespace {
constexpr std::size_t kHeader = 64;
static_assert(sizeof(std::atomic<std::size_t>) * 2 + sizeof(std::size_t) <= kHeader);

// The room for at least `capacity` bytes: all that the buffer pool gives for it.
std::size_t RoomFor(std::size_t capacity) {
  // Without this check the sum below would wrap round and ask for a tiny room.
  if (capacity > std::numeric_limits<std::size_t>::max() - kHeader) throw std::bad_alloc();
  return BufferRoom(kHeader + capacity);
}
}  // namespace

char* SharedBytes::Bytes(Room* room) noexcept {
  return reinterpret_cast<char*>(room) + kHeader;
}

SharedBytes::SharedBytes(const SharedBytes& other) noexcept
    : room_(other.room_), begin_(other.begin_), size_(other.size_) {
  if (room_) room_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedBytes::SharedBytes(SharedBytes&& other) noexcept
    : room_(other.room_), begin_(other.begin_), size_(other.size_) {
  other.room_ = nullptr;
  other.begin_ = other.size_ = 0;
}

SharedBytes& SharedBytes::operator=(const SharedBytes& other) noexcept {
  if (this != &other) {
    if (other.room_) other.room_->refs.fetch_add(1, std::memory_order_relaxed);
    Release();
    room_ = other.room_;
    begin_ = other.begin_;
    size_ = other.size_;
  }
  return *this;
}

SharedBytes& SharedBytes::operator=(SharedBytes&& other) noexcept {
  if (this != &other) {
    Release();
    room_ = other.room_;
    begin_ = other.begin_;
    size_ = other.size_;
    other.room_ = nullptr;
    other.begin_ = other.size_ = 0;
  }
  return *this;
}

void SharedBytes::Release() noexcept {
  // The holder that takes the count from 1 to 0 frees the room; acquire-release ordering makes the
  // other holders' accesses happen before that.
  if (room_ && room_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const std::size_t room = kHeader + room_->capacity;
    room_->~Room();
    FreeBuffer(room_, room);
  }
  room_ = nullptr;
  begin_ = size_ = 0;
}

bool SharedBytes::Alone() const noexcept {
  // Needs a room, so callers test room_ first. A count of 1 can rise only through this holder.
  return room_->refs.load(std::memory_order_acquire) == 1;
}

std::size_t SharedBytes::RoomUsed() const noexcept {
  return room_ ? room_->used.load(std::memory_order_acquire) : 0;
}

std::size_t SharedBytes::capacity() const noexcept {
  if (!room_) return 0;
  // With 1000 bytes of room, begin 200 and size 300, this gives 800 if alone or if the mark is
  // 500, and 300 otherwise.
  if (Alone() || room_->used.load(std::memory_order_acquire) == begin_ + size_)
    return room_->capacity - begin_;
  return size_;
}

// Here n is the whole new size, not the increase: begin 100, size 50 and n 80 move the mark from
// 150 to 180. If another holder has moved the mark, the exchange fails and nothing changes.
bool SharedBytes::GrowInPlace(std::size_t n) noexcept {
  if (!room_ || n > room_->capacity - begin_) return false;
  if (Alone()) {
    room_->used.store(begin_ + n, std::memory_order_relaxed);
    return true;
  }
  std::size_t end = begin_ + size_;
  return room_->used.compare_exchange_strong(end, begin_ + n, std::memory_order_acq_rel);
}

void SharedBytes::MoveTo(std::size_t capacity) {
  capacity = std::max(capacity, size_);
  const std::size_t room = RoomFor(capacity);
  Room* const fresh = new (AllocateBuffer(room)) Room{{1}, {size_}, room - kHeader};
  if (size_ > 0) std::memcpy(Bytes(fresh), data(), size_);
  // Release zeroes size_, so it is kept aside; the old room must live until its bytes are copied.
  const std::size_t size = size_;
  Release();
  room_ = fresh;
  size_ = size;
}

void SharedBytes::resize(std::size_t n) {
  if (n <= size_) {
    size_ = n;
    // A shared room keeps its mark, since others may still see the dropped bytes.
    if (room_ && Alone()) {
      if (size_ == 0) begin_ = 0;
      room_->used.store(begin_ + size_, std::memory_order_relaxed);
    }
    return;
  }
  if (GrowInPlace(n)) {
    size_ = n;
    return;
  }
  // With capacity 1000, begin 700, size 200 and n 400, the end would be 1100, so the 200 bytes
  // slide to the front. Above half full, a new room is taken instead.
  if (room_ && Alone() && n <= room_->capacity && size_ <= room_->capacity / 2) {
    // Alone in a room whose front is dropped: the bytes move down rather than to new room.
    std::memmove(Bytes(room_), data(), size_);
    begin_ = 0;
  } else {
    // Twice the size, so that appends cost amortized constant time.
    MoveTo(std::max(n, size_ <= std::numeric_limits<std::size_t>::max() / 2 ? 2 * size_ : n));
  }
  room_->used.store(begin_ + n, std::memory_order_relaxed);
  size_ = n;
}

void SharedBytes::reserve(std::size_t n) {
  if (n > capacity()) MoveTo(n);
}

void SharedBytes::clear() noexcept {
  if (room_ && Alone()) {
    begin_ = size_ = 0;
    room_->used.store(0, std::memory_order_relaxed);
  } else {
    Release();
  }
}

void SharedBytes::erase_front(std::size_t n) noexcept {
  n = std::min(n, size_);
  // Begin plus size stays the same, so the mark needs no change while bytes remain.
  begin_ += n;
  size_ -= n;
  if (size_ == 0 && room_ && Alone()) {
    begin_ = 0;
    room_->used.store(0, std::memory_order_relaxed);
  }
}

SharedBytes SharedBytes::Slice(std::size_t pos, std::size_t n) const noexcept {
  SharedBytes slice;
  pos = std::min(pos, size_);
  n = std::min(n, size_ - pos);
  // Also covers a holder without a room, whose size is zero, before room_ is dereferenced.
  if (n == 0) return slice;
  room_->refs.fetch_add(1, std::memory_order_relaxed);
  slice.room_ = room_;
  slice.begin_ = begin_ + pos;
  slice.size_ = n;
  return slice;
}

}  // namespace corvane
