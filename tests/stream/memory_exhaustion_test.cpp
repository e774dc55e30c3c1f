// Stream operations when memory runs out: each reports its own code, and the buffer, position
// and delimiter stay as they were.
#include <gtest/gtest.h>

#include "runtime/allocation_failure.h"
#include "runtime/raises.h"
#include "stream/stream.h"

namespace corvane {
namespace {

using test::FailAllocationsFrom;
using test::FailureOf;

constexpr std::int32_t kUnknownReported = -2147231503;   // 0x80040000 - 9999
constexpr std::int32_t kTooLargeReported = -2147222574;  // 0x80040000 - 1070
constexpr std::size_t kLarge = 4096;  // bytes: allocations this large fail, smaller ones succeed

struct State {
  Text contents;
  Text rest;
  Text delimiter;
  bool operator==(const State&) const = default;
};

// Taken outside any failing scope, since it reads through the stream.
State StateOf(Stream& s) {
  const Text rest = s.Read();
  const std::int32_t read = s.Length() - static_cast<std::int32_t>(rest.size());
  s.MoveFirst();
  s.Read(Variant(read));
  return {s.Contents(), rest, s.LineDelimiter()};
}

// 10000 characters in two long lines, read up to the middle of the first.
Ref<Stream> HalfReadStream() {
  Ref<Stream> s = MakeRef<Stream>();
  s->Append(Variant(Text(5000, u'a') + u"\r\n" + Text(4998, u'b')));
  s->Read(Variant(10));
  return s;
}

// Made before any allocation is made to fail.
const Variant kLongText(Text(5000, u'c'));
const Variant kLongBytes(ByteArray(std::vector<std::uint8_t>(5000, 'c')));

struct Exhaustion {
  const char* name;
  void (*operation)(Stream&);
  std::int32_t number;
};

class StreamOutOfMemory : public ::testing::TestWithParam<Exhaustion> {};

TEST_P(StreamOutOfMemory, ReportsItsCodeAndLeavesTheStreamAsItWas) {
  const Exhaustion& c = GetParam();
  Ref<Stream> s = HalfReadStream();
  const State before = StateOf(*s);
  std::optional<Failure> f;
  {
    FailAllocationsFrom large(kLarge);
    f = FailureOf([&] { c.operation(*s); });
  }
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number(), c.number);
  EXPECT_EQ(StateOf(*s), before);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, StreamOutOfMemory,
    ::testing::Values(
        Exhaustion{"ReadLine", [](Stream& s) { s.ReadLine(); }, kUnknownReported},
        Exhaustion{"ReadWithCount", [](Stream& s) { s.Read(Variant(6000)); }, kTooLargeReported},
        Exhaustion{"ReadRest", [](Stream& s) { s.Read(); }, kTooLargeReported},
        Exhaustion{"Binary", [](Stream& s) { s.Binary(); }, kUnknownReported},
        Exhaustion{"AppendText", [](Stream& s) { s.Append(kLongText); }, kUnknownReported},
        Exhaustion{"AppendBytes", [](Stream& s) { s.Append(kLongBytes); }, kUnknownReported}),
    [](const auto& info) { return std::string(info.param.name); });

// SplitFront has no handler of its own (the parse loop's covers it): memory running out leaves
// it as std::bad_alloc, with both sides as they were.
TEST(StreamOutOfMemory, SplitFrontLeavesTheStreamAsItWas) {
  // 10000 characters: the part is the larger side at 5000 (the rest of 4998 is copied), the
  // smaller at 4096 (the part itself is copied); each copy is large enough to fail.
  for (std::size_t n : {std::size_t{5000}, std::size_t{4096}}) {
    Ref<Stream> s = HalfReadStream();
    const State before = StateOf(*s);
    bool failed = false;
    {
      FailAllocationsFrom large(kLarge);
      try {
        s->SplitFront(n, 2);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    EXPECT_TRUE(failed) << n;
    EXPECT_EQ(StateOf(*s), before) << n;
  }
}

// When nothing at all can be allocated, no report can be built. The operation must still fail
// (with std::bad_alloc, which the next handler up reports as error 7 once memory is back) and
// leave the stream as it was; the process must not end.
TEST(StreamOutOfMemory, TotalExhaustionStillFailsTheOperationAndKeepsTheStream) {
  Ref<Stream> s = HalfReadStream();
  const State before = StateOf(*s);
  bool failed = false;
  {
    FailAllocationsFrom any(1);
    try {
      s->ReadLine();
    } catch (const Failure&) {
      failed = true;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(StateOf(*s), before);
}

}  // namespace
}  // namespace corvane
