// The upload run as a script sees it: Tamrel's settings and debug switches, the status moving
// forward, retries after early failures, and what each failure looks like when it reaches the
// script (number, description, and with debug level 1 the whole source chain).
#include <gtest/gtest.h>

#include <new>

#include "base/error_handling.h"
#include "base/globals.h"
#include "support/upload_fixture.h"

namespace corvane::test {
namespace {

// Debug mode and the debug input are process-wide, so they outlive any upload. Clearing both
// before and after each test keeps one test's capture from being replayed by the next.
class UploadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Globals::SetDebugMode(0);
    // Creating a Tamrel turns debug mode off but leaves this text alone, so it has to be cleared
    // here.
    Globals::DebugInput().clear();
  }
  void TearDown() override { SetUp(); }
};

const std::string kBody = Multipart(
    "Xy12", {FieldPart("title", "Holiday"), FilePart("pic", "a.txt", "text/plain", "hello")});

TEST_F(UploadRun, NewObjectHasTheDefaults) {
  auto upload = MakeRef<Tamrel>();
  EXPECT_EQ(upload->Timeout(), -1);
  EXPECT_EQ(upload->ReadBlockSize(), 524288);
  EXPECT_EQ(upload->Status(), tmUnknown);
  EXPECT_EQ(upload->Version(), u"1.0");
  // The setters store what they are given without a range check. A block size of 10 reads back as
  // 10 even though the input stream ignores sizes below 64 once a run starts.
  upload->SetTimeout(-7);
  upload->SetReadBlockSize(10);
  EXPECT_EQ(upload->Timeout(), -7);
  EXPECT_EQ(upload->ReadBlockSize(), 10);
}

// Because construction resets the shared flag, a test that wants debug mode must set it after
// MakeRef, never before. The kept input is what lets a later object replay an earlier capture.
TEST_F(UploadRun, CreatingATamrelTurnsDebugOffButKeepsDebugInput) {
  auto first = MakeRef<Tamrel>();
  first->SetDebugMode(1);
  first->SetDebugInput(u"kept");
  auto second = MakeRef<Tamrel>();
  EXPECT_FALSE(Globals::DebugOn());
  EXPECT_EQ(second->DebugInput(), u"kept");
}

TEST_F(UploadRun, FormRunsOnceAndIsAlwaysTheSameObject) {
  auto request = MemoryRequest::FromText(kBody);
  ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
  auto upload = MakeRef<Tamrel>();
  Ref<Form> a = upload->Form();
  Ref<Form> b = upload->Form();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Fields(), b->Fields());
  EXPECT_EQ(a->Files(), b->Files());
  EXPECT_EQ(upload->Status(), tmDone);
  EXPECT_EQ(a->Size(), static_cast<std::int32_t>(kBody.size()));
  // Counted after the run is done, so any further read by the next Form call would show as a
  // larger number.
  const std::size_t reads = request->Asked().size();
  upload->Form();
  EXPECT_EQ(request->Asked().size(), reads);  // no second run
}

TEST_F(UploadRun, WithoutAnyRequestTheRunCompletesEmpty) {
  for (bool with_context : {false, true}) {
    // The first pass has no context at all, the second a context without a request. Debug mode
    // must be off here: with it on, the missing context would start a replay of the debug input.
    ContextScope scope(with_context ? MakeRef<SimpleObjectContext>(nullptr, nullptr) : nullptr);
    auto upload = MakeRef<Tamrel>();
    Ref<Form> form = upload->Form();
    EXPECT_EQ(upload->Status(), tmDone);
    EXPECT_EQ(form->Size(), 0);
    EXPECT_EQ(form->Fields()->Count(), 0);
    EXPECT_EQ(form->Files()->Count(), 0);
  }
}

