// File and Content: assignment gives a new stream every time, Text/Binary/Size follow the current
// data, a failed assignment leaves the content empty, and attributes read empty when unset.
#include <gtest/gtest.h>

#include "base/globals.h"
#include "model/file.h"
#include "platform/runtime/code_page.h"
#include "runtime/raises.h"

namespace corvane {
namespace {

using test::FailureOf;

// Sets the global debug mode for one scope. The destructor puts the old level back even when an
// ASSERT returns early from a test, so later tests don't inherit the change.
class DebugLevel {
 public:
  // The old level is read in the initializer list, before the body overwrites it.
  explicit DebugLevel(std::int32_t level) : saved_(Globals::DebugMode()) {
    Globals::SetDebugMode(level);
  }
  ~DebugLevel() { Globals::SetDebugMode(saved_); }

 private:
  std::int32_t saved_;
};

// One byte of every value, 0 to 255 in order. The counter is an int because a uint8_t would wrap
// at 255 and never end the loop.
std::vector<std::uint8_t> AllBytes() {
  std::vector<std::uint8_t> all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<std::uint8_t>(b);
  return all;
}

TEST(Content, NewFileIsEmptyWithNoBinaryStorageAndItsStreamAtTheEnd) {
  Ref<File> file = MakeRef<File>();
  EXPECT_EQ(file->Size(), 0);
  EXPECT_EQ(file->GetContent()->Text(), u"");
  EXPECT_FALSE(file->GetContent()->Binary().HasStorage());
  EXPECT_TRUE(file->GetContent()->TextStream()->AtEnd());
}

TEST(Content, TextAbcReadsBackAsTextSizeAndBytes) {
  Ref<File> file = MakeRef<File>();
  file->SetContent(Variant(u"abc"));
  EXPECT_EQ(file->GetContent()->Text(), u"abc");
  EXPECT_EQ(file->Size(), 3);
  EXPECT_EQ(file->GetContent()->Binary().bytes(), (std::vector<std::uint8_t>{97, 98, 99}));
}

TEST(Content, ValuesOtherThanTextOrBytesLeaveItEmptyWithoutError) {
  // The last value is an array built from an empty vector, which is accepted; the array without
  // storage in the next but one test is refused.
  for (const Variant& value :
       {Variant(5), Variant(2.5), Variant(true), Variant(), Variant::Null(), Variant(Ref<Object>()),
        Variant(ByteArray(std::vector<std::uint8_t>{}))}) {
    Ref<File> file = MakeRef<File>();
    // Old data goes in first, so the empty reads below prove that the assignment cleared it.
    file->SetContent(Variant(u"old"));
    EXPECT_FALSE(FailureOf([&] { file->SetContent(value); }));
    EXPECT_EQ(file->Size(), 0);
    EXPECT_EQ(file->GetContent()->Text(), u"");
    EXPECT_FALSE(file->GetContent()->Binary().HasStorage());
  }
}

TEST(Content, ByteArrayComesBackAsTheSameBytes) {
  Ref<File> file = MakeRef<File>();
  file->SetContent(Variant(ByteArray(AllBytes())));
  EXPECT_EQ(file->Size(), 256);
  const ByteArray back = file->GetContent()->Binary();
  EXPECT_EQ(back.LowerBound(), 0);
  EXPECT_EQ(back.bytes(), AllBytes());
}

TEST(Content, AssigningTheBinaryOfAnEmptyContentFailsAndLeavesItEmpty) {
  for (std::int32_t level : {0, 1}) {
    DebugLevel debug(level);
    Ref<File> file = MakeRef<File>();
    file->SetContent(Variant(u"old data"));
    // The temporary file is gone after this statement; the array is held by value and stays
    // usable.
    const ByteArray none = MakeRef<File>()->GetContent()->Binary();
    ASSERT_FALSE(none.HasStorage());
    auto f = FailureOf([&] { file->SetContent(Variant(none)); });
    ASSERT_TRUE(f);
    // "Stream::Append()" reports 9999, "Content::Value/Let" reports it again: 9999 is seen.
    EXPECT_EQ(f->number(), 9999);
    EXPECT_EQ(f->description(), u"Unknown error.");
    // The source names the procedures passed, innermost first, only while debug mode is on; at
    // level 0 it is a fixed text.
    EXPECT_EQ(f->source(), level > 0 ? Text(u"Corvane@Stream::Append()@Content::Value/Let")
                                     : u"Corvane::Tamrel");
    EXPECT_EQ(file->Size(), 0);
    EXPECT_EQ(file->GetContent()->Text(), u"");
  }
}

TEST(Content, StreamObtainedBeforeAnAssignmentKeepsTheOldData) {
  Ref<File> file = MakeRef<File>();
  file->SetContent(Variant(u"old\r\nrest"));
  Ref<Stream> old_stream = file->GetContent()->TextStream();
  // This moves the old stream past the CR LF, so its next line is "rest" even after the file gets
  // new data.
  EXPECT_EQ(old_stream->ReadLine(), u"old");

  file->SetContent(Variant(u"new\r\n"));
  Ref<Stream> new_stream = file->GetContent()->TextStream();
  EXPECT_NE(new_stream, old_stream);
  EXPECT_EQ(old_stream->ReadLine(), u"rest");  // its own data and position
  EXPECT_EQ(old_stream->Contents(), u"old\r\nrest");
  EXPECT_EQ(new_stream->ReadLine(), u"new");  // from the start
  EXPECT_EQ(file->GetContent()->Text(), u"new\r\n");
  // Three letters plus CR and LF.
  EXPECT_EQ(file->Size(), 5);
}

TEST(Content, ReadingThroughTheTextStreamChangesNeitherTextBinaryNorSize) {
  Ref<File> file = MakeRef<File>();
  file->SetContent(Variant(u"l1\r\nl2\r\nl3"));
  const Ref<Content>& content = file->GetContent();
  Ref<Stream> s = content->TextStream();
  while (!s->AtEnd()) s->ReadLine();
  EXPECT_EQ(content->Text(), u"l1\r\nl2\r\nl3");
  // Three lines of two characters and two CR LF pairs: 6 + 4 = 10.
  EXPECT_EQ(content->Binary().size(), 10u);
  EXPECT_EQ(file->Size(), 10);
  EXPECT_EQ(content->TextStream(), s);  // the same stream, still at its end
  EXPECT_TRUE(content->TextStream()->AtEnd());
}

// The content is part of its file: a reference to it is one to the file, which it keeps.
TEST(Content, SameObjectEveryTimeAndItKeepsItsFile) {
  // The count covers the whole process, so the checks below compare with this starting value and
  // not with zero.
  const std::int64_t live_before = Object::LiveObjects();
  Ref<Content> held;
  Ref<Stream> stream;
  {
    Ref<File> file = MakeRef<File>();
    file->SetContent(Variant(u"data"));
    held = file->GetContent();
    EXPECT_EQ(file->GetContent(), held);
    // `file` and `held` both count on the file, although `held` points to its content.
    EXPECT_EQ(file->RefCount(), 2u);
    stream = held->TextStream();
  }
  EXPECT_EQ(held->RefCount(), 1u);
  EXPECT_EQ(Object::LiveObjects(), live_before + 3);  // the file, its content, the stream
  EXPECT_EQ(held->Text(), u"data");
  held.reset();  // the file and its content go together
  // The stream has its own count, so it outlives the file and is still at its start for the read
  // below.
  EXPECT_EQ(Object::LiveObjects(), live_before + 1);
  EXPECT_EQ(stream->Read(), u"data");
}

TEST(Content, OnADoubleByteCodePageSizeCountsCharactersAndBinaryFails) {
  CodePageScope page(TestDoubleByteCodePage());
  Ref<File> file = MakeRef<File>();
  // On this code page 0x81 0x42 is one character, so the text is 'a', that pair and 'b'.
  file->SetContent(Variant(ByteArray({'a', 0x81, 0x42, 'b'})));
  EXPECT_EQ(file->Size(), 3);  // four bytes, three characters
  auto f = FailureOf([&] { file->GetContent()->Binary(); });
  ASSERT_TRUE(f);
  // 0x80040000 as a signed number is -2147221504; less 9999 that gives -2147231503.
  EXPECT_EQ(f->number(), -2147231503);  // reported once, by "Stream::Binary/Get"
  EXPECT_EQ(f->description(), u"Unknown error.");
}

TEST(FileAttributes, UnsetAttributesReadAsEmptyText) {
  Ref<File> file = MakeRef<File>();
  // One attribute is set, so the other two are missing from a set that isn't empty.
  file->SetAttributes(Variant(u"filename"), Variant(u"a.txt"));
  EXPECT_EQ(file->MimeType(), u"");
  EXPECT_EQ(file->Name(), u"");
  EXPECT_EQ(file->FileName(), u"a.txt");
}

TEST(FileAttributes, AssigningAddsOrReplacesWithExactKeys) {
  Ref<File> file = MakeRef<File>();
  file->SetAttributes(Variant(u"mimetype"), Variant(u"text/plain"));
  file->SetAttributes(Variant(u"mimetype"), Variant(u"image/png"));
  // The key differs from the one Name() reads only in its capital letter, so Name() stays empty.
  file->SetAttributes(Variant(u"Name"), Variant(u"other case"));
  EXPECT_EQ(file->MimeType(), u"image/png");
  EXPECT_EQ(file->Name(), u"");
}

TEST(FileAttributes, AFailureInsideIsReportedAs9999) {
  // Debug mode must be on for the source to name the procedure.
  DebugLevel on(1);
  Ref<File> file = MakeRef<File>();
  // A Null key is what makes the assignment fail inside.
  auto f = FailureOf([&] { file->SetAttributes(Variant::Null(), Variant(u"x")); });
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), -2147231503);
  EXPECT_EQ(f->description(), u"Unknown error.");
  EXPECT_EQ(f->source(), u"Corvane@File::Attributes/Let");
}

}  // namespace
}  // namespace corvane
