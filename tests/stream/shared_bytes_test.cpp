// Shared byte storage: holders that share a room never see each other's changes, whichever
// changes and however (grown in place, cut back and grown again, front dropped, cleared,
// reserved), and of two holders that end where the room's bytes end only one grows in
// place, also when they race on two threads.
#include "stream/shared_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane {
namespace {

std::string_view View(const SharedBytes& b) {
  return std::string_view(b.data(), b.size());
}

void Append(SharedBytes& b, std::string_view text) {
  const std::size_t at = b.size();
  b.resize(at + text.size());
  std::memcpy(b.data() + at, text.data(), text.size());
}

SharedBytes Of(std::string_view text) {
  SharedBytes b;
  b.reserve(256);  // room to spare: growth in place is possible
  Append(b, text);
  return b;
}

struct Change {
  const char* name;
  std::function<void(SharedBytes&)> apply;
  std::string after;  // what the changed holder holds then (from "0123456789")
};

TEST(SharedBytes, AChangeOfOneHolderNeverShowsInAnother) {
  const std::vector<Change> changes = {
      {"grow", [](SharedBytes& b) { Append(b, "abc"); }, "0123456789abc"},
      {"cut and grow", [](SharedBytes& b) { b.resize(4), Append(b, "xy"); }, "0123xy"},
      {"drop the front and grow",
       [](SharedBytes& b) { b.erase_front(8), Append(b, "zz"); },
       "89zz"},
      {"clear and grow", [](SharedBytes& b) { b.clear(), Append(b, "new"); }, "new"},
      {"reserve and grow", [](SharedBytes& b) { b.reserve(4096), Append(b, "!"); }, "0123456789!"},
  };
  // The other holder: a copy of the whole, or slices of the front, the middle and the end.
  const std::vector<std::pair<std::size_t, std::size_t>> others = {{0, 10}, {0, 4}, {3, 4}, {6, 4}};
  for (const Change& change : changes) {
    for (const auto& [pos, n] : others) {
      for (bool change_the_original : {true, false}) {
        SCOPED_TRACE(testing::Message() << change.name << " of the "
                                        << (change_the_original ? "original" : "other") << ", other "
                                        << pos << "+" << n);
        SharedBytes original = Of("0123456789");
        SharedBytes other = n == 10 ? original : original.Slice(pos, n);
        ASSERT_EQ(other.data(), original.data() + pos);  // the same room, not a copy
        const std::string other_before(View(other));
        if (change_the_original) {
          change.apply(original);
          EXPECT_EQ(View(original), change.after);
          EXPECT_EQ(View(other), other_before);
        } else {
          const std::string original_before(View(original));
          change.apply(other);
          EXPECT_EQ(View(original), original_before);
        }
      }
    }
  }
}

// A holder cut back in a shared room, then grown, must not write over bytes that another
// holder still sees past its new end.
TEST(SharedBytes, AHolderCutBackInASharedRoomDoesNotGrowOverAnothersBytes) {
  SharedBytes a = Of("0123456789");
  SharedBytes b = a;
  a.resize(5);
  Append(a, "abcde");
  EXPECT_EQ(View(a), "01234abcde");
  EXPECT_EQ(View(b), "0123456789");
  // Alone again, a holder changes its room freely, in place.
  SharedBytes c = Of("0123456789");
  const char* room = c.data();
  c.resize(5);
  Append(c, "abcde");
  EXPECT_EQ(View(c), "01234abcde");
  EXPECT_EQ(c.data(), room);
}

TEST(SharedBytes, OfTwoHoldersAtTheEndOnlyTheFirstToGrowStaysInPlace) {
  SharedBytes a = Of("head");
  SharedBytes b = a;
  const char* room = a.data();
  Append(b, "-b");
  Append(a, "-a");
  EXPECT_EQ(View(b), "head-b");
  EXPECT_EQ(View(a), "head-a");
  EXPECT_EQ(b.data(), room);  // grew in place
  EXPECT_NE(a.data(), room);  // moved to room of its own
  // A slice that ends at the end of the room's bytes may grow in place too, once.
  SharedBytes tail = b.Slice(4, 2);
  Append(tail, "+");
  EXPECT_EQ(View(tail), "-b+");
  EXPECT_EQ(View(b), "head-b");
}

TEST(SharedBytes, HoldersRacingToGrowOnThreadsEachKeepTheirOwnBytes) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    SharedBytes first = Of("shared prefix ");
    std::vector<SharedBytes> holders(kThreads, first);
    first = SharedBytes();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&holders, t] {
        for (int i = 0; i < 8; ++i) Append(holders[t], std::string(5, static_cast<char>('a' + t)));
      });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
      ASSERT_EQ(View(holders[t]), "shared prefix " + std::string(40, static_cast<char>('a' + t)))
          << "round " << round << " thread " << t;
  }
}

}  // namespace
}  // namespace corvane