TEST_F(UploadRun, SettingsReachTheHostWhenTheRunStarts) {
  // Zero is a real timeout and must reach the host; only the default of -1 is expected to leave it
  // alone.
  EXPECT_EQ(RunBody(kBody, {.timeout = 0}).script_timeout, 0);
  EXPECT_EQ(RunBody(kBody, {.timeout = 90}).script_timeout, 90);
  EXPECT_EQ(RunBody(kBody, {.timeout = -1}).script_timeout, -1);  // left unchanged: never set
  // 63 leaves the input stream's own block size (here the whole small body in one read), 64
  // is applied (several reads).
  EXPECT_EQ(RunBody(kBody, {.block_size = 63}).asked.size(), 2u);
  // The opening read of 64 characters counts in both cases. The stream's own offer, a hundredth of
  // the rest, is also below 64 for a body this small, so it changes nothing.
  EXPECT_GT(RunBody(kBody, {.block_size = 64}).asked.size(), 2u);
}

// A host whose reads fail at a chosen read, the way a host runs out of memory.
class FailingRequest : public Request {
 public:
  FailingRequest(std::string body, int failing_read)
      : inner_(MemoryRequest::FromText(body)), failing_read_(failing_read) {}
  std::int32_t TotalBytes() override { return inner_->TotalBytes(); }
  ByteArray BinaryRead(std::int32_t& count) override {
    // Reads count from 1, and the failing one is counted before it throws, so later reads succeed.
    // The inner request is not touched by the failing read, so no bytes are lost and a retry
    // starts at the right place.
    if (++reads_ == failing_read_) throw std::bad_alloc();
    return inner_->BinaryRead(count);
  }

 private:
  Ref<MemoryRequest> inner_;
  int failing_read_;
  int reads_ = 0;
};

struct Seen {
  std::int32_t number;
  Text source, description;
  std::int32_t status;
};

// Runs one upload that must fail and copies out what the script would see, together with the
// status the upload was left in.
Seen ReadFormFailing(Ref<Request> request, std::int32_t debug, std::int32_t block_size = 64) {
  ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
  auto upload = MakeRef<Tamrel>();
  upload->SetReadBlockSize(block_size);
  // Has to follow MakeRef, which turns debug mode off.
  upload->SetDebugMode(debug);
  try {
    upload->Form();
  } catch (const Failure& f) {
    Globals::SetDebugMode(0);
    return {f.number(), f.source(), f.description(), upload->Status()};
  }
  ADD_FAILURE() << "reading Form did not fail";
  // ADD_FAILURE does not leave the function, so a zeroed result is returned; its number 0 matches
  // no row of the table.
  return {};
}

// The 300-character value spans several 64-character blocks, so the parser can finish the first
// field while the short second one is still waiting for the final read.
std::string LongBody() {
  return Multipart("Xy12", {FieldPart("a", std::string(300, 'a')), FieldPart("b", "b")});
}

