// Fields and Files: the keyed-then-keyless add that keeps every element in body order, look-ups
// by key and position that always return the same object, and the collection's own errors.
#include <gtest/gtest.h>

#include "model/field.h"
#include "model/file.h"
#include "runtime/raises.h"

namespace corvane {
namespace {

using test::FailureOf;
using test::NumberOf;

Ref<Field> NewField(const Text& name, const Text& value) {
  Ref<Field> f = MakeRef<Field>();
  f->SetName(name);
  f->SetValue(value);
  return f;
}

// Attribute keys match by exact case, so these must stay lower case: a value set under "Name"
// would leave Name() empty.
Ref<File> NewFile(const Text& name, const Text& filename) {
  Ref<File> f = MakeRef<File>();
  f->SetAttributes(Variant(u"name"), Variant(name));
  f->SetAttributes(Variant(u"filename"), Variant(filename));
  return f;
}

// Fields named a, b and A, added in this order as the dispatch adds them.
class FieldsABA : public ::testing::Test {
 protected:
  void SetUp() override {
    // "A" repeats the key "a" because keys ignore case. Its Add must still return true, keeping
    // the element without a key, reachable by position and through Items().
    for (const Text name : {u"a", u"b", u"A"}) {
      Ref<Field> f = NewField(name, u"value of " + name);
      // The raw pointer stays valid after f goes out of scope because the collection holds its own
      // reference. Tests compare these addresses to prove identity, not just equal values.
      added.push_back(f.get());
      ASSERT_TRUE(fields->Add(f, name));
    }
  }
  Text NameAt(const Variant& arg) { return Text(fields->Item(arg)->Name()); }

