// Arena: room for the many small objects one run makes, handed out front to back from a few
// blocks that grow geometrically, instead of a heap block per object (and per text of it).
//
// An object placed in an arena keeps its block alive on its own: a block goes back to the heap
// once the arena has moved past it (or is gone) and the last object placed in it is deleted, on
// whatever thread that happens. So an object a client still holds stays valid after whatever
// made it is gone; it holds the rest of its block with it.
//
// Runs follow one another and place much the same objects each time: blocks come from the
// buffer pool (AllocateBuffer) and go back to it, so that the next run fills pages already
// touched rather than fresh ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace corvane {

class Arena {
 public:
  // Blocks start at kFirstBlock bytes and double up to kLargestBlock: a larger form goes on in
  // blocks of that size (so that the room held and not yet used stays below it).
  static constexpr std::size_t kFirstBlock = 4096;
  static constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

  Arena() noexcept = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // Lets go of the block being filled; it goes when its objects do.
  ~Arena();

  // Room for one object of `bytes`, aligned to 8; it counts in its block until Free.
  void* Allocate(std::size_t bytes);
  // Gives an object's room back. Room that came from ArenaPlaced's plain new (no arena) goes
  // back to the heap.
  static void Free(void* room) noexcept;

  // While one is alive on a thread, the room that thread frees (Free) is counted up and given
  // back to its block only when the next free is in another block or the outermost one ends:
  // one locked subtraction for a run of objects of one block instead of one each (a collection
  // that lets go of its items frees them one after another, in the order they were placed).
  // Room goes back a little later than its object, never earlier.
  class BatchedFrees {
   public:
    BatchedFrees() noexcept;
    BatchedFrees(const BatchedFrees&) = delete;
    BatchedFrees& operator=(const BatchedFrees&) = delete;
    ~BatchedFrees();
  };

  // Blocks of every arena not yet given back (those kept in the buffer pool not counted), for
  // tests of the lifetime rules.
  static std::int64_t LiveBlocks() noexcept { return live_blocks_.load(std::memory_order_relaxed); }

 private:
  struct Block;
  friend class ArenaPlaced;
  // Room of `bytes` on the heap that Free tells from arena room.
  static void* HeapRoom(std::size_t bytes);
  void StartBlock(std::size_t bytes);
  // Hands the block over to its objects: it goes with the last of them.
  void Retire() noexcept;
  static void Release(Block* block) noexcept;
  // Takes `frees` objects' room off the block's count, releasing it at 0.
  static void Subtract(Block* block, std::uint64_t frees) noexcept;

  Block* block_ = nullptr;
  char* next_ = nullptr;  // free room in block_ from here to end_
  char* end_ = nullptr;
  std::uint64_t placed_ = 0;              // objects placed in block_ so far
  std::size_t next_block_ = kFirstBlock;  // bytes of the next block (doubles each time)
  static inline std::atomic<std::int64_t> live_blocks_{0};
};

// Base for a class whose objects may live in an arena: `new (arena) T(...)` places one there,
// `new (arena, extra) T(...)` with `extra` bytes right behind it (for texts the object keeps
// beside itself, see ExtraRoom), plain `new T(...)` on the heap as usual. `delete` (as
// Object::Release does it) gives the room back where it came from, after every destructor has
// run. Objects are aligned to 8; a class that needs more must not use it.
class ArenaPlaced {
 public:
  static void* operator new(std::size_t bytes) { return Arena::HeapRoom(bytes); }
  static void* operator new(std::size_t bytes, Arena& arena) { return arena.Allocate(bytes); }
  static void* operator new(std::size_t bytes, Arena& arena, std::size_t extra) {
    if (extra > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    return arena.Allocate(bytes + extra);
  }
  static void operator delete(void* room) noexcept { Arena::Free(room); }
  // For a constructor that throws.
  static void operator delete(void* room, Arena&) noexcept { Arena::Free(room); }
  static void operator delete(void* room, Arena&, std::size_t) noexcept { Arena::Free(room); }

 protected:
  // The extra bytes that `chars` 16-bit characters take (failing as out of memory where that
  // has no size).
  static std::size_t TextRoom(std::size_t chars) {
    if (chars > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
    return chars * sizeof(char16_t);
  }
  // The `extra` bytes placed behind an object of type T by `new (arena, extra) T`.
  template <class T>
  static char* ExtraRoom(T* object) noexcept {
    return reinterpret_cast<char*>(object) + sizeof(T);
  }
  template <class T>
  static const char* ExtraRoom(const T* object) noexcept {
    return reinterpret_cast<const char*>(object) + sizeof(T);
  }
};

}  // namespace corvane