TEST_F(UploadRun, FailuresReachTheScriptWithTheirNumberDescriptionAndChain) {
  std::string wrong_close = LongBody();
  // Replaces the LF that ends the closing line, so the body keeps its length but no longer ends in
  // the exact delimiter.
  wrong_close.back() = 'X';
  std::string bad_header = Multipart("Xy12", {{"no colon here\r\n", "x"}});
  std::string closed_twice = LongBody() + "--Xy12--\r\n";
  struct Row {
    const char* what;
    // A factory, because each row is run three times and reading uses a request up. The lambdas
    // capture the bodies above by reference, so those must outlive the table.
    std::function<Ref<Request>()> request;
    std::int32_t block_size;
    // Some errors arrive as 0x80040000 less their number: 1060 gives 0x8003FBDC and 1090 gives
    // 0x8003FBBE. Others keep the plain number, so missing data is 1090 at the first read but
    // 0x8003FBBE at a later one.
    std::int32_t number;
    const char16_t* description;
    const char16_t* debug_source;
    // tmUnknown when the failure comes in InputStream::Init, tmInitialized once parsing has begun.
    // This decides whether the next Form call starts a new run.
    std::int32_t status;
  };
  // Block sizes steer where a row fails. With 64, read 1 belongs to InputStream::Init, so a host
  // failing at read 3 fails inside Parser::Parse.
  const std::vector<Row> rows = {
      {"wrong closing delimiter",
       [&] { return Ref<Request>(MemoryRequest::FromText(wrong_close)); }, 64,
       static_cast<std::int32_t>(0x8003FBDC), u"Internal error #1060",
       u"@InputStream::Read()@InputStream::Read()@Parser::Parse()@Form::Init()@Tamrel::Form/Get",
       tmInitialized},
      // Found by the parser, failed as the final read fails.
      {"text after the first closing delimiter",
       [&] { return Ref<Request>(MemoryRequest::FromText(closed_twice)); }, 524288,
       static_cast<std::int32_t>(0x8003FBDC), u"Internal error #1060",
       u"@InputStream::Read()@InputStream::Read()@Parser::Parse()@Form::Init()@Tamrel::Form/Get",
       tmInitialized},
      {"a body cut after its first line",
       [&] { return Ref<Request>(MemoryRequest::FromText("--Xy12\r\n")); }, 64,
       static_cast<std::int32_t>(0x8003FBDC), u"Internal error #1060",
       u"@InputStream::Read()@InputStream::Read()@Parser::Parse()@Form::Init()@Tamrel::Form/Get",
       tmInitialized},
      {"out of memory reading the body while parsing",
       [&] { return Ref<Request>(MakeRef<FailingRequest>(LongBody(), 3)); }, 64,
       static_cast<std::int32_t>(0x8003FBBE), u"Upload data is missing.",
       u"Corvane@InputStream::ReadInput()@InputStream::Read()@Parser::Parse()@Form::Init()"
       u"@Tamrel::Form/Get",
       tmInitialized},
      {"out of memory reading the first characters",
       [&] { return Ref<Request>(MakeRef<FailingRequest>(LongBody(), 1)); }, 64, 1090,
       u"Upload data is missing.",
       u"Corvane@InputStream::ReadInput()@InputStream::Init()@Form::Init()@Tamrel::Form/Get",
       tmUnknown},
      {"a part whose headers can't be read",
       [&] { return Ref<Request>(MemoryRequest::FromText(bad_header)); }, 524288, 1040,
       u"Internal error #1040",
       u"Corvane@Parser::ParseParameters()@Parser::ParseRecord()@Parser::Parse()@Form::Init()"
       u"@Tamrel::Form/Get",
       tmInitialized},
      {"a block size whose threshold overflows",
       [&] { return Ref<Request>(MemoryRequest::FromText(LongBody())); }, 2147483647,
       static_cast<std::int32_t>(0x8003FFFA), u"Overflow",
       u"Corvane@Parser::Parse()@Form::Init()@Tamrel::Form/Get", tmInitialized},
  };
  for (const Row& row : rows) {
    Seen normal = ReadFormFailing(row.request(), 0, row.block_size);
    EXPECT_EQ(normal.number, row.number) << row.what;
    EXPECT_EQ(normal.description, row.description) << row.what;
    EXPECT_EQ(normal.source, u"Corvane::Tamrel") << row.what;
    EXPECT_EQ(normal.status, row.status) << row.what;
    Seen debug = ReadFormFailing(row.request(), 1, row.block_size);
    EXPECT_EQ(debug.number, row.number) << row.what;
    EXPECT_EQ(ToUtf8(debug.source), ToUtf8(row.debug_source)) << row.what;
    // A negative level is not the same as debug on: the source must stay the short one, so a plain
    // nonzero test would break this.
    Seen negative = ReadFormFailing(row.request(), -5, row.block_size);
    EXPECT_EQ(negative.source, u"Corvane::Tamrel") << row.what;
  }
}

// A host of the C++ API may declare a body past the 32-bit range. The form keeps the size, and
// Form.Size, a 32-bit member, fails with the overflow error instead of a wrapped number.
TEST_F(UploadRun, ABodyDeclaredPastTheLongRangeMakesFormSizeFailWithOverflow) {
  class Declaring : public Request {
   public:
    // Fails if asked, so the size checked below can only have come from DeclaredBytes.
    std::int32_t TotalBytes() override { RaiseRuntimeError(kOverflow); }
    // 2147483653, which would wrap to -2147483643 in 32 bits.
    std::int64_t DeclaredBytes() override { return (std::int64_t{1} << 31) + 5; }
    ByteArray BinaryRead(std::int32_t& count) override {
      // The first read delivers just the boundary line, enough for the input stream to start. The
      // failure then falls inside the parser, which is what leaves a form that can still be asked
      // for its size.
      if (given_) throw Failure(-2147467259, u"Host", u"The client disconnected");
      given_ = true;
      const std::string head = "--b\r\n";
      count = static_cast<std::int32_t>(head.size());
      return ByteArray(std::vector<std::uint8_t>(head.begin(), head.end()));
    }

   private:
    bool given_ = false;
  };
  ContextScope scope(MakeRef<SimpleObjectContext>(MakeRef<Declaring>(), nullptr));
  auto upload = MakeRef<Tamrel>();
  EXPECT_THROW(upload->Form(), Failure);
  // Stops the test if the status is wrong, since from tmUnknown the next Form call would run again
  // and throw outside any handler.
  ASSERT_EQ(upload->Status(), tmInitialized);
  const Ref<Form> form = upload->Form();  // the partly filled form, without a second run
  EXPECT_EQ(form->BodySize(), (std::int64_t{1} << 31) + 5);
  try {
    form->Size();
    ADD_FAILURE() << "Form.Size returned a number";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), kOverflow);
  }
}

