// Stream operations when memory runs out: each reports its own code, and the buffer, position
// and delimiter stay as they were.
#include <gtest/gtest.h>

#include "runtime/allocation_failure.h"
#include "runtime/raises.h"
#include "stream/stream.h"
#include "support/upload_fixture.h"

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

// Made before any allocation is made to fail. Longer than the stream: an append must move it to
// larger room, whatever room its storage has to spare.
const Variant kLongText(Text(20000, u'c'));
const Variant kLongBytes(ByteArray(std::vector<std::uint8_t>(20000, 'c')));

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

// Runs on one thread follow one another. The second of two like runs finds the room the first
// touched (the working buffer, the arena's blocks) and allocates nothing large, so a steady
// stream of uploads takes no fresh pages however the allocator trims between runs. What a run
// filed and a script holds is none of that room: it stays as it was while later runs go on.
TEST(RunsOnOneThread, TheNextLikeRunAllocatesNothingLargeAndHeldPartsStay) {
  // About 1 MiB: the working buffer grows past 512 KiB, the arena's blocks to 128 KiB.
  auto body = [](char fill) {
    std::vector<test::Part> parts;
    for (int i = 0; i < 1000; ++i)
      parts.push_back(test::FieldPart("f" + std::to_string(i), std::string(20, fill)));
    for (int i = 0; i < 300; ++i)
      parts.push_back(test::FilePart("u" + std::to_string(i), "u.bin", "application/octet-stream",
                                     std::string(3000, fill)));
    return test::Multipart("b0undary", parts);
  };
  auto run = [](const Ref<MemoryRequest>& request, std::optional<std::size_t> fail_from) {
    ContextScope scope(MakeRef<SimpleObjectContext>(request, MakeRef<RecordingServer>()));
    std::optional<FailAllocationsFrom> large;
    if (fail_from) large.emplace(*fail_from);
    Ref<Form> form;
    try {
      form = MakeRef<Tamrel>()->Form();
    } catch (const Failure& f) {
      ADD_FAILURE() << "the run failed with " << f.number();
      return form;
    }
    EXPECT_EQ(form->Fields()->Count(), 1000);
    EXPECT_EQ(form->Files()->Count(), 300);
    return form;
  };
  const std::string a = body('a');
  const std::string b = body('b');
  run(MemoryRequest::FromText(a), std::nullopt);
  // Every allocation of 64 KiB or more fails from here on while the run goes on.
  const Ref<Form> held = run(MemoryRequest::FromText(b), std::size_t{64} << 10);
  ASSERT_TRUE(held);
  const test::Filed expected = test::Collect(*held);
  EXPECT_EQ(expected.files.at(299).content, std::string(3000, 'b'));
  for (int i = 0; i < 3; ++i) run(MemoryRequest::FromText(a), std::nullopt);
  EXPECT_EQ(test::Collect(*held), expected);
}

}  // namespace
}  // namespace corvane
