// FindText against the plain search of the standard library, over every start position of
// short and long haystacks, so that both the block-wise and the tail comparison are exercised.
#include "stream/text_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "stream/byte_text.h"

namespace corvane {
namespace {

// `len` bytes drawn from `alphabet`.
std::string RandomBytes(std::mt19937& rng, std::string_view alphabet, std::size_t len) {
  std::string t;
  for (std::size_t i = 0; i < len; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
  return t;
}

TEST(FindText, FindsTheFirstOccurrenceAtOrAfterTheStart) {
  struct Case {
    Text hay, needle;
    std::size_t from, found;
  };
  const Case table[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"abcd", 0, TextView::npos},
      {u"", u"a", 0, TextView::npos},
      {u"abab", u"ab", 1, 2},
      {u"abab", u"ab", 3, TextView::npos},
      {u"abab", u"ab", 9, TextView::npos},
      // The candidate matches in its first and last characters only.
      {u"axxb-----------ayyb------azzb", u"azzb", 0, 25},
      {u"0123456789012345678\r\n", u"\r\n", 0, 19},
      {u"aaaaaaaaaaaaaaaaaaaaaaab", u"aab", 0, 21},
      {Text(u"\uffff\0\uffff\1", 4), u"\uffff\1", 0, 2},  // no sign or byte mix-ups
  };
  for (const Case& c : table) {
    SCOPED_TRACE(ToUtf8(c.hay) + " / " + ToUtf8(c.needle));
    EXPECT_EQ(FindText(c.hay, c.needle, c.from), c.found);
  }
}

TEST(FindText, AgreesWithThePlainSearchOnRandomText) {
  std::mt19937 rng(7);
  const char16_t alphabet[] = {u'-', u'\r', u'\n', u'x', u'\u2d2d'};
  auto random_text = [&](std::size_t len) {
    Text t;
    for (std::size_t i = 0; i < len; ++i) t.push_back(alphabet[rng() % 5]);
    return t;
  };
  int mismatches = 0;
  for (int round = 0; round < 3000; ++round) {
    const Text hay = random_text(rng() % 70);
    const Text needle = random_text(1 + rng() % 6);
    for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
      const std::size_t want = from > hay.size() ? Text::npos : hay.find(needle, from);
      if (FindText(hay, needle, from) != want) {
        if (++mismatches <= 5)
          ADD_FAILURE() << "hay " << ToUtf8(hay) << " needle " << ToUtf8(needle) << " from "
                        << from;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The byte search takes 16 or 32 candidate starts at a time: haystacks long enough for both,
// matches at every offset of a block and across its end, bytes above 0x7F.
TEST(FindBytes, AgreesWithThePlainSearchOnRandomBytes) {
  std::mt19937 rng(11);
  const std::string alphabet = {'-', '\r', '\n', 'x', '\xff'};
  auto random_bytes = [&](std::size_t len) { return RandomBytes(rng, alphabet, len); };
  int mismatches = 0;
  for (int round = 0; round < 2000; ++round) {
    const std::string hay = random_bytes(rng() % 300);
    const std::string needle = random_bytes(1 + rng() % (round % 2 ? 4 : 40));
    for (std::size_t from = 0; from <= hay.size() + 1; from += 1 + rng() % 3) {
      const std::size_t want = from > hay.size() ? std::string::npos : hay.find(needle, from);
      if (FindBytes(hay, needle, from) != want && ++mismatches <= 5)
        ADD_FAILURE() << "hay " << hay << " needle " << needle << " from " << from;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The search that skips matches followed by neither tail, against find with the check after it:
// needles longer than one vector step too (a boundary line has up to 76 bytes), tails cut off
// by the end of the haystack. Besides the parser's tails, tails longer than the two bytes the
// vector loop looks at and a tail of one byte (a search without that filter).
TEST(FindBytes, BeforeTakesOnlyMatchesFollowedByATail) {
  std::mt19937 rng(12);
  const std::string alphabet = {'-', '\r', '\n', 'x'};
  auto random_bytes = [&](std::size_t len) { return RandomBytes(rng, alphabet, len); };
  auto follows = [](const std::string& hay, std::size_t at, const std::string& tail) {
    const std::size_t n = std::min(tail.size(), hay.size() - at);
    return hay.compare(at, n, tail, 0, n) == 0;
  };
  const ByteTails tail_sets[] = {{"\r\n", "--"}, {"\r\n-", "--\r"}, {"-", "\r\n"}};
  int mismatches = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t m = 1 + rng() % (round % 3 == 0 ? 3 : round % 3 == 1 ? 40 : 90);
    const ByteTails& tails = tail_sets[round / 3 % 3];
    const std::string tail_a(tails.a);
    const std::string tail_b(tails.b);
    // Haystacks made of copies of the needle and noise, so that matches are common.
    const std::string needle = random_bytes(m);
    std::string hay;
    while (hay.size() < rng() % 600) hay += rng() % 2 ? needle : random_bytes(1 + rng() % 4);
    for (std::size_t from = 0; from <= hay.size() + 1; from += 1 + rng() % 7) {
      std::size_t want = std::string::npos;
      for (std::size_t at = from > hay.size() ? std::string::npos : hay.find(needle, from);
           at != std::string::npos; at = hay.find(needle, at + 1)) {
        if (follows(hay, at + m, tail_a) || follows(hay, at + m, tail_b)) {
          want = at;
          break;
        }
      }
      if (FindBytesBefore(hay, needle, from, tails) != want && ++mismatches <= 5)
        ADD_FAILURE() << "hay " << hay << " needle " << needle << " from " << from << " tails "
                      << tail_a << " " << tail_b;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// An append that searches while it copies, block after block as the parser reads: after each
// block its hit is what find gives on everything appended so far, from where the search
// stood (with tails, what FindBytesBefore gives), and once found it stays. Blocks of every size
// around the 64-byte copy step and the needle, needles across block ends, bytes the copy's
// tail cannot tell, tails that only the next block shows.
TEST(ByteScan, AppendsFindWhatTheSearchOfTheWholeTextFinds) {
  std::mt19937 rng(13);
  const std::string alphabet = {'-', '\r', '\n', 'x'};
  auto random_bytes = [&](std::size_t len) { return RandomBytes(rng, alphabet, len); };
  int mismatches = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t m = 1 + rng() % (round % 2 ? 6 : 80);
    const std::string needle = random_bytes(m);
    // Mostly noise, the needle now and then (or never), so that misses are searched to the end.
    std::string body;
    const std::size_t length = rng() % 2000;
    const unsigned every = 1 + rng() % 40;
    while (body.size() < length)
      body += rng() % every == 0 ? needle : random_bytes(1 + rng() % 200);
    const std::size_t start = rng() % 4 == 0 ? rng() % 100 : 0;  // a search that starts late
    const bool with_tails = round % 3 == 0;
    static constexpr ByteTails kTails{"\r\n", "--"};
    ByteText text;
    ByteScan scan{needle, 0, ByteText::npos, true, with_tails ? &kTails : nullptr};
    std::size_t at = 0;
    if (start > 0) {
      const std::size_t head = std::min(start, body.size());
      text.AppendLatin1(reinterpret_cast<const std::uint8_t*>(body.data()), head);
      at = head;
      scan.from = std::min(start, head);
    }
    const std::size_t from = scan.from;
    while (at < body.size()) {
      const std::size_t n = std::min(body.size() - at, std::size_t{1} + rng() % 300);
      const std::size_t hit_before = scan.hit;
      text.AppendLatin1(reinterpret_cast<const std::uint8_t*>(body.data() + at), n, scan);
      at += n;
      const std::string so_far = body.substr(0, at);
      // Found once, a hit stays (a tail that the text did not reach yet counted).
      const std::size_t want = scan.hit != std::string::npos && hit_before != std::string::npos
                                   ? hit_before
                               : with_tails ? FindBytesBefore(so_far, needle, from, kTails)
                                            : so_far.find(needle, from);
      ASSERT_TRUE(scan.complete);
      if (text.narrow() != so_far) {
        ADD_FAILURE() << "copy differs at round " << round;
        return;
      }
      if (scan.hit != want && ++mismatches <= 5)
        ADD_FAILURE() << "round " << round << " needle " << needle << " at " << at << " got "
                      << scan.hit << " want " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A large append of content that may bypass the cache copies and finds as any other: whatever
// the alignment of the room it lands in, with the needle in the first bytes (copied and
// searched apart, up to that alignment), further in, or nowhere.
TEST(ByteScan, ALargeAppendPastTheCacheCopiesAndFindsAsAnyOther) {
  static constexpr ByteTails kTails{"\r\n", "--"};
  const std::string needle = "\r\n--Boundary";
  std::mt19937 rng(14);
  std::string content(std::size_t{600} << 10, 'x');
  for (char& c : content) c = "ab\r\n-"[rng() % 5];
  for (std::size_t lead : {0, 1, 17, 31, 32, 33}) {
    for (std::size_t at : {std::string::npos, std::size_t{0}, std::size_t{3}, std::size_t{30},
                           std::size_t{40}, std::size_t{300} << 10}) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " needle at " << at);
      std::string body = content;
      if (at != std::string::npos) body.replace(at, needle.size() + 2, needle + "\r\n");
      ByteText text;
      const std::string head(lead, 'h');
      text.AppendLatin1(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
      ByteScan scan{needle, 0, ByteText::npos, true, &kTails, true};
      text.AppendLatin1(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), scan);
      const std::string all = head + body;
      ASSERT_EQ(text.narrow(), all);
      EXPECT_EQ(scan.hit, FindBytesBefore(all, needle, 0, kTails));
    }
  }
}

// Wide text is not searched: the caller is told to search itself.
TEST(ByteScan, WideTextLeavesTheSearchToTheCaller) {
  ByteText text(u"\u0100 wide");
  ByteScan scan{"wide", 0};
  const std::uint8_t more[] = {'w', 'i', 'd', 'e'};
  text.AppendLatin1(more, sizeof more, scan);
  EXPECT_FALSE(scan.complete);
  EXPECT_EQ(text.ToText(), u"\u0100 widewide");
}

}  // namespace
}  // namespace corvane
