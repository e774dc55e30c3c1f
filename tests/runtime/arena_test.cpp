// Arena: objects placed in it keep their block alive on their own, in whatever order and on
// whatever thread they go; a block is given back only after the arena and the last of its
// objects are gone, and only after that object's destructors have run.
#include "platform/runtime/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/object.h"
#include "runtime/spare_marks.h"

namespace corvane {
namespace {

// An object whose destructor reads what it keeps beside itself and reports it: a block given
// back before the destructor ran would show here (and to the sanitizers).
class Tagged : public Object, public ArenaPlaced {
 public:
  explicit Tagged(std::size_t n, std::string* last_words = nullptr)
      : n_(n), last_words_(last_words) {}
  static Ref<Tagged> In(Arena& arena, std::size_t n, std::string* last_words = nullptr) {
    Tagged* t = new (arena, n) Tagged(n, last_words);
    std::fill_n(ExtraRoom(t), n, static_cast<char>('a' + n % 26));
    return Ref<Tagged>(t);
  }
  ~Tagged() override {
    if (last_words_) *last_words_ = Contents();
  }
  std::string Contents() const { return std::string(ExtraRoom(this), n_); }

 private:
  std::size_t n_;
  std::string* last_words_;
};

class Throwing : public Object, public ArenaPlaced {
 public:
  Throwing() { throw std::runtime_error("no"); }
};

std::string Expected(std::size_t n) {
  return std::string(n, static_cast<char>('a' + n % 26));
}

TEST(Arena, ObjectsOutliveTheArenaAndTheirBlocksGoWithTheLastOfThem) {
  const std::int64_t blocks = Arena::LiveBlocks();
  const std::int64_t objects = Object::LiveObjects();
  std::vector<Ref<Tagged>> held;
  {
    Arena arena;
    // Small ones over many blocks, with large ones (blocks of their own) among them.
    for (std::size_t i = 0; i < 5000; ++i) {
      held.push_back(Tagged::In(arena, i % 97 == 0 ? 70000 + i : i % 40));
      // Aligned to 8 whatever the sizes before it (and whatever a pointer's size).
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(held.back().get()) % 8, 0u) << i;
    }
  }
  Ref<Tagged> on_heap = MakeRef<Tagged>(3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(on_heap.get()) % 8, 0u);
  on_heap.reset();
  EXPECT_GT(Arena::LiveBlocks(), blocks + 5);
  std::shuffle(held.begin(), held.end(), std::mt19937(7));
  // All but one go: every block but that one's is given back.
  Ref<Tagged> last = held.back();
  held.pop_back();
  for (std::size_t i = 0; i < held.size(); ++i) {
    const std::size_t n = held[i]->Contents().size();
    EXPECT_EQ(held[i]->Contents(), Expected(n));
    held[i].reset();
  }
  EXPECT_EQ(Arena::LiveBlocks(), blocks + 1);
  const std::size_t n = last->Contents().size();
  EXPECT_EQ(last->Contents(), Expected(n));
  std::string last_words;
  Ref<Tagged> watched = Tagged::In(*std::make_unique<Arena>(), 12, &last_words);
  watched.reset();
  EXPECT_EQ(last_words, Expected(12));  // its room was still there for its destructor
  last.reset();
  EXPECT_EQ(Arena::LiveBlocks(), blocks);
  EXPECT_EQ(Object::LiveObjects(), objects);
}

TEST(Arena, ObjectsGoneWhileTheArenaFillsDoNotTakeTheBlockWithThem) {
  const std::int64_t blocks = Arena::LiveBlocks();
  Arena arena;
  Tagged::In(arena, 5);  // released at once
  Ref<Tagged> kept = Tagged::In(arena, 6);
  kept.reset();
  EXPECT_EQ(Arena::LiveBlocks(), blocks + 1);
  Ref<Tagged> later = Tagged::In(arena, 7);
  EXPECT_EQ(later->Contents(), Expected(7));
  EXPECT_EQ(Arena::LiveBlocks(), blocks + 1);
}

TEST(Arena, ObjectsMayGoOnOtherThreads) {
  const std::int64_t blocks = Arena::LiveBlocks();
  std::vector<Ref<Tagged>> held[4];
  {
    Arena arena;
    for (std::size_t i = 0; i < 20000; ++i) held[i % 4].push_back(Tagged::In(arena, i % 50));
  }
  std::vector<std::thread> threads;
  for (auto& part : held) threads.emplace_back([&part] { part.clear(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Arena::LiveBlocks(), blocks);
}

// Frees in a batch are given to their blocks when the next free is in another block or the
// outermost batch ends: no block goes before that, every one goes then, and each object's
// destructor still runs with its room there. Another thread's frees meanwhile are its own.
TEST(Arena, BatchedFreesGiveTheBlocksBackWhenTheOutermostBatchEnds) {
  const std::int64_t blocks = Arena::LiveBlocks();
  std::vector<Ref<Tagged>> held;
  std::vector<Ref<Tagged>> elsewhere;
  {
    Arena arena;
    for (std::size_t i = 0; i < 3000; ++i) {
      held.push_back(Tagged::In(arena, i % 211 == 0 ? 50000 + i : i % 30));
      if (i % 3 == 0) elsewhere.push_back(Tagged::In(arena, 8));
    }
  }
  const std::int64_t placed_blocks = Arena::LiveBlocks() - blocks;
  ASSERT_GT(placed_blocks, 10);
  // In position order, then a shuffled rest: runs of one block and frees that jump between them.
  std::shuffle(held.begin() + 2000, held.end(), std::mt19937(11));
  std::string last_words;
  Ref<Tagged> watched = Tagged::In(*std::make_unique<Arena>(), 9, &last_words);
  {
    Arena::BatchedFrees outer;
    {
      Arena::BatchedFrees inner;
      for (std::size_t i = 0; i < 1500; ++i) held[i].reset();
    }
    // The watched object is the last of its block (its arena is gone): the block stays until
    // the batch ends, though the destructor has run.
    const std::int64_t before = Arena::LiveBlocks();
    watched.reset();
    EXPECT_EQ(last_words, Expected(9));
    EXPECT_EQ(Arena::LiveBlocks(), before);
    std::thread other([&] { elsewhere.clear(); });
    other.join();
    for (std::size_t i = 1500; i < held.size(); ++i) {
      EXPECT_EQ(held[i]->Contents(), Expected(held[i]->Contents().size()));
      held[i].reset();
    }
  }
  EXPECT_EQ(Arena::LiveBlocks(), blocks);
  // Without a batch, a free gives its room back at once.
  Ref<Tagged> alone = Tagged::In(*std::make_unique<Arena>(), 4);
  EXPECT_EQ(Arena::LiveBlocks(), blocks + 1);
  alone.reset();
  EXPECT_EQ(Arena::LiveBlocks(), blocks);
}

TEST(Arena, ThePlacedClassStillWorksOnTheHeapAndFailedPlacementsLeaveNothing) {
  const std::int64_t blocks = Arena::LiveBlocks();
  const std::int64_t objects = Object::LiveObjects();
  {
    Ref<Tagged> on_heap = MakeRef<Tagged>(0);
    EXPECT_EQ(Arena::LiveBlocks(), blocks);
    Arena arena;
    EXPECT_THROW(new (arena) Throwing, std::runtime_error);
    EXPECT_THROW(new Throwing, std::runtime_error);
    // Room of no size the machine has fails as out of memory, not as a wrapped-around size.
    EXPECT_THROW(arena.Allocate(std::numeric_limits<std::size_t>::max() - 2), std::bad_alloc);
    EXPECT_THROW(new (arena, std::numeric_limits<std::size_t>::max() - 40) Tagged(0),
                 std::bad_alloc);
  }
  EXPECT_EQ(Arena::LiveBlocks(), blocks);
  EXPECT_EQ(Object::LiveObjects(), objects);
}

// Blocks given back go to the buffer pool: a like run places its objects in the same room. A
// block an object still holds is not among them, on any thread, and the next run leaves that
// object as it was.
TEST(Arena, TheNextArenaOnTheThreadFillsTheBlocksTheLastOneGaveBack) {
  const std::int64_t blocks = Arena::LiveBlocks();
  // About 1.4 MB: blocks of 4 KiB doubling to 512 KiB, and one of 1 MiB.
  auto run = [](std::vector<Ref<Tagged>>& held) {
    Arena arena;
    for (std::size_t i = 0; i < 20000; ++i) held.push_back(Tagged::In(arena, i % 40));
  };
  std::vector<Ref<Tagged>> first;
  run(first);
  std::vector<const void*> rooms;
  for (const Ref<Tagged>& t : first) rooms.push_back(t.get());
  Ref<Tagged> kept = first[10];  // in the first block, of 4 KiB
  first.clear();
  if (test::kAddressSanitizer) {
    EXPECT_TRUE(test::MarkedUnreadable(rooms[19000]));
  }

  std::thread([&] {
    std::vector<Ref<Tagged>> elsewhere;
    run(elsewhere);
    for (const Ref<Tagged>& t : elsewhere) EXPECT_NE(t.get(), kept.get());
  }).join();
  EXPECT_EQ(kept->Contents(), Expected(10));  // the other thread's run left it alone

  std::vector<Ref<Tagged>> second;
  run(second);
  std::size_t same = 0;
  for (std::size_t i = 0; i < second.size(); ++i) {
    same += second[i].get() == rooms[i];
    EXPECT_NE(second[i].get(), kept.get());
  }
  // All but those of the first block: kept holds it, they have a new one.
  EXPECT_GT(same, rooms.size() - 100);
  if (test::kAddressSanitizer) {
    EXPECT_FALSE(test::MarkedUnreadable(rooms[19000]));
  }
  EXPECT_EQ(kept->Contents(), Expected(10));
  second.clear();
  kept.reset();
  EXPECT_EQ(Arena::LiveBlocks(), blocks);
}

}  // namespace
}  // namespace corvane
