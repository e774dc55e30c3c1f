// Result objects when memory runs out: the keyless second add of Fields and Files reports its
// code and changes nothing, and a failed assignment of content leaves the content empty.
#include <gtest/gtest.h>

#include "base/globals.h"
#include "model/field.h"
#include "model/file.h"
#include "runtime/allocation_failure.h"
#include "runtime/raises.h"

namespace corvane {
namespace {

using test::FailAllocationsFrom;
using test::FailureOf;

// Sixteen keyed items fill the collection's storage exactly; the next add must grow it to 32
// references (256 bytes), while the first, keyed attempt only allocates less than that.
constexpr int kFull = 16;
constexpr std::size_t kGrowth = 32 * sizeof(Ref<Object>);

template <class Items, class Item>
std::optional<Failure> KeylessAddFailing(Items& items, int& count_after) {
  for (int i = 0; i < kFull; ++i) items.Add(MakeRef<Item>(), u"k" + FromUtf8(std::to_string(i)));
  Ref<Item> extra = MakeRef<Item>();
  std::optional<Failure> f;
  {
    FailAllocationsFrom growth(kGrowth);
    f = FailureOf([&] { items.Add(extra, u"K0"); });  // the key is in use: keyless second add
  }
  count_after = items.Count();
  return f;
}

TEST(FieldsOutOfMemory, FailedKeylessAddReports1020AndChangesNothing) {
  const std::int32_t saved = Globals::DebugMode();
  Globals::SetDebugMode(1);
  Ref<Fields> fields = MakeRef<Fields>();
  int count = 0;
  auto f = KeylessAddFailing<Fields, Field>(*fields, count);
  Globals::SetDebugMode(saved);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), -2147222524);  // 0x80040000 - 1020
  EXPECT_EQ(f->description(), u"Internal error #1020");
  EXPECT_EQ(f->source(), u"Corvane@Fields::Add()");
  EXPECT_EQ(count, kFull);
}

TEST(FilesOutOfMemory, FailedKeylessAddReports1010AndChangesNothing) {
  Ref<Files> files = MakeRef<Files>();
  int count = 0;
  auto f = KeylessAddFailing<Files, File>(*files, count);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), -2147222514);  // 0x80040000 - 1010
  EXPECT_EQ(f->description(), u"Internal error #1010");
  EXPECT_EQ(f->source(), u"Corvane::Tamrel");
  EXPECT_EQ(count, kFull);
}

TEST(ContentOutOfMemory, FailedAssignmentReportsTheCaughtNumberAndLeavesItEmpty) {
  Ref<File> file = MakeRef<File>();
  file->SetContent(Variant(u"old data"));
  Ref<Stream> old_stream = file->GetContent()->TextStream();
  Variant large(ByteArray(std::vector<std::uint8_t>(5000, 'x')));
  std::optional<Failure> f;
  {
    FailAllocationsFrom large_ones(4096);
    f = FailureOf([&] { file->SetContent(std::move(large)); });
  }
  ASSERT_TRUE(f);
  // "Stream::Append()" reports 9999, "Content::Value/Let" passes the caught number on.
  EXPECT_EQ(f->number(), 9999);
  EXPECT_EQ(f->description(), u"Unknown error.");
  EXPECT_EQ(file->Size(), 0);
  EXPECT_NE(file->GetContent()->TextStream(), old_stream);
  EXPECT_EQ(old_stream->Contents(), u"old data");
}

}  // namespace
}  // namespace corvane
