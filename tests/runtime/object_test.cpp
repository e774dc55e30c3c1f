// Reference-counted objects: one count per object, destroyed with the last reference, and the
// casts between object types.
#include "platform/runtime/object.h"

#include <gtest/gtest.h>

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
