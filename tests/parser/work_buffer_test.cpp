// The parser's work buffer against a plain model of its text over random runs: blocks appended
// with the search for the delimiter (where CR LF or "--" follows it) as they are copied in,
// parts cut off the front (split into a stream of their own, moved block by block into a
// spilled part's stream, dropped), searches and reads anywhere; then the split's two sides, a
// split that runs out of memory, and small parts that share the buffer's room.
#include "parser/work_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvane/settings.hpp"
#include "runtime/allocation_failure.h"

namespace corvane {
namespace {

// The first `delimiter` at or after `from` in `text` that CR LF or "--" follows, as far as the
// text goes: what the buffer's search while it copies finds (any other is data).
std::size_t FirstMarkCandidate(const Text& text, const Text& delimiter, std::size_t from) {
  const auto follows = [&](std::size_t at, TextView tail) {
    const std::size_t n = std::min(tail.size(), text.size() - at);
    return TextView(text).substr(at, n) == tail.substr(0, n);
  };
  for (std::size_t at = text.find(delimiter, from); at != Text::npos;
       at = text.find(delimiter, at + 1))
    if (follows(at + delimiter.size(), u"\r\n") || follows(at + delimiter.size(), u"--"))
      return at;
  return ByteText::npos;
}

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
          const std::size_t expected = FirstMarkCandidate(model, delimiter, from);
          ASSERT_TRUE(scan.complete);
          if (scan.hit != ByteText::npos)
            EXPECT_EQ(scan.hit, expected);
          else
            EXPECT_EQ(FirstMarkCandidate(model, delimiter, scan.from), expected);
          break;
        }
        case 2: {  // a part split off, a separator skipped behind it
          const std::size_t n = std::min<std::size_t>(pick(30), model.size());
          const std::size_t skip = std::min<std::size_t>(pick(4), model.size() - n);
          Ref<Stream> part = buffer.SplitFront(n, skip, nullptr);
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
  Ref<Stream> part = buffer.SplitFront(1000, 2, nullptr);
  EXPECT_EQ(part->Contents(), Text(1000, u'p'));
  EXPECT_EQ(buffer.TextAt(0, buffer.Size()), u"rest");
  buffer.AppendInPlace([](ByteText& b, ByteScan&) { b.Append(u"\r\nmore"); }, ByteText::npos,
                       none);
  EXPECT_EQ(buffer.TextAt(0, buffer.Size()), u"rest\r\nmore");
  EXPECT_EQ(part->Length(), 1000);  // the part is untouched by what the rest does
}

// SplitFront has no handler of its own (the parse loop's covers it): memory running out leaves
// it as std::bad_alloc, with the buffer as it was. A part is copied where sharing the buffer's
// room would hold too much of it: a small part of a room of several megabytes.
TEST(WorkBuffer, ASplitThatRunsOutOfMemoryLeavesTheBufferAsItWas) {
  constexpr std::size_t kLarge = 4096;
  WorkBuffer buffer;
  ByteScan none{{}, 0, ByteText::npos, false};
  std::string text(std::size_t{3} << 20, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  buffer.AppendInPlace(
      [&](ByteText& b, ByteScan&) {
        b.AppendLatin1(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      },
      ByteText::npos, none);
  bool failed = false;
  {
    test::FailAllocationsFrom large(kLarge);
    try {
      buffer.SplitFront(kLarge, 2, nullptr);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  std::string_view now;
  ASSERT_TRUE(buffer.NarrowAt(0, buffer.Size(), now));
  EXPECT_EQ(now, text);
}

// Small parts share the buffer's room: their bytes stay where they were in it (no copy), and
// what the buffer does next (appending, dropping its front, moving on to new room) leaves them
// as they were. Where the parts would hold rooms far larger than themselves (each a few bytes
// between large runs that go elsewhere, as fields or spooled parts do), they are copied
// instead: the rooms held stay within twice the parts' bytes and two megabytes.
TEST(WorkBuffer, SmallPartsShareItsRoomWithinABound) {
  ByteScan none{{}, 0, ByteText::npos, false};
  auto append = [&](WorkBuffer& buffer, const std::string& bytes) {
    buffer.AppendInPlace(
        [&](ByteText& b, ByteScan&) {
          b.AppendLatin1(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        },
        ByteText::npos, none);
  };
  // Splits the first n bytes off; whether the part's bytes are where they were in the buffer.
  auto split = [](WorkBuffer& buffer, std::size_t n, Ref<Stream>& part) {
    std::string_view before, after;
    EXPECT_TRUE(buffer.NarrowAt(0, n, before));
    part = buffer.SplitFront(n, 2, nullptr);
    EXPECT_TRUE(part->NarrowAt(0, n, after));
    return after.data() == before.data();
  };
  {
    WorkBuffer buffer;
    std::vector<std::pair<Ref<Stream>, std::string>> parts;
    for (int i = 0; i < 300; ++i) {
      const std::string part(100 + i % 50, static_cast<char>('a' + i % 26));
      append(buffer, part + "--" + std::string(i % 7, 'x'));
      Ref<Stream> stream;
      EXPECT_TRUE(split(buffer, part.size(), stream)) << i;
      parts.emplace_back(stream, part);
      buffer.DropFront(i % 7);
    }
    for (const auto& [stream, text] : parts) {
      std::string_view bytes;
      ASSERT_TRUE(stream->NarrowAt(0, stream->Size(), bytes));
      EXPECT_EQ(bytes, text);
    }
  }
  {
    WorkBuffer buffer;
    const std::string gap(std::size_t{256} << 10, 'g');
    std::vector<Ref<Stream>> parts;
    int shared = 0;
    for (int i = 0; i < 64; ++i) {
      append(buffer, "tiny--" + gap);
      Ref<Stream> part;
      if (split(buffer, 4, part)) ++shared;
      parts.push_back(part);
      buffer.DropFront(gap.size());
    }
    // Every part that shares holds a room of more than 256 KiB: the two megabytes' slack take at
    // most eight of them; the rest are copies.
    EXPECT_GE(shared, 1);
    EXPECT_LE(shared, 8);
    for (const Ref<Stream>& part : parts) {
      std::string_view bytes;
      ASSERT_TRUE(part->NarrowAt(0, 4, bytes));
      EXPECT_EQ(bytes, "tiny");
    }
  }
}

}  // namespace
}  // namespace corvane
