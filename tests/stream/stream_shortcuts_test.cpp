// The component's shortcuts on a content's stream (FindDelimiter, FindIn, TakeRestBytes, the
// appends that take text over) against the published operations they stand for, and both
// against a naive model of the stream, over random runs; once more with the shortcut stream
// spilling to its file at a few characters. (The parser's work buffer has tests of its own.)
#include <gtest/gtest.h>

#include <random>

#include "corvane/settings.hpp"
#include "runtime/raises.h"
#include "runtime/spare_marks.h"
#include "stream/stream.h"

namespace corvane {
namespace {

using test::NumberOf;

// The read position, found through the published operations alone and put back as it was.
std::int32_t Position(Stream& s) {
  const std::int32_t unread = static_cast<std::int32_t>(s.Read().size());
  const std::int32_t read = s.Length() - unread;
  s.MoveFirst();
  s.Read(Variant(read));
  return read + 1;
}

// The stream as the published rules describe it, written as plainly as possible.
struct Model {
  Text buffer;
  std::size_t position = 1;
  Text delimiter = u"\r\n";

  Text Read(std::size_t count) {
    Text result = buffer.substr(position - 1, count);
    position += result.size();
    return result;
  }
  Text ReadLine() {
    std::size_t f = buffer.find(delimiter, position - 1);
    if (f == Text::npos) f = buffer.size();
    Text line = buffer.substr(position - 1, f - (position - 1));
    position = f + 1;
    if (position <= buffer.size()) position += delimiter.size();
    return line;
  }
  bool AtLineEnd() const {
    const std::size_t d = delimiter.size();
    if (position <= d) return false;
    return buffer.compare(position - 1 - d, d, delimiter) == 0;
  }
};

void ExpectSame(Stream& s, const Model& m) {
  EXPECT_EQ(s.Contents(), m.buffer);
  EXPECT_EQ(Position(s), static_cast<std::int32_t>(m.position));
  EXPECT_EQ(s.Length(), static_cast<std::int32_t>(m.buffer.size()));
  EXPECT_EQ(s.AtEnd(), m.position > m.buffer.size());
  EXPECT_EQ(s.AtLineEnd(), m.AtLineEnd());
  EXPECT_EQ(s.LineDelimiter(), m.delimiter);
}

// Runs the random sequence; with `spill_at` above 0 the shortcut stream spills its content to a
// file as soon as it holds more than that many characters. Returns how many steps ended with
// the shortcut stream in its file.
int RandomRun(std::uint64_t spill_at) {
  SetThreadSpoolSettings(SpoolSettings{.threshold = spill_at});
  int steps_in_file = 0;
  // Few letters, so that delimiters and near-delimiters turn up often.
  const char16_t alphabet[] = {u'a', u'b', u'-', u'\r', u'\n'};
  const Text delimiters[] = {u"\r\n", u"--", u"a", u"\r\n\r\n", u"ab-", u"--a--b"};
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto random_text = [&](int max_len) {
    Text t;
    for (int len = pick(max_len + 1); len > 0; --len) {
      // Now and then a character that needs more than a byte, or one that just fits.
      const int rare = pick(40);
      t.push_back(rare == 0 ? u'\u20ac' : rare == 1 ? u'\u00e9' : alphabet[pick(5)]);
    }
    return t;
  };

  for (int run = 0; run < 200; ++run) {
    Ref<Stream> published = MakeRef<Stream>();
    Ref<Stream> shortcut = MakeRef<Stream>();
    if (spill_at > 0) shortcut->AllowSpill();
    Model model;
    for (int step = 0; step < 60; ++step) {
      const int op = pick(10);
      SCOPED_TRACE(testing::Message() << "run " << run << " step " << step << " op " << op);
      switch (op) {
        case 0: {  // Append text
          Text t = random_text(40);
          published->Append(Variant(t));
          shortcut->Append(Variant(t));  // by rvalue: may take the text over
          model.buffer += t;
          break;
        }
        case 1: {  // ReadLine from a position, and FindDelimiter from the same place
          const std::size_t from = static_cast<std::size_t>(pick(12));
          const std::size_t expected = model.buffer.find(model.delimiter, from);
          EXPECT_EQ(shortcut->FindDelimiter(from),
                    expected == Text::npos ? ByteText::npos : expected);
          // FindIn of some needle within a range that may end short of the end.
          const Text& needle = delimiters[pick(6)];
          const std::size_t to =
              model.buffer.size() - std::min<std::size_t>(pick(4), model.buffer.size());
          const std::size_t in_range = model.buffer.substr(0, to).find(needle, from);
          EXPECT_EQ(shortcut->FindIn(needle, from, to),
                    in_range == Text::npos ? ByteText::npos : in_range);
          if (from <= model.buffer.size()) {
            published->MoveFirst();
            published->Read(Variant(static_cast<std::int32_t>(from)));
            const Text line = published->ReadLine();
            const std::size_t end = expected == Text::npos ? model.buffer.size() : expected;
            EXPECT_EQ(line, model.buffer.substr(from, end - from));
            published->MoveFirst();
            published->Read(Variant(static_cast<std::int32_t>(model.position - 1)));
          }
          break;
        }
        case 2: {  // Read(n), skip, Replace(rest); and TextAt(0, n), DropFront(n + skip)
          const std::size_t n = static_cast<std::size_t>(pick(14));
          const std::size_t skip = static_cast<std::size_t>(pick(4));
          const Text front = model.buffer.substr(0, n);
          const std::size_t cut = std::min(model.buffer.size(), n + skip);
          published->MoveFirst();
          EXPECT_EQ(published->Read(Variant(static_cast<std::int32_t>(n))), front);
          published->Read(Variant(static_cast<std::int32_t>(skip)));
          published->Replace(published->Read());
          EXPECT_EQ(shortcut->TextAt(0, n), front);
          shortcut->DropFront(n + skip);
          model.buffer = model.buffer.substr(cut);
          model.position = 1;
          break;
        }
        case 3: {  // Replace(Read()): the unread rest becomes the whole content
          published->Replace(published->Read());
          shortcut->Replace(shortcut->Read());
          model.buffer = model.Read(Text::npos);
          model.position = 1;
          break;
        }
        case 4: {  // Read() on a stream about to go, and TakeRestBytes()
          const Text rest = model.Read(Text::npos);
          EXPECT_EQ(published->Read(), rest);
          EXPECT_EQ(shortcut->TakeRestBytes().TakeText(), rest);
          published->Replace(u"");
          model = Model{Text(), 1, model.delimiter};
          break;
        }
        case 5: {  // MoveFirst
          const bool moved = model.position != 1;
          EXPECT_EQ(published->MoveFirst(), moved);
          EXPECT_EQ(shortcut->MoveFirst(), moved);
          model.position = 1;
          break;
        }
        case 6: {  // LineDelimiter
          const Text& d = delimiters[pick(6)];
          published->SetLineDelimiter(d);
          shortcut->SetLineDelimiter(d);
          model.delimiter = d;
          break;
        }
        case 7: {  // ReadLine on both
          const Text line = model.ReadLine();
          EXPECT_EQ(published->ReadLine(), line);
          EXPECT_EQ(shortcut->ReadLine(), line);
          break;
        }
        case 9: {  // Append bytes
          const std::uint8_t bytes[] = {0x00, 0x0D, 0x0A, 0x2D, 0x61, 0xFF};
          std::vector<std::uint8_t> chosen;
          for (int len = pick(20); len > 0; --len) chosen.push_back(bytes[pick(6)]);
          const ByteArray array(chosen);
          EXPECT_EQ(published->Append(Variant(array)), !chosen.empty());
          EXPECT_EQ(shortcut->Append(Variant(array)), !chosen.empty());
          for (std::uint8_t b : chosen) model.buffer.push_back(b);
          break;
        }
        case 8: {  // Replace
          Text t = random_text(30);
          published->Replace(t);
          shortcut->Replace(t);
          model.buffer = t;
          model.position = 1;
          break;
        }
      }
      ExpectSame(*published, model);
      ExpectSame(*shortcut, model);
      ByteArray narrowed;  // what Binary gives on Latin-1: no storage when empty
      if (!model.buffer.empty()) {
        std::vector<std::uint8_t> bytes;
        for (char16_t c : model.buffer) bytes.push_back(c <= 0xFF ? c : '?');
        narrowed = ByteArray(bytes);
      }
      EXPECT_EQ(published->Binary(), narrowed);
      EXPECT_EQ(shortcut->Binary(), narrowed);
      // The bytes read piece by piece, from a few places.
      const std::size_t from = static_cast<std::size_t>(pick(8));
      const std::size_t want = static_cast<std::size_t>(pick(16));
      std::vector<std::uint8_t> piece(want);
      const std::size_t got = shortcut->ReadBytes(from, piece.data(), want);
      piece.resize(got);
      const std::vector<std::uint8_t> all =
          narrowed.HasStorage() ? narrowed.bytes() : std::vector<std::uint8_t>{};
      const std::size_t begin = std::min(from, all.size());
      EXPECT_EQ(piece, std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                                 all.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                   all.size(), begin + want))));
      if (shortcut->InFile()) ++steps_in_file;
      if (testing::Test::HasFailure()) break;
    }
    if (testing::Test::HasFailure()) break;
  }
  SetThreadSpoolSettings(std::nullopt);
  return steps_in_file;
}

