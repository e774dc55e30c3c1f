// What both hosts share: the body reads and their time limits, the chunked-body spool, the
// client's Accept preference, and the texts put on result pages.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "body_request.h"
#include "cgi_request.h"
#include "content_type.h"
#include "render.h"
#include "spool.h"
#include "upload_page.h"

namespace corvane::host {
namespace {

using Outcome = BodySource::Outcome;

// A body source that plays a script: a data step delivers `bytes` of the body over as many
// reads as it takes; any other step ends a read with its outcome. Counts the reads.
class ScriptedSource : public BodySource {
 public:
  // Only a kData step uses `bytes`; the default of 0 lets the other steps be written as their
  // outcome alone.
  struct Step {
    Outcome outcome;
    std::size_t bytes = 0;
  };
  ScriptedSource(std::string body, std::vector<Step> steps)
      : body_(std::move(body)), steps_(steps.begin(), steps.end()) {}

  // Gives the smallest of what is asked for, what the step holds and what is left of the body.
  // Asked for 6 with a step of 100 and 9 bytes left, it gives 6 and keeps a step of 94. The
  // deadline argument is ignored and nothing waits, so a timeout comes only from the script.
  Result ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point) override {
    ++calls;
    // A script that has run out answers as a timeout, so a read too many ends in a failure and not
    // in a hang.
    if (steps_.empty()) return {Outcome::kTimedOut};
    const Step step = steps_.front();
    steps_.pop_front();
    // The same detail text goes with each outcome but kData; the expected descriptions show that
    // only the host's own failure quotes it.
    if (step.outcome != Outcome::kData) return {step.outcome, 0, "disk on fire"};
    const std::size_t give = std::min({n, step.bytes, body_.size() - offset_});
    // The rest of the step goes back to the front, ahead of the steps after it, so the order of
    // the script holds however small the reads are.
    if (give < step.bytes) steps_.push_front({Outcome::kData, step.bytes - give});
    std::copy_n(body_.data() + offset_, give, out);
    offset_ += give;
    return {Outcome::kData, give};
  }
  // Raised before the script is looked at, so reads that fail count as well; a test that expects 0
  // proves the source was not touched.
  int calls = 0;

