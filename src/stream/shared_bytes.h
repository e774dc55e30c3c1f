// SharedBytes: the narrow storage of byte text. A run of bytes in a room from the buffer pool
// that several holders may share: a copy, or a range taken with Slice, references the room
// instead of copying its bytes, so that a part cut off the parser's work buffer costs no copy
// and no buffer of its own.
//
// The rule that keeps sharing sound: the bytes a holder sees never change under it. The room
// keeps a mark, `used`, past everything any holder may see. A holder writes in place only past
// that mark, within the room's capacity, after claiming the bytes it grows by (an atomic
// compare-and-swap from its own end: of two holders that end at the mark, one wins, the other
// moves). Every other change (a write past a mark another holder has moved, growth past the
// capacity) first copies the holder's bytes into a room of its own. A holder alone in its room
// changes it freely. Dropping the front only moves where the holder begins.
#pragma once

#include <atomic>
#include <cstddef>

namespace corvane {

class SharedBytes {
 public:
  SharedBytes() noexcept = default;
  // A copy shares the room.
  SharedBytes(const SharedBytes& other) noexcept;
  SharedBytes(SharedBytes&& other) noexcept;
  SharedBytes& operator=(const SharedBytes& other) noexcept;
  SharedBytes& operator=(SharedBytes&& other) noexcept;
  ~SharedBytes() { Release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* data() const noexcept { return room_ ? Bytes(room_) + begin_ : nullptr; }
  // For writing the bytes the holder has just grown by (resize, reserve first): nothing else.
  char* data() noexcept { return room_ ? Bytes(room_) + begin_ : nullptr; }
  // How many bytes the holder can reach without moving: the room's, past its begin, where it
  // may grow in place; its size otherwise.
  std::size_t capacity() const noexcept;

  // Grows by uninitialised bytes (the caller writes them), or drops the bytes from `n` on.
  void resize(std::size_t n);
  void reserve(std::size_t n);
  // Empty; a room the holder has to itself is kept for what follows.
  void clear() noexcept;
  // Drops the first n bytes (no copy: the holder begins further on).
  void erase_front(std::size_t n) noexcept;
  // The n bytes from `pos` as a holder of their own in the same room.
  SharedBytes Slice(std::size_t pos, std::size_t n) const noexcept;
  // The room the bytes are in (null when there is none), and how far it is written (its mark):
  // what holding a share of it keeps, as far as anyone has touched it.
  const void* RoomId() const noexcept { return room_; }
  std::size_t RoomUsed() const noexcept;

 private:
  struct Room;
  static char* Bytes(Room* room) noexcept;
  bool Alone() const noexcept;
  // Claims [end, begin + n) in place, where the room allows it.
  bool GrowInPlace(std::size_t n) noexcept;
  // The bytes into a room of their own with `capacity` bytes of room.
  void MoveTo(std::size_t capacity);
  void Release() noexcept;

  Room* room_ = nullptr;
  std::size_t begin_ = 0;  // where the holder's bytes begin in the room
  std::size_t size_ = 0;
};

}  // namespace corvane
