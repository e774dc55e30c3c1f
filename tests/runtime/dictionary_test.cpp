// Dictionary: exact, case-sensitive keys in the order of adding; Add fails on a present key,
// reading an absent key adds it with the empty value, assigning adds or replaces.
#include "platform/runtime/dictionary.h"

#include <gtest/gtest.h>

#include "runtime/raises.h"

namespace corvane {
namespace {

using test::FailureOf;

std::vector<Text> Keys(const Dictionary& d) {
  std::vector<Text> keys;
  for (const auto& [key, value] : d.Entries()) keys.push_back(key);
  return keys;
}

TEST(Dictionary, AddOfAPresentKeyFailsWith457AndChangesNothing) {
  Dictionary d;
  d.Add(u"ReadBlockSize", Variant(524288));
  d.Add(u"Timeout", Variant(-1));
  auto f = FailureOf([&] { d.Add(u"ReadBlockSize", Variant(64)); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), 457);
  EXPECT_EQ(d.Count(), 2u);
  EXPECT_EQ(d.Item(u"ReadBlockSize"), Variant(524288));
  EXPECT_EQ(Keys(d), (std::vector<Text>{u"ReadBlockSize", u"Timeout"}));
}

TEST(Dictionary, KeysMatchExactlyWithLetterCase) {
  Dictionary d;
  d.Add(u"name", Variant(u"lower"));
  d.Add(u"Name", Variant(u"upper"));  // another key, not a duplicate
  d.Add(u"name ", Variant(u"spaced"));
  EXPECT_EQ(d.Count(), 3u);
  EXPECT_TRUE(d.Exists(u"name"));
  EXPECT_TRUE(d.Exists(u"Name"));
  EXPECT_FALSE(d.Exists(u"NAME"));
  EXPECT_EQ(d.Item(u"Name"), Variant(u"upper"));
  EXPECT_EQ(d.Item(u"name"), Variant(u"lower"));
}

TEST(Dictionary, ReadingAnAbsentKeyYieldsEmptyAndAddsIt) {
  Dictionary d;
  d.Add(u"a", Variant(1));
  EXPECT_FALSE(d.Exists(u"mimetype"));
  EXPECT_TRUE(d.Item(u"mimetype").IsEmpty());
  EXPECT_TRUE(d.Exists(u"mimetype"));
  EXPECT_EQ(Keys(d), (std::vector<Text>{u"a", u"mimetype"}));
  // Now present, so Add fails on it.
  EXPECT_TRUE(FailureOf([&] { d.Add(u"mimetype", Variant(u"x")); }));
}

TEST(Dictionary, AssigningAddsOrReplacesInPlace) {
  Dictionary d;
  d.SetItem(u"a", Variant(1));
  d.SetItem(u"b", Variant(2));
  d.SetItem(u"a", Variant(u"one"));
  EXPECT_EQ(Keys(d), (std::vector<Text>{u"a", u"b"}));
  EXPECT_EQ(d.Item(u"a"), Variant(u"one"));
  EXPECT_EQ(d.Item(u"b"), Variant(2));
}

TEST(Dictionary, TakeItemHandsTheValueOutAndLeavesEmpty) {
  Dictionary d;
  d.SetItem(u"content", Variant(u"big"));
  EXPECT_EQ(d.TakeItem(u"content"), Variant(u"big"));
  EXPECT_TRUE(d.Exists(u"content"));
  EXPECT_TRUE(d.Item(u"content").IsEmpty());
  EXPECT_TRUE(d.TakeItem(u"absent").IsEmpty());
  EXPECT_TRUE(d.Exists(u"absent"));
}

}  // namespace
}  // namespace corvane
