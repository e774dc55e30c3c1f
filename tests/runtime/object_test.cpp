// Reference-counted objects: one count per object (a part's is its whole's), destroyed with the
// last reference, and the casts between object types.
#include "platform/runtime/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane {
namespace {

class Probe : public Object {
 public:
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

class Other : public Object {};

TEST(Ref, TheObjectLivesUntilTheLastReferenceGoes) {
  bool destroyed = false;
  const std::int64_t live_before = Object::LiveObjects();
  Ref<Probe> first = MakeRef<Probe>(&destroyed);
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(Object::LiveObjects(), live_before + 1);
  {
    Ref<Object> second = first;  // one count, whatever type the holder names it by
    EXPECT_EQ(first->RefCount(), 2u);
    Ref<Object> moved = std::move(second);
    EXPECT_EQ(first->RefCount(), 2u);
    EXPECT_FALSE(second);
    first.reset();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(moved->RefCount(), 1u);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(Object::LiveObjects(), live_before);
}

// Each thread counts its own objects: the count of the process stays right for objects that
// another thread destroys, and for threads that end while their objects live on.
TEST(Object, LiveObjectsCountsAcrossThreadsAndThreadsThatEnded) {
  const std::int64_t live_before = Object::LiveObjects();
  std::vector<Ref<Other>> made;
  std::thread maker([&] {
    for (int i = 0; i < 3; ++i) made.push_back(MakeRef<Other>());
    Ref<Other> gone = MakeRef<Other>();  // made and destroyed here
  });
  maker.join();  // its counter has gone; its three objects still count
  EXPECT_EQ(Object::LiveObjects(), live_before + 3);
  std::thread destroyer([&] {
    made.pop_back();
    EXPECT_EQ(Object::LiveObjects(), live_before + 2);
  });
  destroyer.join();
  EXPECT_EQ(Object::LiveObjects(), live_before + 2);
  made.clear();  // destroyed on this thread, made on the ended one
  EXPECT_EQ(Object::LiveObjects(), live_before);
}

// An object made as a member of another, counted as part of it.
class Part : public Object {
 public:
  explicit Part(const Object& whole) : Object(PartOf{whole}) {}
};

// A whole with data before its parts, so that they lie at distances of their own from it.
class Whole : public Object {
 public:
  explicit Whole(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Whole() override { destroyed_->fetch_add(1); }

  char data[100] = {};
  mutable Part first{*this};
  char more[3] = {};
  mutable Part second{*this};

 private:
  std::atomic<int>* destroyed_;
};

TEST(Object, APartsReferencesAreItsWholesAndKeepItAlive) {
  std::atomic<int> destroyed{0};
  const std::int64_t live_before = Object::LiveObjects();
  Ref<Whole> whole = MakeRef<Whole>(&destroyed);
  EXPECT_EQ(Object::LiveObjects(), live_before + 3);  // a part is an object too
  Ref<Part> first(&whole->first);
  Ref<Object> second(&whole->second);
  EXPECT_EQ(whole->RefCount(), 3u);
  EXPECT_EQ(first->RefCount(), 3u);
  EXPECT_EQ(second->RefCount(), 3u);
  whole.reset();
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(first->RefCount(), 2u);
  first.reset();
  EXPECT_EQ(destroyed.load(), 0);
  Ref<Object> again = RefCast<Part>(second);  // a part's own type, still the whole's count
  second.reset();
  EXPECT_EQ(again->RefCount(), 1u);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(again.detach()->Release(), 0u);  // the last reference, through a part
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(Object::LiveObjects(), live_before);
}

// References to a whole and its parts taken and let go of on several threads at once: the
// whole is destroyed once, after the last of them, on whichever thread let go of it.
TEST(Object, AWholeAndItsPartsReleasedOnManyThreadsGoOnce) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> destroyed{0};
    Ref<Whole> whole = MakeRef<Whole>(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t, first = Ref<Part>(&whole->first), whole_ref = whole]() mutable {
        for (int i = 0; i < 1000; ++i) {
          Ref<Object> held = t % 2 ? Ref<Object>(&whole_ref->second) : Ref<Object>(first);
          Ref<Object> copy = held;
        }
        first.reset();
        whole_ref.reset();
      });
    }
    whole.reset();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(destroyed.load(), 1);
  }
}

// An object whose destructor checks that every holder's write before its release is there.
class Written : public Object {
 public:
  Written(std::atomic<int>* destroyed, std::atomic<int>* unseen)
      : destroyed_(destroyed), unseen_(unseen) {}
  ~Written() override {
    for (int slot : slots)
      if (slot == 0) unseen_->fetch_add(1);
    destroyed_->fetch_add(1);
  }
  int slots[4] = {};

 private:
  std::atomic<int>* destroyed_;
  std::atomic<int>* unseen_;
};

// Holders on several threads let go at once, in no set order, the last of them with or without
// others still there: each object is destroyed once, by whichever thread held the last
// reference, after every other holder's writes.
TEST(Object, ReleasesOnManyThreadsDestroyOnceAfterEveryHoldersWrites) {
  std::atomic<int> destroyed{0};
  std::atomic<int> unseen{0};
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    Ref<Written> object = MakeRef<Written>(&destroyed, &unseen);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t, &ready, mine = object]() mutable {
        ready.fetch_add(1);
        while (ready.load() < 5) {
        }
        mine->slots[t] = t + 1;
        // Half the rounds, a copy made and let go of first: the count goes up again meanwhile.
        if (t % 2) Ref<Written> copy = mine;
        mine.reset();
      });
    }
    ready.fetch_add(1);
    if (round % 2) object.reset();  // before the threads, or after them
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(destroyed.load(), round + (round % 2 ? 1 : 0));
    object.reset();
    EXPECT_EQ(destroyed.load(), round + 1);
  }
  EXPECT_EQ(unseen.load(), 0);
}

TEST(RefCast, GivesTheObjectAsItsTypeOrNull) {
  bool destroyed = false;
  Ref<Object> object = MakeRef<Probe>(&destroyed);
  Ref<Probe> probe = RefCast<Probe>(object);
  EXPECT_EQ(probe.get(), object.get());
  EXPECT_EQ(object->RefCount(), 2u);
  EXPECT_FALSE(RefCast<Other>(object));
  EXPECT_FALSE(RefCast<Probe>(Ref<Object>()));
}

}  // namespace
}  // namespace corvane
