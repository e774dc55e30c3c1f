#include "platform/runtime/arena.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <utility>

#include "platform/runtime/memory.h"

namespace corvane {

// A block's count starts at this bias while the arena fills it, so that objects deleted before
// it is retired never bring it to 0; retiring adds the objects placed and takes the bias off,
// which leaves the number still alive. No placement pays an atomic operation.
namespace {
constexpr std::uint64_t kBias = std::uint64_t{1} << 62;
constexpr std::size_t kAlign = 8;
// Every piece of room starts with the block it lies in (null: the heap), for Free. The tag takes
// a whole alignment unit, so that the object behind it stays aligned to 8 where a pointer has 4
// bytes too (32-bit builds).
constexpr std::size_t kTag = kAlign;
static_assert(sizeof(void*) <= kTag);

constexpr std::size_t RoundUp(std::size_t bytes) noexcept {
  return (bytes + kAlign - 1) & ~(kAlign - 1);
}

// The frees this thread has counted up and not yet given to their block (see BatchedFrees).
struct PendingFrees {
  void* block = nullptr;
  std::uint64_t count = 0;
  int batches = 0;  // BatchedFrees alive on the thread
};
thread_local PendingFrees pending_frees;
}  // namespace

struct Arena::Block {
  explicit Block(std::size_t size) noexcept : bytes(size) {}
  std::atomic<std::uint64_t> count{kBias};
  std::size_t bytes;  // of the whole block
  // The room handed out follows.
};

Arena::~Arena() {
  if (block_) Retire();
}

void* Arena::HeapRoom(std::size_t bytes) {
  void* raw = ::operator new(kTag + bytes);
  *static_cast<Block**>(raw) = nullptr;
  return static_cast<char*>(raw) + kTag;
}

void Arena::StartBlock(std::size_t bytes) {
  constexpr std::size_t kBlockHeader = RoundUp(sizeof(Block));
  // From the buffer pool: a like run places its objects in the room the last one gave back.
  void* raw = AllocateBuffer(bytes);
  if (block_) Retire();
  block_ = new (raw) Block(bytes);
  live_blocks_.fetch_add(1, std::memory_order_relaxed);
  next_ = static_cast<char*>(raw) + kBlockHeader;
  end_ = static_cast<char*>(raw) + bytes;
  placed_ = 0;
}

void Arena::Retire() noexcept {
  const std::uint64_t add = placed_ - kBias;  // modulo 2^64: count becomes placed - freed
  if (block_->count.fetch_add(add, std::memory_order_acq_rel) + add == 0) Release(block_);
  block_ = nullptr;
  next_ = end_ = nullptr;
  placed_ = 0;
}

void* Arena::Allocate(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  const std::size_t need = kTag + RoundUp(bytes);
  if (need > static_cast<std::size_t>(end_ - next_)) {
    if (need > next_block_ / 4) {
      // A large object gets a block of its own, so the small ones go on filling this one.
      Arena single;
      single.StartBlock(RoundUp(sizeof(Block)) + need);
      void* room = single.Allocate(bytes);
      return room;  // `single` hands its block over to the object
    }
    StartBlock(next_block_);
    next_block_ = std::min(next_block_ * 2, kLargestBlock);
  }
  char* room = next_;
  next_ += need;
  ++placed_;
  *reinterpret_cast<Block**>(room) = block_;
  return room + kTag;
}

void Arena::Free(void* room) noexcept {
  char* tagged = static_cast<char*>(room) - kTag;
  Block* block = *reinterpret_cast<Block**>(tagged);
  if (!block) {
    ::operator delete(tagged);
    return;
  }
  PendingFrees& pending = pending_frees;
  if (pending.batches == 0) return Subtract(block, 1);
  if (pending.block != block) {
    if (pending.count) Subtract(static_cast<Block*>(pending.block), pending.count);
    pending.block = block;
    pending.count = 0;
  }
  ++pending.count;
}

void Arena::Subtract(Block* block, std::uint64_t frees) noexcept {
  if (block->count.fetch_sub(frees, std::memory_order_acq_rel) == frees) Release(block);
}

Arena::BatchedFrees::BatchedFrees() noexcept {
  ++pending_frees.batches;
}

Arena::BatchedFrees::~BatchedFrees() {
  PendingFrees& pending = pending_frees;
  if (--pending.batches > 0 || pending.count == 0) return;
  const std::uint64_t count = std::exchange(pending.count, 0);
  Subtract(static_cast<Block*>(std::exchange(pending.block, nullptr)), count);
}

void Arena::Release(Block* block) noexcept {
  live_blocks_.fetch_sub(1, std::memory_order_relaxed);
  const std::size_t bytes = block->bytes;
  block->~Block();
  FreeBuffer(block, bytes);
}

}  // namespace corvane