// The status stays tmUnknown, so the second Form call starts over, and the failed read took
// nothing from the body.
TEST_F(UploadRun, AFailureBeforeTheParserIsRetriedOnTheNextRead) {
  auto request = MakeRef<FailingRequest>(kBody, 1);  // only the very first read fails
  ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
  auto upload = MakeRef<Tamrel>();
  EXPECT_THROW(upload->Form(), Failure);
  EXPECT_EQ(upload->Status(), tmUnknown);
  Ref<Form> form = upload->Form();  // a new attempt, with a new input stream
  EXPECT_EQ(upload->Status(), tmDone);
  EXPECT_EQ(Collect(*form).fields, (decltype(Filed::fields){{"title", "Holiday"}}));
}

TEST_F(UploadRun, AFailureInsideTheParserKeepsWhatWasFiledForGood) {
  std::string body = LongBody();
  body.back() = 'X';
  auto request = MemoryRequest::FromText(body);
  ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
  auto upload = MakeRef<Tamrel>();
  // Small blocks let field "a" be filed before the final read finds the damaged ending. Field "b"
  // is lost with that read, hence the count of 1 below.
  upload->SetReadBlockSize(64);
  EXPECT_THROW(upload->Form(), Failure);
  EXPECT_EQ(upload->Status(), tmInitialized);
  Ref<Form> form = upload->Form();  // no failure, no new run
  EXPECT_EQ(upload->Status(), tmInitialized);
  ASSERT_EQ(form->Fields()->Count(), 1);
  EXPECT_EQ(form->Fields()->Item(Variant(Text(u"a")))->Value(), Text(300, u'a'));
}

// The repeated name and the file content resembling a delimiter check that order and raw bytes
// survive the round trip.
TEST_F(UploadRun, ACaptureReplaysToTheSameFieldsAndFiles) {
  std::string body = Multipart("----cap", {FieldPart("x", "1"), FieldPart("x", "2"),
                                           FilePart("f", "b.bin", "application/x", "\r\n--\r\n")});
  RunResult captured = RunBody(body, {.block_size = 64, .debug_mode = 1});
  ASSERT_FALSE(captured.failure);
  EXPECT_EQ(Globals::DebugInput(), Bytes(body));

  // Without a context and with debug mode on, the run reads the debug input instead of a host.
  ContextScope none(nullptr);
  auto upload = MakeRef<Tamrel>();
  upload->SetDebugMode(1);
  Ref<Form> form = upload->Form();
  EXPECT_EQ(upload->Status(), tmDone);
  EXPECT_EQ(form->Size(), 0);  // a replay has no request to announce a size
  EXPECT_EQ(Collect(*form), captured.filed);
}

TEST_F(UploadRun, AReplayThatCannotCloseFails) {
  ContextScope none(nullptr);
  // The boundary line is complete, so parsing starts, but the text never ends in the 9 characters
  // CR LF, --b--, CR LF that the final read requires.
  Globals::DebugInput() = u"--b\r\nnot closed";
  auto upload = MakeRef<Tamrel>();
  upload->SetDebugMode(1);
  EXPECT_THROW(upload->Form(), Failure);
  EXPECT_EQ(upload->Status(), tmInitialized);
}

}  // namespace
}  // namespace corvane::test
