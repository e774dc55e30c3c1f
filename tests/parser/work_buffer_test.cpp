// The parser's work buffer against a plain model of its text over random runs: blocks appended
// with the search for the delimiter as they are copied in, parts cut off the front (split into
// a stream of their own, moved block by block into a spilled part's stream, dropped), searches
// and reads anywhere; then the split's two sides, and a split that runs out of memory.
#include "parser/work_buffer.h"

#include <gtest/gtest.h>

#include <random>

#include "corvane/settings.hpp"
#include "runtime/allocation_failure.h"

namespace corvane {
namespace {

TEST(WorkBuffer, AgreesWithAPlainModelOfItsText) {
  std::mt19937 rng(20240612);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char16_t alphabet[] = {u'a', u'-', u'\r', u'\n'};
  for (int run = 0; run < 200; ++run) {
    WorkBuffer buffer;
    Text model;
    const Text delimiter = run % 2 ? u"\r\n--a" : u"\r\n";
    buffer.SetDelimiter(delimiter);
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(testing::Message() << "run " << run << " step " << step);
      switch (pick(5)) {
        case 0:
        case 1: {  // a block, searched from a place as it is copied in
          Text block;
          for (int n = pick(60); n > 0; --n) block.push_back(alphabet[pick(4)]);
          const std::size_t from = std::min<std::size_t>(pick(20), model.size());
          ByteScan scan{{}, from};
          buffer.AppendInPlace([&](ByteText& text, ByteScan& s) {
            text.AppendLatin1(reinterpret_cast<const std::uint8_t*>(std::string(block.begin(),
                                                                                block.end())
                                                                        .data()),
                              block.size(), s);
          }, pick(2) ? ByteText::npos : block.size(), scan);
          model += block;
          const std::size_t expected = model.find(delimiter, from);
          ASSERT_TRUE(scan.complete);
          if (scan.hit != ByteText::npos)
            EXPECT_EQ(scan.hit, expected);
          else
            EXPECT_EQ(model.find(delimiter, scan.from), expected);
          break;
        }
        case 2: {  // a part split off, a separator skipped behind it
          const std::size_t n = std::min<std::size_t>(pick(30), model.size());
          const std::size_t skip = std::min<std::size_t>(pick(4), model.size() - n);
          Ref<Stream> part = buffer.SplitFront(n, skip, nullptr, pick(3) == 0 ? pick(200) : 0);
          EXPECT_EQ(part->Contents(), model.substr(0, n));
          EXPECT_EQ(part->LineDelimiter(), u"\r\n");
          model.erase(0, n + skip);
          break;
        }
        case 3: {  // the front moved into a part's own stream, or dropped
          const std::size_t n = std::min<std::size_t>(pick(30), model.size());
          if (pick(2)) {
            Ref<Stream> to = MakeRef<Stream>();
            to->Append(Variant(Text(u"x")));
            buffer.MoveFrontTo(*to, n);
            EXPECT_EQ(to->Contents(), u"x" + model.substr(0, n));
          } else {
            buffer.DropFront(n);
          }
          model.erase(0, n);
          break;
        }
        default: {  // reads and searches anywhere
          const std::size_t pos = std::min<std::size_t>(pick(20), model.size());
          const std::size_t n = static_cast<std::size_t>(pick(20));
          EXPECT_EQ(buffer.TextAt(pos, n), model.substr(pos, n));
          std::string_view bytes;
          ASSERT_TRUE(buffer.NarrowAt(pos, n, bytes));
          EXPECT_EQ(Text(bytes.begin(), bytes.end()), model.substr(pos, n));
          const std::size_t to = model.size() - std::min<std::size_t>(pick(4), model.size());
          const std::size_t found = model.substr(0, to).find(u"-\r", pos);
          EXPECT_EQ(buffer.FindIn(u"-\r", pos, to), found == Text::npos ? ByteText::npos : found);
          EXPECT_EQ(buffer.ContentEqualsAt(pos, model.substr(pos, 2)), true);
          break;
        }
      }
      ASSERT_EQ(buffer.Size(), model.size());
      EXPECT_EQ(buffer.TextAt(0, model.size()), model);
    }
  }
}

TEST(WorkBuffer, ALargePartKeepsTheBufferAndTheRestGoesOnGrowing) {
  WorkBuffer buffer;
  ByteScan none{{}, 0, ByteText::npos, false};
  const Text text = Text(1000, u'p') + u"--rest";
  buffer.AppendInPlace([&](ByteText& b, ByteScan&) { b.Append(text); }, ByteText::npos, none);
  Ref<Stream> part = buffer.SplitFront(1000, 2, nullptr, 0);
  EXPECT_EQ(part->Contents(), Text(1000, u'p'));
  EXPECT_EQ(buffer.TextAt(0, buffer.Size()), u"rest");
  buffer.AppendInPlace([](ByteText& b, ByteScan&) { b.Append(u"\r\nmore"); }, ByteText::npos,
                       none);
  EXPECT_EQ(buffer.TextAt(0, buffer.Size()), u"rest\r\nmore");
  EXPECT_EQ(part->Length(), 1000);  // the part is untouched by what the rest does
}

// SplitFront has no handler of its own (the parse loop's covers it): memory running out leaves
// it as std::bad_alloc, with the buffer as it was.
TEST(WorkBuffer, ASplitThatRunsOutOfMemoryLeavesTheBufferAsItWas) {
  // 10000 characters: the part is the larger side at 5000 (the rest of 4998 is copied), the
  // smaller at 4096 (the part itself is copied); each copy is large enough to fail.
  constexpr std::size_t kLarge = 4096;
  for (std::size_t n : {std::size_t{5000}, std::size_t{4096}}) {
    WorkBuffer buffer;
    ByteScan none{{}, 0, ByteText::npos, false};
    Text text;
    for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
    buffer.AppendInPlace([&](ByteText& b, ByteScan&) { b.Append(text); }, ByteText::npos, none);
    bool failed = false;
    {
      test::FailAllocationsFrom large(kLarge);
      try {
        buffer.SplitFront(n, 2, nullptr, 0);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    EXPECT_TRUE(failed) << n;
    EXPECT_EQ(buffer.TextAt(0, buffer.Size()), text) << n;
  }
}

}  // namespace
}  // namespace corvane
