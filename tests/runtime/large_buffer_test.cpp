// Large buffers given back are kept for the next ones, up to the process's limit: the next
// buffer that fits takes a kept room (the front of a larger one), the oldest go back to the
// system when the limit is reached, and no room is ever handed out twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/runtime/memory.h"
#include "runtime/spare_marks.h"

namespace corvane {
namespace {

#if defined(__linux__)
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Starts and ends every test with nothing kept and the default limit.
class KeptRoomTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    SetKeptRoomLimit(0);
    SetKeptRoomLimit(kDefaultKeptRoom);
  }
};

TEST_F(KeptRoomTest, AGivenBackRoomServesTheNextBufferThatFitsAndIsMarkedWhileKept) {
  char* first = static_cast<char*>(AllocateBuffer(9 * kMiB));
  std::memset(first, 'x', 9 * kMiB);
  FreeBuffer(first, 9 * kMiB);
  EXPECT_EQ(KeptRoom(), 10 * kMiB);  // whole huge pages
  if (test::kAddressSanitizer) {
    EXPECT_TRUE(test::MarkedUnreadable(first + 5 * kMiB));
  }

  char* again = static_cast<char*>(AllocateBuffer(9 * kMiB + 5));
  EXPECT_EQ(again, first);
  EXPECT_EQ(KeptRoom(), 0u);
  if (test::kAddressSanitizer) {
    EXPECT_FALSE(test::MarkedUnreadable(again + 5 * kMiB));
  }
  std::memset(again, 'y', 9 * kMiB + 5);
  FreeBuffer(again, 9 * kMiB + 5);
}

TEST_F(KeptRoomTest, TheSmallestRoomThatFitsIsSplitAndWhatNoBufferCouldUseGoesBack) {
  char* big = static_cast<char*>(AllocateBuffer(20 * kMiB));
  char* small = static_cast<char*>(AllocateBuffer(12 * kMiB));
  FreeBuffer(big, 20 * kMiB);
  FreeBuffer(small, 12 * kMiB);
  ASSERT_EQ(KeptRoom(), 32 * kMiB);

  // 8 MiB fits both: it takes the front of the smaller, whose 4 MiB left could hold no large
  // buffer and go back.
  char* a = static_cast<char*>(AllocateBuffer(8 * kMiB));
  EXPECT_EQ(a, small);
  EXPECT_EQ(KeptRoom(), 20 * kMiB);
  // Then the front of the larger, whose rest stays kept for another.
  char* b = static_cast<char*>(AllocateBuffer(10 * kMiB));
  EXPECT_EQ(b, big);
  EXPECT_EQ(KeptRoom(), 10 * kMiB);
  char* c = static_cast<char*>(AllocateBuffer(9 * kMiB));
  EXPECT_EQ(c, big + 10 * kMiB);
  EXPECT_EQ(KeptRoom(), 0u);
  // Each is its own buffer.
  std::memset(a, 'a', 8 * kMiB);
  std::memset(b, 'b', 10 * kMiB);
  std::memset(c, 'c', 9 * kMiB);
  EXPECT_EQ(b[10 * kMiB - 1], 'b');
  EXPECT_EQ(c[0], 'c');
  FreeBuffer(a, 8 * kMiB);
  FreeBuffer(b, 10 * kMiB);
  FreeBuffer(c, 9 * kMiB);
  EXPECT_EQ(KeptRoom(), 8 * kMiB + 10 * kMiB + 10 * kMiB);
}

TEST_F(KeptRoomTest, TheLimitGivesTheOldestRoomsBackAndLargerRoomsAreNeverKept) {
  SetKeptRoomLimit(24 * kMiB);
  void* first = AllocateBuffer(10 * kMiB);
  void* second = AllocateBuffer(10 * kMiB);
  void* third = AllocateBuffer(10 * kMiB);
  FreeBuffer(first, 10 * kMiB);
  FreeBuffer(second, 10 * kMiB);
  FreeBuffer(third, 10 * kMiB);  // the first goes back
  EXPECT_EQ(KeptRoom(), 20 * kMiB);
  void* taken = AllocateBuffer(10 * kMiB);
  EXPECT_TRUE(taken == second || taken == third);  // the first is gone
  EXPECT_EQ(KeptRoom(), 10 * kMiB);

  void* huge = AllocateBuffer(30 * kMiB);
  FreeBuffer(huge, 30 * kMiB);
  EXPECT_EQ(KeptRoom(), 10 * kMiB);

  SetKeptRoomLimit(0);  // keeps none from now on, and gives back what it kept
  EXPECT_EQ(KeptRoom(), 0u);
  FreeBuffer(taken, 10 * kMiB);
  EXPECT_EQ(KeptRoom(), 0u);
}

// A room taken from the middle leaves the others in the order they came: the limit then gives
// back the one kept longest.
TEST_F(KeptRoomTest, TakingARoomKeepsTheOthersOldestFirst) {
  SetKeptRoomLimit(40 * kMiB);
  void* rooms[4];
  for (void*& room : rooms) room = AllocateBuffer(10 * kMiB);
  for (void* room : rooms) FreeBuffer(room, 10 * kMiB);
  void* taken = AllocateBuffer(10 * kMiB);  // all fit alike: the oldest is taken
  EXPECT_EQ(taken, rooms[0]);
  FreeBuffer(taken, 10 * kMiB);  // kept again, now the newest
  void* extra = AllocateBuffer(20 * kMiB);
  FreeBuffer(extra, 20 * kMiB);  // gives back the two kept longest: rooms[1] and rooms[2]
  EXPECT_EQ(KeptRoom(), 40 * kMiB);
  std::vector<void*> left;
  for (int i = 0; i < 2; ++i) left.push_back(AllocateBuffer(10 * kMiB));
  EXPECT_EQ(KeptRoom(), 20 * kMiB);  // both came from kept rooms: the 20 MiB one is left
  EXPECT_TRUE((left[0] == rooms[3] && left[1] == rooms[0]) ||
              (left[0] == rooms[0] && left[1] == rooms[3]));
  for (void* room : left) FreeBuffer(room, 10 * kMiB);
}

TEST_F(KeptRoomTest, ThreadsTakingAndGivingAtOnceNeverShareARoom) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t size = (8 + static_cast<std::size_t>((t + round) % 5)) * kMiB;
        char* room = static_cast<char*>(AllocateBuffer(size));
        const char mark = static_cast<char>('A' + t);
        std::memset(room, mark, size);
        std::this_thread::yield();
        for (std::size_t i = 0; i < size; i += 4096)
          if (room[i] != mark) ++wrong[t];
        FreeBuffer(room, size);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_LE(KeptRoom(), kDefaultKeptRoom);
}
#endif

}  // namespace
}  // namespace corvane