 private:
  std::string body_;
  std::deque<Step> steps_;
  std::size_t offset_ = 0;
};

std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(BodyRequest, GathersShortPiecesUntilTheCountIsMet) {
  ScriptedSource source("abcdefghij",
                        {{Outcome::kData, 3}, {Outcome::kData, 3}, {Outcome::kData, 9}});
  auto state = std::make_shared<PageState>();
  BodyRequest request(10, source, state, std::chrono::seconds(5));
  // The count goes both ways: the bytes wanted on the way in, the bytes delivered on the way out.
  std::int32_t count = 8;
  EXPECT_EQ(AsString(request.BinaryRead(count)), "abcdefgh");
  EXPECT_EQ(count, 8);
  // Two steps of 3 leave 2 of the 8 bytes to get, so a third read is needed, and the 9 bytes of
  // its step are enough.
  EXPECT_EQ(source.calls, 3);
}

TEST(BodyRequest, NeverAsksPastTheDeclaredSize) {
  // The source holds three bytes more than the declared six, and its steps allow 100, so only the
  // request's own bound keeps XYZ out of the result.
  ScriptedSource source("abcdefXYZ", {{Outcome::kData, 100}, {Outcome::kData, 100}});
  auto state = std::make_shared<PageState>();
  BodyRequest request(6, source, state, std::chrono::seconds(5));
  std::int32_t count = 100;
  EXPECT_EQ(AsString(request.BinaryRead(count)), "abcdef");
  EXPECT_EQ(count, 6);
  // At the end: an empty delivery, and the source is left alone.
  count = 10;
  EXPECT_EQ(AsString(request.BinaryRead(count)), "");
  EXPECT_EQ(count, 0);
  // The one call is from the first read; the second is answered from the declared size alone.
  EXPECT_EQ(source.calls, 1);
}

TEST(BodyRequest, EachFailureOfTheSourceHasItsOwnNumberAndDescription) {
  // `number` and `description` are what the thrown Failure carries; `fault` is what the request
  // leaves in the page state for the host.
  struct Case {
    const char* name;
    Outcome outcome;
    std::int32_t number;
    HostFault fault;
    std::u16string description;
  };
  const Case cases[] = {
      {"timeout", Outcome::kTimedOut, kReadTimedOutNumber, HostFault::kReadTimedOut,
       u"The client stopped sending the request body (read timed out after 7 s)"},
      {"closed", Outcome::kClosed, kClientGoneNumber, HostFault::kClientGone,
       u"The client closed the connection after 4 of 10 bytes of the request body"},
      {"host", Outcome::kError, kHostFailedNumber, HostFault::kHostFailed,
       u"The host could not read the request body: disk on fire"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four bytes arrive before the failure, which is where the "4 of 10" of the closed case comes
    // from; the 7 s of the timeout text is the limit given to the request below.
    ScriptedSource source("abcdefghij", {{Outcome::kData, 4}, {c.outcome}});
    auto state = std::make_shared<PageState>();
    BodyRequest request(10, source, state, std::chrono::seconds(7));
    std::int32_t count = 10;
    try {
      request.BinaryRead(count);
      // ADD_FAILURE records the failure and goes on, so the check of the fault after the try block
      // still runs.
      ADD_FAILURE() << "the read did not fail";
    } catch (const Failure& f) {
      EXPECT_EQ(f.number(), c.number);
      EXPECT_EQ(f.description(), c.description);
      EXPECT_LT(f.number(), 0) << "a positive number above 512 would lose the description";
    }
    // The fault is kept in the state shared with the request, so it can still be read once the
    // exception has been handled.
    EXPECT_EQ(state->fault, c.fault);
  }
}

TEST(BodyRequest, APassedScriptDeadlineFailsTheReadWithoutWaitingForTheClient) {
  ScriptedSource source("abc", {{Outcome::kData, 3}});
  auto state = std::make_shared<PageState>();
  DeadlineServer server(state);
  BodyRequest request(3, source, state, std::chrono::seconds(30));
  // The limit is set after the request was built, so it reaches the read only through the shared
  // page state. With 0 s it has already passed when the read begins.
  server.SetScriptTimeout(0);
  std::int32_t count = 3;
  try {
    request.BinaryRead(count);
    ADD_FAILURE() << "the read did not fail";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), kScriptTimedOutNumber);
    EXPECT_EQ(f.description(), u"Script timed out");
  }
  EXPECT_EQ(state->fault, HostFault::kScriptTimedOut);
  // The source had all three bytes ready; no call shows that the deadline is looked at before the
  // source is asked.
  EXPECT_EQ(source.calls, 0);
}

TEST(BodyRequest, TheScriptTimeLimitCountsFromThePageStartNotFromWhenItIsSet) {
  ScriptedSource source("abc", {{Outcome::kData, 3}});
  auto state = std::make_shared<PageState>();
  state->started = Clock::now() - std::chrono::seconds(2);  // the page has run for 2 s
  DeadlineServer server(state);
  BodyRequest request(3, source, state, std::chrono::seconds(30));
  // Counted from the page start, a limit of 1 s ended a second ago. Counted from this call it
  // would leave a second, and the read would reach the source and succeed.
  server.SetScriptTimeout(1);
  std::int32_t count = 3;
  EXPECT_THROW(request.BinaryRead(count), Failure);
  EXPECT_EQ(state->fault, HostFault::kScriptTimedOut);
  EXPECT_EQ(source.calls, 0);
}

