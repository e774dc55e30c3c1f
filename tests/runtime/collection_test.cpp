// Collection: positions 1..Count in the order of adding, unique keys compared without regard to
// case, look-up by position (9 outside) or by key (5 when absent), and the decided open points
// (empty key, fractions, other argument types).
#include "platform/runtime/collection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "runtime/raises.h"

namespace corvane {
namespace {

using test::FailureOf;
using test::NumberOf;

class Named : public Object {
 public:
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

Ref<Object> Item(std::string name) {
  return MakeRef<Named>(std::move(name));
}

// The name of the item a look-up finds, or the number of the error it raises.
std::string Find(const Collection& c, const Variant& arg) {
  std::string found;
  if (auto n = NumberOf([&] { found = static_cast<Named*>(c.Item(arg).get())->name; }))
    return "error " + std::to_string(*n);
  return found;
}

std::vector<std::string> Enumerated(const Collection& c) {
  std::vector<std::string> names;
  for (const Ref<Object>& item : c.Items()) names.push_back(static_cast<Named*>(item.get())->name);
  return names;
}

// a, b and A, where A could not take its key (it is a's) and was added without one.
class ThreeItems : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Add(Item("a"), u"a");
    c.Add(Item("b"), u"b");
    auto f = FailureOf([&] { c.Add(Item("A"), u"A"); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), 457);
    c.Add(Item("A"));
  }
  Collection c;
};

TEST_F(ThreeItems, KeysIgnoreCaseAndTheFirstHoldsIt) {
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(Find(c, Variant(u"a")), "a");
  EXPECT_EQ(Find(c, Variant(u"A")), "a");
  EXPECT_EQ(Find(c, Variant(u"B")), "b");
  EXPECT_EQ(Find(c, Variant(3)), "A");
  EXPECT_EQ(Enumerated(c), (std::vector<std::string>{"a", "b", "A"}));
}

TEST_F(ThreeItems, LookUpArgumentsSelectOrFailAsDecided) {
  const std::pair<Variant, std::string> table[] = {
      {Variant(1), "a"},
      {Variant(std::int16_t{2}), "b"},
      {Variant(3.0), "A"},
      {Variant(0), "error 9"},
      {Variant(4), "error 9"},  // Count + 1
      {Variant(-1), "error 9"},
      {Variant(std::numeric_limits<std::int32_t>::min()), "error 9"},
      // Fractions round to the nearest position, halves to the even one.
      {Variant(1.4), "a"},
      {Variant(1.5), "b"},
      {Variant(2.5), "b"},
      {Variant(0.5), "error 9"},
      {Variant(3.5), "error 9"},
      {Variant(1e10), "error 9"},
      {Variant(std::numeric_limits<double>::quiet_NaN()), "error 9"},
      // Booleans are the numbers -1 and 0, never a position.
      {Variant(true), "error 9"},
      {Variant(false), "error 9"},
      // Text is always a key, even when it reads as a number.
      {Variant(u"1"), "error 5"},
      {Variant(u"c"), "error 5"},
      {Variant(u" a"), "error 5"},
      {Variant(u""), "error 5"},
      // Neither a position nor a key.
      {Variant(), "error 13"},
      {Variant::Null(), "error 13"},
      {Variant::Missing(), "error 13"},
      {Variant(Ref<Object>()), "error 13"},
      {Variant(ByteArray({1})), "error 13"},
  };
  for (const auto& [arg, expected] : table) {
    SCOPED_TRACE(ToUtf8(arg.IsText() ? arg.AsText() : Text(u"(not text)")));
    EXPECT_EQ(Find(c, arg), expected) << static_cast<int>(arg.type());
  }
}

TEST_F(ThreeItems, EveryLookUpReturnsTheSameObject) {
  const Object* by_key = c.Item(Variant(u"B")).get();
  EXPECT_EQ(c.Item(Variant(2)).get(), by_key);
  EXPECT_EQ(c.Item(Variant(u"b")).get(), by_key);
  EXPECT_EQ(c.Items()[1].get(), by_key);
}

TEST(Collection, TextThatReadsAsANumberIsAKey) {
  Collection c;
  c.Add(Item("first"), u"x");
  c.Add(Item("named 1"), u"1");
  EXPECT_EQ(Find(c, Variant(u"1")), "named 1");
  EXPECT_EQ(Find(c, Variant(1)), "first");
}

TEST(Collection, FailedAddUnderAUsedKeyChangesNothing) {
  Collection c;
  c.Add(Item("one"), u"Key");
  c.Add(Item("two"));
  Ref<Object> rejected = Item("rejected");
  EXPECT_EQ(NumberOf([&] { c.Add(rejected, u"KEY"); }), 457);
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(Enumerated(c), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Find(c, Variant(u"key")), "one");
  EXPECT_EQ(rejected->RefCount(), 1u);  // the collection kept no reference to it
}

TEST(Collection, EmptyTextIsAKeyLikeAnyOther) {
  Collection c;
  c.Add(Item("unnamed"), u"");
  EXPECT_EQ(NumberOf([&] { c.Add(Item("second unnamed"), u""); }), 457);
  c.Add(Item("second unnamed"));
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(Find(c, Variant(u"")), "unnamed");
}

TEST(Collection, Latin1LettersFoldButOtherCharactersDoNot) {
  Collection c;
  c.Add(Item("e acute"), u"caf\u00e9");
  c.Add(Item("times"), u"\u00d7");
  c.Add(Item("divide"), u"\u00f7");  // U+00D7 and U+00F7 are not a letter pair
  c.Add(Item("sharp s"), u"\u00df");
  EXPECT_EQ(Find(c, Variant(u"CAF\u00c9")), "e acute");
  EXPECT_EQ(Find(c, Variant(u"\u00d7")), "times");
  EXPECT_EQ(Find(c, Variant(u"\u00f7")), "divide");
  EXPECT_EQ(Find(c, Variant(u"\u00df")), "sharp s");
  EXPECT_EQ(Find(c, Variant(u"SS")), "error 5");
}

TEST(Collection, EmptyCollectionHasNothingToFindOrEnumerate) {
  Collection c;
  EXPECT_EQ(c.Count(), 0);
  EXPECT_TRUE(c.Items().empty());
  EXPECT_EQ(Find(c, Variant(1)), "error 9");
  EXPECT_EQ(Find(c, Variant(u"a")), "error 5");
}

TEST(Collection, HundredThousandKeyedItemsAreAllFoundByKeyAndPosition) {
  constexpr int kItems = 100000;
  Collection c;
  std::vector<const Object*> added;
  added.reserve(kItems);
  for (int i = 0; i < kItems; ++i) {
    Ref<Object> item = Item("");
    added.push_back(item.get());
    c.Add(std::move(item), u"Key" + FromUtf8(std::to_string(i)));
  }
  ASSERT_EQ(c.Count(), kItems);
  int wrong = 0;
  for (int i = 0; i < kItems; ++i) {
    const Text key = u"KEY" + FromUtf8(std::to_string(i));
    if (c.Item(Variant(key)).get() != added[i]) ++wrong;
    if (c.Item(Variant(i + 1)).get() != added[i]) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(NumberOf([&] { c.Add(Item(""), u"key99999"); }), 457);
  EXPECT_EQ(c.Count(), kItems);
}

}  // namespace
}  // namespace corvane