  Ref<Fields> fields = MakeRef<Fields>();
  std::vector<const Field*> added;
};

// Key look-ups for both "a" and "A" give element 1, so the third field is found only by position 3
// or by enumeration.
TEST_F(FieldsABA, AllAreKeptInOrderAndTheFirstHoldsTheKey) {
  EXPECT_EQ(fields->Count(), 3);
  EXPECT_EQ(fields->Item(Variant(u"a")).get(), added[0]);
  EXPECT_EQ(fields->Item(Variant(u"A")).get(), added[0]);
  EXPECT_EQ(fields->Item(Variant(u"B")).get(), added[1]);
  EXPECT_EQ(NameAt(Variant(3)), u"A");
  std::vector<const Object*> enumerated;
  for (const Ref<Object>& item : fields->Items()) enumerated.push_back(item.get());
  EXPECT_EQ(enumerated, (std::vector<const Object*>{added[0], added[1], added[2]}));
}

TEST_F(FieldsABA, EveryLookUpReturnsTheSameObject) {
  Ref<Field> by_key = fields->Item(Variant(u"b"));
  EXPECT_EQ(fields->Item(Variant(2)), by_key);
  EXPECT_EQ(fields->Item(Variant(u"b")), by_key);
  // Items() is indexed from 0 while Item() counts from 1, so [1] here is the element at position
  // 2.
  EXPECT_EQ(fields->Items()[1].get(), by_key.get());
}

TEST_F(FieldsABA, FailedLookUpsPassTheCollectionsOwnErrorUnchanged) {
  // With three elements the valid positions are 1 to 3, so 0 and 4 fall just outside and give
  // error 9. A text that matches no key gives 5, and u"1" is such a text: it isn't converted to a
  // position.
  const std::pair<Variant, std::int32_t> table[] = {
      {Variant(0), 9}, {Variant(4), 9}, {Variant(u"c"), 5}, {Variant(u"1"), 5}};
  for (const auto& [arg, number] : table) {
    // The init-capture gives the structured binding an ordinary name, since C++17 doesn't let a
    // lambda capture a structured binding directly.
    auto f = FailureOf([&, &key = arg] { fields->Item(key); });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(), number);
    EXPECT_EQ(f->source(), u"Corvane");  // not a report of the component
  }
}

// The Variant's type picks the kind of look-up: text "1" finds the field added second under that
// name, the number 1 finds the one added first.
TEST(Fields, TextOneIsTheNameOfAFieldNotThePosition) {
  Ref<Fields> fields = MakeRef<Fields>();
  fields->Add(NewField(u"first", u"x"), u"first");
  fields->Add(NewField(u"1", u"y"), u"1");
  EXPECT_EQ(fields->Item(Variant(u"1"))->Value(), u"y");
  EXPECT_EQ(fields->Item(Variant(1))->Value(), u"x");
}

TEST(Fields, EmptyFormHasNoneAndAnEmptyValueStaysEmptyText) {
  Ref<Fields> fields = MakeRef<Fields>();
  EXPECT_EQ(fields->Count(), 0);
  EXPECT_TRUE(fields->Items().empty());

  Ref<Field> f = NewField(u"n", u"");
  EXPECT_EQ(f->Value(), u"");
  f->SetValue(u"later");
  f->SetName(u"m");
  EXPECT_EQ(f->Value(), u"later");
  EXPECT_EQ(f->Name(), u"m");
}

// An empty name works as a key like any other: the first unnamed field holds it, and the second is
// reached by position 2.
TEST(Fields, UnnamedElementsAllEndUpInTheCollection) {
  Ref<Fields> fields = MakeRef<Fields>();
  EXPECT_TRUE(fields->Add(NewField(u"", u"1"), u""));
  EXPECT_TRUE(fields->Add(NewField(u"", u"2"), u""));
  EXPECT_EQ(fields->Count(), 2);
  EXPECT_EQ(fields->Item(Variant(u""))->Value(), u"1");
  EXPECT_EQ(fields->Item(Variant(2))->Value(), u"2");
}

TEST(Files, TwoFilesWithTheSameNameAreBothKeptAndTheFirstHoldsTheKey) {
  Ref<Files> files = MakeRef<Files>();
  Ref<File> first = NewFile(u"pic", u"one.png");
  Ref<File> second = NewFile(u"pic", u"two.png");
  Ref<File> third = NewFile(u"PIC", u"three.png");
  EXPECT_TRUE(files->Add(first, u"pic"));
  EXPECT_TRUE(files->Add(second, u"pic"));
  EXPECT_TRUE(files->Add(third, u"PIC"));
  EXPECT_EQ(files->Count(), 3);
  EXPECT_EQ(files->Item(Variant(u"pic")), first);
  EXPECT_EQ(files->Item(Variant(u"Pic")), first);
  EXPECT_EQ(files->Item(Variant(1)), first);
  EXPECT_EQ(files->Item(Variant(2)), second);
  EXPECT_EQ(files->Item(Variant(3))->FileName(), u"three.png");
}

// A file the run places keeps its header items as bytes (one per character) and is filed under
// its name as bytes: both read and look up as the same text widened, Latin-1 bytes included,
// and a byte key and a 16-bit key that fold alike are one key.
TEST(Files, PlacedFilesKeepTheirItemsAsBytesAndAreFoundAsText) {
  Arena arena;
  Ref<Files> files = MakeRef<Files>();
  const std::string_view name = "Caf\xC9";  // "CafÉ"
  Ref<File> placed = File::InArena(arena, MakeRef<Stream>(), name, std::string_view("\xE9t\xE9.txt"),
                                   std::string_view("text/plain"));
  EXPECT_EQ(placed->Name(), u"Caf\u00c9");
  EXPECT_EQ(placed->FileName(), u"\u00e9t\u00e9.txt");
  EXPECT_EQ(placed->MimeType(), u"text/plain");
  EXPECT_TRUE(files->Add(placed, name));
  Ref<File> wide = File::InArena(arena, MakeRef<Stream>(), TextView(u"caf\u00e9"), TextView(u"b"),
                                 TextView(u""));
  EXPECT_EQ(wide->Name(), u"caf\u00e9");
  EXPECT_TRUE(files->Add(wide, TextView(u"caf\u00e9")));  // in use: added without a key
  Ref<File> other = File::InArena(arena, MakeRef<Stream>(), std::string_view("\xFF"),
                                  std::string_view(""), std::string_view(""));
  EXPECT_TRUE(files->Add(other, std::string_view("\xFF")));
  EXPECT_EQ(files->Count(), 3);
  EXPECT_EQ(files->Item(Variant(u"CAF\u00c9")), placed);
  EXPECT_EQ(files->Item(Variant(u"caf\u00e9")), placed);
  EXPECT_EQ(files->Item(Variant(2)), wide);
  EXPECT_EQ(files->Item(Variant(u"\u00ff")), other);  // not folded: U+00FF has no capital here
  EXPECT_EQ(NumberOf([&] { files->Item(Variant(u"\u0178")); }), 5);
  // Stored attributes take the place of the placed ones.
  placed->SetAttributes(Variant(u"name"), Variant(u"n"));
  EXPECT_EQ(placed->Name(), u"n");
  EXPECT_EQ(placed->FileName(), u"\u00e9t\u00e9.txt");
}

TEST(Files, HeldItemsOutliveTheirCollection) {
  Ref<File> held;
  {
    Ref<Files> files = MakeRef<Files>();
    files->Add(NewFile(u"f", u"kept.txt"), u"f");
    held = files->Item(Variant(u"f"));
  }
  // Leaving the block released the collection's reference, so the count of 1 is held alone; a
  // higher count would mean a leaked reference.
  EXPECT_EQ(held->RefCount(), 1u);
  EXPECT_EQ(held->FileName(), u"kept.txt");
}

}  // namespace
}  // namespace corvane