TEST(BodyRequest, AWaitCutShortByTheScriptDeadlineIsAScriptTimeout) {
  ScriptedSource source("abc", {{Outcome::kTimedOut}});
  auto state = std::make_shared<PageState>();
  // The script has 50 ms left and the read limit is 30 s. The source reports the same kTimedOut
  // for either, so the request has to name the fault by the limit that was nearer.
  state->deadline = Clock::now() + std::chrono::milliseconds(50);
  BodyRequest request(3, source, state, std::chrono::seconds(30));
  std::int32_t count = 3;
  EXPECT_THROW(request.BinaryRead(count), Failure);
  EXPECT_EQ(state->fault, HostFault::kScriptTimedOut);
}

// The component carries the host's failure to the page with its description, and keeps the
// parts filed before it.
TEST(UploadPage, AStalledClientIsReportedWithWhatWasFiledBefore) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHello\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nsome text\r\n--b--\r\n";
  // Everything but the end of the closing delimiter, then silence.
  ScriptedSource source(body, {{Outcome::kData, body.size() - 3}, {Outcome::kTimedOut}});
  auto state = std::make_shared<PageState>();
  // The full size is declared, so the request still expects the 3 missing bytes and goes back to
  // the source, where it meets the timeout.
  BodyRequest request(static_cast<std::int32_t>(body.size()), source, state,
                      std::chrono::seconds(2));
  const PageRun run = RunUploadPage(request, state, PageSettings{64, -1, {}});
  ASSERT_TRUE(run.failure);
  EXPECT_EQ(run.failure->description(),
            u"The client stopped sending the request body (read timed out after 2 s)");
  // 408 is HTTP's Request Timeout: the client was too slow, and the server did not fail.
  EXPECT_EQ(HttpStatusFor(run), 408);
  const std::string json = ResultJson(run, {});
  EXPECT_NE(json.find("{\"name\": \"title\", \"value\": \"Hello\"}"), std::string::npos) << json;
  // The page says it in words, lists what came, and keeps the component's account for details.
  const std::string page = ResultHtml(run, {});
  EXPECT_NE(page.find("The upload was cut short: the browser stopped sending before the end"),
            std::string::npos);
  EXPECT_NE(page.find("What was read before the failure is listed below."), std::string::npos);
  EXPECT_NE(page.find("<td class=\"name\">title</td><td class=\"value\">Hello</td>"),
            std::string::npos);
  const std::size_t details = page.find("<details");
  ASSERT_NE(details, std::string::npos);
  EXPECT_GT(page.find("tmInitialized"), details);
  EXPECT_GT(page.find("class=\"description\""), details);
}

// Remembers how the result came: how many writes, the largest, and all of it.
class PieceSink : public report::Sink {
 public:
  // Keeps a copy of the text, so the view needs to stay valid only during the call.
  void Write(std::string_view text) override {
    ++writes;
    largest = std::max(largest, text.size());
    all.append(text);
  }
  std::size_t writes = 0;
  std::size_t largest = 0;
  std::string all;
};

// A large result goes out in pieces of the writer's size, the same text as built whole: its
// cost is the writer's buffer, not its size.
TEST(UploadPage, ResultsAreWrittenInPiecesAsTheyAreMade) {
  // Four fields of 300000 control bytes make the result grow when escaped: 1.2 million bytes of
  // values become 7.2 million in JSON and 3.6 million in HTML. The file part has ordinary bytes.
  std::string body;
  for (int i = 0; i < 4; ++i)
    body += "--b\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n" +
            std::string(300000, '\x01') + "\r\n";
  body += "--b\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n\r\n" +
          std::string(300000, 'x') + "\r\n--b--\r\n";
  ScriptedSource source(body, {{Outcome::kData, body.size()}});
  auto state = std::make_shared<PageState>();
  BodyRequest request(static_cast<std::int32_t>(body.size()), source, state,
                      std::chrono::seconds(2));
  const PageRun run = RunUploadPage(request, state, PageSettings{});
  ASSERT_FALSE(run.failure);
  using Write = void (*)(report::SinkWriter&, const PageRun&, const ResultOptions&);
  using Whole = std::string (*)(const PageRun&, const ResultOptions&);
  // Pairs each writer with the function that builds the same result whole, so both formats go
  // through the same checks.
  const std::pair<Write, Whole> results[] = {{WriteResultJson, ResultJson},
                                             {WriteResultHtml, ResultHtml}};
  for (const auto& [write, whole] : results) {
    PieceSink sink;
    report::SinkWriter out(sink);
    write(out, run, {});
    // Hands on what the writer still holds; without it the comparison below could miss the end of
    // the text.
    out.Flush();
    EXPECT_EQ(sink.all, whole(run, {}));
    EXPECT_GT(sink.all.size(), 1200000u);  // each 0x01 six bytes in JSON, three in HTML
    // Requires the average write to be smaller than two pieces, so a result sent in one go fails
    // here.
    EXPECT_GT(sink.writes, sink.all.size() / (2 * report::SinkWriter::kPiece));
    // A write may run over the piece size, but by no more than 4096 bytes, whatever the size of
    // the result.
    EXPECT_LE(sink.largest, report::SinkWriter::kPiece + 4096);
  }
}