TEST(StreamShortcuts, AgreeWithThePublishedOperationsAndTheModel) {
  EXPECT_EQ(RandomRun(0), 0);
}

TEST(StreamShortcuts, AgreeWhenTheShortcutStreamLivesInItsSpoolFile) {
  // A good share of the 12,000 steps find the stream in its file; in the others it is short,
  // or back in memory (emptied, replaced, given text that is not narrow).
  EXPECT_GT(RandomRun(8), 1500);
}

// A buffer's room goes back to the buffer pool with it, and serves the next buffer of its size
// class (the one a like run asks for); marked unreadable while it is kept; a buffer of another
// class does not take it.
TEST(BufferPool, ARoomGivenBackServesTheNextBufferOfItsClass) {
  ByteText first;
  first.reserve(300000);
  first.Append(Text(300000, u'x'));
  const char* room = first.narrow().data();
  first = ByteText();  // gives the room back
  if (test::kAddressSanitizer) {
    EXPECT_TRUE(test::MarkedUnreadable(room));
  }
  ByteText other;
  other.reserve(5000);
  EXPECT_NE(other.narrow().data(), room);

  ByteText second;
  second.reserve(400000);  // the same class as 300000
  EXPECT_EQ(second.narrow().data(), room);
  if (test::kAddressSanitizer) {
    EXPECT_FALSE(test::MarkedUnreadable(room));
  }
  second.Append(u"next");
  EXPECT_EQ(second.narrow(), "next");
}

}  // namespace
}  // namespace corvane