TEST(Spool, KeepsSmallBodiesInMemoryAndLargerOnesInAFileWithTheSameBytes) {
  for (const std::size_t size :
       {std::size_t{10}, std::size_t{16}, std::size_t{17}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    // The value changes by 7 at each byte and repeats only after 256, so a lost, doubled or
    // swapped piece changes the text read back.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
    // The limit is inclusive: 16 bytes stay in memory and the 17th moves the body to a file.
    Spool spool(16);
    // With 17 bytes the appends are 5, 5, 5 and 2, so the limit is crossed in the last one, and
    // the 15 bytes already held must reach the file too.
    for (std::size_t at = 0; at < size; at += 5) {
      const std::size_t n = std::min<std::size_t>(5, size - at);
      spool.Append(reinterpret_cast<const std::uint8_t*>(data.data() + at), n);
    }
    EXPECT_EQ(spool.size(), size);
    EXPECT_EQ(spool.in_file(), size > 16);
    SpoolSource source(spool);
    std::string back;
    // Three bytes at a time do not line up with the appends of five, so reads cross the joins
    // between them.
    std::uint8_t piece[3];
    for (;;) {
      const BodySource::Result r = source.ReadSome(piece, sizeof piece, Clock::now());
      if (r.outcome == Outcome::kEnd) break;
      // ASSERT leaves the test, where EXPECT would let a source that keeps failing hold the loop
      // for good.
      ASSERT_EQ(r.outcome, Outcome::kData);
      back.append(reinterpret_cast<const char*>(piece), r.bytes);
    }
    EXPECT_EQ(back, data);
  }
}

// A page reads a spooled body through the request's lending read: a body in memory is lent
// where the spool holds it, one in a file through the request's own room; the bytes are the
// body's either way, and BinaryRead gives the same.
TEST(BodyRequest, LendsASpoolInMemoryWhereItIsAndASpoolInAFileThroughItsRoom) {
  std::string data(5000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
  // The 5000 bytes fit in 8192 and stay in memory; 16 sends them to a file.
  for (const std::size_t memory : {std::size_t{8192}, std::size_t{16}}) {
    SCOPED_TRACE(memory);
    Spool spool(memory);
    spool.Append(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ASSERT_EQ(spool.in_file(), memory < data.size());
    SpoolSource source(spool);
    BodyRequest request(static_cast<std::int64_t>(data.size()), source,
                        std::make_shared<PageState>(), std::chrono::seconds(5));
    std::string back;
    std::int32_t count = 1000;
    const std::uint8_t* first = request.ReadView(count);
    ASSERT_EQ(count, 1000);
    // Copied before the next read, because a view of a spool in a file lies in the request's own
    // room.
    back.append(reinterpret_cast<const char*>(first), 1000);
    std::size_t n = 1000;
    EXPECT_EQ(first == spool.ViewAt(0, n), !spool.in_file());
    // Mixes the two kinds of read: both must move the same position, or bytes would be missing or
    // doubled at 1000 or 4000.
    count = 3000;
    const std::vector<std::uint8_t> copied = request.BinaryRead(count);
    back.append(copied.begin(), copied.end());
    for (;;) {
      // Set again each round, because the call replaces it with the number of bytes lent; 0 marks
      // the end of the body.
      count = 700;
      const std::uint8_t* lent = request.ReadView(count);
      if (count == 0) break;
      back.append(reinterpret_cast<const char*>(lent), static_cast<std::size_t>(count));
    }
    EXPECT_EQ(back, data);
  }
}

TEST(Spool, SpoolsPastTheSharedMemoryBudgetGoToTheirFileAtOnceAndGiveItBackWhenDone) {
  // Declared outside the block so that it outlives the spools, which hold a pointer to it and give
  // their share back when destroyed.
  MemoryBudget budget(10000);
  const std::string piece(3000, 'x');
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
  {
    Spool first(8192, {}, &budget);
    first.Append(bytes, piece.size());
    EXPECT_FALSE(first.in_file());
    // At least, not exactly: a spool may be charged for more than the bytes it holds. The test
    // depends on it, since the three pieces of 3000 come to 9000, which alone would fit in 10000.
    EXPECT_GE(budget.used(), piece.size());
    Spool second(8192, {}, &budget);
    second.Append(bytes, piece.size());
    second.Append(bytes, piece.size());  // would need room the budget no longer has
    // Its 6000 bytes are under its own limit of 8192, so only the shared budget can have sent it
    // to the file.
    EXPECT_TRUE(second.in_file());
    EXPECT_EQ(second.size(), 2 * piece.size());
    // A body known to be larger than a spool keeps in memory goes to its file before any byte.
    Spool third(8192, {}, &budget);
    third.Expect(100000);
    EXPECT_TRUE(third.in_file());
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(Accept, JsonOnlyWhenTheClientRanksItAboveHtml) {
  struct Case {
    const char* accept;
    bool json;
  };
  const Case cases[] = {
      {"", false},
      {"*/*", false},
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},
      {"text/html;q=0.5, application/json", true},
      {"application/json;q=0.4, text/html;q=0.5", false},
      {"application/*, text/*;q=0.2", true},
      {"application/json;q=0", false},
      {"text/html;q=0, */*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(cgi::PrefersJson(c.accept), c.json) << c.accept;
}

// Each char16_t stands for one byte of the request. If the bytes together are valid UTF-8 they are
// shown unchanged; otherwise each becomes the character of its own value, so C0 AF comes out as C3
// 80 C2 AF.
TEST(DisplayText, ShowsUtf8BytesAsTheyAreAndAnythingElseAsLatin1) {
  struct Case {
    std::u16string byte_text;
    std::string shown;
  };
  const Case cases[] = {
      {u"plain", "plain"},
      {u"\u00c3\u00a9t\u00c3\u00a9", "\xc3\xa9t\xc3\xa9"},  // "été" sent as UTF-8
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},              // "été" sent as Latin-1
      {u"\u00c0\u00af", "\xc3\x80\xc2\xaf"},                // an overlong '/' is not UTF-8
      {u"\u00ed\u00a0\u0080", "\xc3\xad\xc2\xa0\xc2\x80"},  // nor is a surrogate
      {u"\u00f0\u009f\u0098\u0080", "\xf0\x9f\x98\x80"},    // a four-byte character is
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayText(c.byte_text), c.shown);
}

TEST(Sizes, TheTooLargeAnswerSaysTheLimitAndTheUploadInUnitsPeopleRead) {
  EXPECT_EQ(TooLargeText(std::int64_t{1} << 30, std::int64_t{3} << 29),
            "This upload is larger than the server accepts (limit 1 GiB; this upload: 1.5 GiB).");
  // An upload size of 0 means it is not known, and the answer leaves that half out.
  EXPECT_EQ(TooLargeText(std::int64_t{10} << 20, 0),
            "This upload is larger than the server accepts (limit 10 MiB).");
  EXPECT_EQ(HumanSize(900), "900 bytes");
  EXPECT_EQ(HumanSize(1), "1 byte");
  EXPECT_EQ(HumanSize(1536), "1.5 KiB");
  // Just under 1.4 times 2^30, so the one decimal has to be rounded; cutting it off would give
  // 1.3.
  EXPECT_EQ(HumanSize(1503238553), "1.4 GiB");
}

// NotAnUpload returns nothing for an upload and otherwise the text that says why not. Letter case
// and spaces around the type make no difference.
TEST(ContentType, OnlyMultipartFormDataIsAnUpload) {
  EXPECT_FALSE(NotAnUpload("multipart/form-data; boundary=x"));
  EXPECT_FALSE(NotAnUpload(" Multipart/Form-Data ;boundary=x"));
  const std::optional<std::string> urlencoded = NotAnUpload("application/x-www-form-urlencoded");
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(urlencoded);
  EXPECT_NE(urlencoded->find("Content-Type application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_NE(NotAnUpload("")->find("no Content-Type"), std::string::npos);
  EXPECT_TRUE(NotAnUpload("multipart/mixed; boundary=x"));
}

// Refuses only when the first line is complete and names another boundary. The whole line counts,
// not its start, so "--abcd" does not pass for abc; spaces and tabs after the boundary do no harm.
TEST(ContentType, TheBodyMustBeginWithTheBoundaryTheHeaderNames) {
  struct Case {
    std::string_view type, head;
    bool refused;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "--abc\r\nContent-Disposition", false},
      {"multipart/form-data; boundary=\"abc\"", "--abc\r\n", false},
      {"multipart/form-data; charset=utf-8; BOUNDARY=abc", "--abc \t\r\n", false},
      {"multipart/form-data; boundary=abc", "--abd\r\n", true},
      {"multipart/form-data; boundary=abc", "--abcd\r\n", true},
      {"multipart/form-data; boundary=abc", "--ab", false},     // cut short: what there is fits
      {"multipart/form-data; boundary=abc", "a=b&c=d", false},  // no boundary line: the page's
      {"multipart/form-data", "--abc\r\n", false},              // no boundary named
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoundaryMismatch(c.type, c.head).has_value(), c.refused) << c.type << " " << c.head;
  }
  EXPECT_EQ(*BoundaryMismatch("multipart/form-data; boundary=abc", "--xyz\r\n"),
            "The request's Content-Type names the boundary \"abc\", but the body begins with a "
            "different one (\"xyz\"); the upload was not read.");
}

TEST(HeadFirstSource, GivesTheHeadAgainThenTheRest) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b--\r\n";
  // The first two steps, 2 and 3 bytes, make up exactly "--b\r\n"; the third stays in the script
  // for the request to read.
  ScriptedSource source(body, {{Outcome::kData, 2}, {Outcome::kData, 3}, {Outcome::kData, 100}});
  HeadFirstSource head_first(source, kBoundaryHeadBytes, Clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(head_first.head(), "--b\r\n");  // reads stop at the first line's end
  auto state = std::make_shared<PageState>();
  // The request reads through head_first with the full size declared: the source itself is already
  // 5 bytes in, and those bytes must count as part of the body.
  BodyRequest request(static_cast<std::int32_t>(body.size()), head_first, state,
                      std::chrono::seconds(5));
  std::int32_t count = 1000;
  EXPECT_EQ(AsString(request.BinaryRead(count)), body);
}

TEST(HtmlEscape, LeavesNothingThatCouldOpenMarkup) {
  EXPECT_EQ(HtmlEscape("<script>alert(\"x\" & 'y')</script>"),
            "&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;");
  // The length is given because the text holds a NUL, which would otherwise end it. The literal is
  // split after \x1b because the c that follows is a hex digit and would be taken into the escape.
  const std::string controls(
      "a\0b\x1b"
      "c\td\n",
      8);
  // NUL and ESC each become U+FFFD, the bytes EF BF BD, while tab and newline stay as they are.
  EXPECT_EQ(HtmlEscape(controls),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\td\n");
}

}  // namespace
}  // namespace corvane::host
