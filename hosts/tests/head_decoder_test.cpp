// The header block decoder: the same head whatever the split, one refusal for each way a block
// can be wrong (the first fault in the bytes decides), and the limit exact to the byte.
#include "head_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "refusal.h"

namespace corvane::serve {
namespace {

using Status = HeadDecoder::Status;

// The outcome of one run over a wire. The decoder travels with the status because the tests read
// the head, the framing or the refusal from it afterwards. An empty wire never enters the loop in
// Decode and leaves the status at kMore.
struct Decoded {
  Status status = Status::kMore;
  std::size_t taken = 0;  // of the whole input
  HeadDecoder decoder;
};

// Feeds `wire` in pieces of `piece` bytes (0: all at once) until the block ends or is refused.
Decoded Decode(std::string_view wire, std::size_t piece = 0, HeadDecoder::Limits limits = {}) {
  Decoded d{Status::kMore, 0, HeadDecoder(limits)};
  // One more than the size makes substr, which clamps at the end of the input, hand over
  // everything in a single call.
  if (piece == 0) piece = wire.size() + 1;
  while (d.taken < wire.size()) {
    // Feed may take less than it was offered, so only the bytes it reports are skipped and the
    // next piece starts right behind them. Bytes once taken are not offered again, which means the
    // decoder has to carry a half-read line across calls itself. The loop also relies on progress:
    // a Feed that returned kMore with nothing taken would be offered the same bytes forever.
    std::size_t taken = 0;
    d.status = d.decoder.Feed(wire.substr(d.taken, piece), taken);
    d.taken += taken;
    if (d.status != Status::kMore) break;
  }
  return d;
}

// One request that gathers the forgiving rules: leading empty lines, a port in Host, spaces on
// both sides of a number, a field with no value, and tabs both around and inside a value. The five
// bytes of body agree with the Content-Length and give the decoder something it must not take.
constexpr std::string_view kUpload =
    "\r\n\r\n"  // empty lines before a request are skipped
    "POST /api/upload?x=1 HTTP/1.1\r\n"
    "Host: example.test:8080\r\n"
    "Content-Type: multipart/form-data; boundary=b\r\n"
    "Content-Length:  5 \r\n"
    "X-Empty:\r\n"
    "X-Tab:\tvalue\twith tab\t\r\n"
    "\r\n"
    "hello";

TEST(HeadDecoder, DecodesTheSameHeadSplitAtEveryOffsetAndStopsAtItsEnd) {
  const std::size_t end = kUpload.find("hello");
  // A piece size of n puts the first cut at offset n, so running through the sizes puts a cut at
  // each offset in turn, including between a CR and its LF. The last size feeds the whole wire at
  // once, with the body in the same piece as the head.
  for (std::size_t piece = 1; piece <= kUpload.size(); ++piece) {
    SCOPED_TRACE(piece);
    const Decoded d = Decode(kUpload, piece);
    ASSERT_EQ(d.status, Status::kDone);
    EXPECT_EQ(d.taken, end);  // the body is left alone
    const RequestHead& head = d.decoder.head();
    EXPECT_EQ(head.method(), http::verb::post);
    EXPECT_EQ(Std(head.target()), "/api/upload?x=1");
    // Beast writes a version as major times ten plus minor, so HTTP/1.1 is 11.
    EXPECT_EQ(head.version(), 11u);
    EXPECT_EQ(Std(head[http::field::host]), "example.test:8080");
    EXPECT_EQ(Std(head["X-Empty"]), "");
    EXPECT_EQ(Std(head["X-Tab"]), "value\twith tab");  // whitespace around a value is not its own
    EXPECT_EQ(d.decoder.content_length(), 5u);
    EXPECT_FALSE(d.decoder.chunked());
    EXPECT_EQ(d.decoder.size(), end - 4);  // without the empty lines before it
  }
}

TEST(HeadDecoder, TellsHowTheBodyIsFramed) {
  // Bodies that are framed soundly. The two list fields differ in strictness: empty elements
  // around chunked are skipped, while the refused table below has "5," turned down as a length.
  // Equal lengths collapse into one whether they come as a list or as two fields, and "007" is
  // read as the decimal number 7.
  const struct {
    const char* name;
    std::string_view wire;
    // Holds nullopt when the head gives no length, which is not the same as a length of 0. The
    // chunked cases expect nullopt too, so length and chunked are never both set.
    std::optional<std::uint64_t> length;
    bool chunked;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", std::nullopt, false},
      {"chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt,
       true},
      {"chunked in any case", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: ChUnKeD\r\n\r\n",
       std::nullopt, true},
      {"chunked with empty list elements",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: , chunked,\r\n\r\n", std::nullopt, true},
      {"chunked after an empty field",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\n\r\n",
       std::nullopt, true},
      {"a list of one length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 7, 7\r\n\r\n", 7,
       false},
      {"the same length twice",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", 7, false},
      {"leading zeros", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 007\r\n\r\n", 7, false},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", std::nullopt, false},
      {"an unknown method", "BREW /pot HTTP/1.1\r\nHost: a\r\n\r\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.wire);
    // ASSERT_EQ returns from the whole test, so a head that was not completed is never asked for
    // its framing; the refusal message then tells why.
    ASSERT_EQ(d.status, Status::kDone) << d.decoder.refusal().message;
    EXPECT_EQ(d.decoder.content_length(), c.length);
    EXPECT_EQ(d.decoder.chunked(), c.chunked);
  }
}

// Each way a header block is refused, with the status it is answered with. (A lenient reading
// of any of these is what lets one request hide inside another behind a proxy.)
struct RefusedCase {
  const char* name;
  // A string_view made from a literal alone stops at the first NUL, so the wires that contain one
  // pass their length explicitly. For the NUL before a coding that is 17 for the request line, 9
  // for Host, 19 up to the value, 1 for the NUL, 7 for chunked and 4 for the two line ends: 57.
  // Changing such a literal means counting again.
  std::string_view wire;
  // 400 is for a block that is malformed or contradicts itself, 501 for a Transfer-Encoding that
  // amounts to anything but a single plain chunked. The mix decides by the contradiction: chunked
  // together with a Content-Length is 400 in either order, and so is Transfer-Encoding on
  // HTTP/1.0.
  int status;
};

// Many rows sit one step away from an accepted block, so a loosened rule shows up here.
// 18446744073709551616, for example, is 2 to the 64th, one more than a 64-bit length can hold, and
// must be refused rather than wrap to 0. The rows for chunked in two fields check that the fields
// are judged together and not one at a time.
constexpr RefusedCase kRefused[] = {
    {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
    {"two Host", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
    {"folded line", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n c\r\n\r\n", 400},
    {"folded with a tab", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n\tc\r\n\r\n", 400},
    {"folded first line", "GET / HTTP/1.1\r\n Host: a\r\n\r\n", 400},
    {"line end without CR", "GET / HTTP/1.1\nHost: a\n\n", 400},
    {"LF alone in a value", "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", 400},
    {"LF alone before the request", "\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
    {"CR alone", "GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n", 400},
    {"CR alone before the request", "\rGET / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
    {"space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
    {"empty field name", "GET / HTTP/1.1\r\nHost: a\r\n: b\r\n\r\n", 400},
    {"control in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: b\x01\r\n\r\n", 400},
    {"DEL in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: b\x7f\r\n\r\n", 400},
    {"NUL in a value", std::string_view("GET / HTTP/1.1\r\nHost: a\r\nX: \0\r\n\r\n", 30), 400},
    {"no method", " / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
    {"two spaces", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
    {"no target", "GET  HTTP/1.1\r\nHost: a\r\n\r\n", 400},
    {"no version", "GET /\r\nHost: a\r\n\r\n", 400},
    {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 400},
    {"HTTP/0.9", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", 400},
    {"lower-case version", "GET / http/1.1\r\nHost: a\r\n\r\n", 400},
    {"space after the version", "GET / HTTP/1.1 \r\nHost: a\r\n\r\n", 400},
    {"a control in the target", "GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
    {"two lengths", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     400},
    {"a list of two lengths", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 2\r\n\r\n", 400},
    {"an empty length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n", 400},
    {"a signed length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\n", 400},
    {"a length past 64 bits",
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
    {"a length with an empty element", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5,\r\n\r\n",
     400},
    {"Content-Length with chunked",
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"chunked then Content-Length",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
    {"Transfer-Encoding on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    {"chunked then another coding field",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
     501},
    {"chunked twice in two fields",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
     "chunked\r\n\r\n",
     501},
    {"a control in a coding",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\x0b\r\n\r\n", 501},
    {"a NUL before a coding",
     std::string_view("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: \0chunked\r\n\r\n", 57),
     501},
    {"no coding at all", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: ,\r\n\r\n", 501},
    {"a list of hosts", "GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", 400},
    {"a space inside Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
    {"two Host in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
    {"a Connection that is not a token list",
     "GET / HTTP/1.1\r\nHost: a\r\nConnection: a b\r\n\r\n", 400},
    {"gzip", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
    {"identity", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n", 501},
    {"xchunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n\r\n", 501},
    {"empty coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: \r\n\r\n", 501},
    {"chunked, gzip", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
     501},
    {"gzip, chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     501},
    {"chunked, chunked",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 501},
    {"gzip then chunked fields",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
     501},
    {"chunked with a parameter",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked;q=1\r\n\r\n", 501},
};

TEST(HeadDecoder, RefusesEachUnsoundBlockTheSameWayWhateverTheSplit) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    const Decoded whole = Decode(c.wire);
    ASSERT_EQ(whole.status, Status::kRefused);
    EXPECT_EQ(whole.decoder.refusal().status, c.status) << whole.decoder.refusal().message;
    // Once a head is unsound there is no dependable point at which a next request would begin, so
    // each of these refusals has to carry the closing flag.
    EXPECT_TRUE(whole.decoder.refusal().closes);
    EXPECT_FALSE(whole.decoder.refusal().message.empty());
    // Sizes stop short of the full wire because the run above has already fed it whole.
    for (std::size_t piece = 1; piece < c.wire.size(); ++piece) {
      const Decoded split = Decode(c.wire, piece);
      ASSERT_EQ(split.status, Status::kRefused) << piece;
      // Most rows share status 400, so equal statuses would not show that the same fault was
      // found. Comparing the message catches a split that makes the decoder trip over a later
      // fault first.
      EXPECT_EQ(split.decoder.refusal().message, whole.decoder.refusal().message) << piece;
    }
  }
}

TEST(HeadDecoder, RefusesABadLineAtOnceRatherThanWaitingForTheBlockToEnd) {
  // A client that never sends an empty line would otherwise be waited on until its deadline.
  for (std::string_view start : {"GET / HTTP/1.1\nHost: a\n", "GET / HTTP/1.1\r\nX: \x01",
                                 "GET /\r\n", "GET / HTTP/1.1\r\n Host: a"}) {
    SCOPED_TRACE(start);
    // None of these inputs contains the empty line that ends a block, so a decoder that judged
    // only complete blocks would answer kMore. Two of them stop in the middle of a line: the
    // control byte and the leading space must be refused on sight, without a line end.
    EXPECT_EQ(Decode(start).status, Status::kRefused);
  }
}

TEST(HeadDecoder, TheHeaderLimitIsExact) {
  HeadDecoder::Limits limits;
  limits.max_header = 64;
  const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
  // The start is 28 bytes and the closing line ends are 4, which leaves 32 for the value: 28 + 32
  // + 4 = 64. The value in the variant below has 33 bytes, so that block is 65 long and exceeds
  // the limit by one.
  const std::string fits = start + std::string(64 - start.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 64u);
  // All at once, byte by byte, and in sevens. Since 64 is 9 times 7 plus 1, the limit falls inside
  // the tenth piece and not on a boundary, so the count cannot be checked only between calls.
  for (std::size_t piece : {0, 1, 7}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Decode(fits, piece, limits).status, Status::kDone);
    const std::string over = start + std::string(64 - start.size() - 3, 'x') + "\r\n\r\n";
    const Decoded d = Decode(over, piece, limits);
    ASSERT_EQ(d.status, Status::kRefused);
    EXPECT_EQ(d.decoder.refusal().status, 431);
    EXPECT_EQ(d.decoder.refusal().kind, RefusalKind::kHeaderTooLarge);
    // An endless field is cut off at the limit, not read on.
    const Decoded endless = Decode(start + std::string(100000, 'x'), piece, limits);
    EXPECT_EQ(endless.status, Status::kRefused);
    // With a piece of 0 a single call offers more than 100000 bytes, and still no more than 64 may
    // be reported as taken.
    EXPECT_LE(endless.taken, 64u);
  }
  // The empty lines before a request are not part of its block.
  EXPECT_EQ(Decode("\r\n\r\n" + fits, 0, limits).status, Status::kDone);
}

TEST(HeadDecoder, ReadsEveryConnectionField) {
  // HTTP/1.1 stays open unless close is named, HTTP/1.0 closes unless keep-alive is named, and
  // close wins when both appear. Tokens match in any case, unknown ones such as x are passed over,
  // and a second Connection field counts as much as the first.
  const struct {
    const char* name;
    std::string_view wire;
    bool keep_alive;
  } cases[] = {
      {"HTTP/1.1", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"HTTP/1.1 close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", false},
      {"close in a list", "GET / HTTP/1.1\r\nHost: a\r\nConnection: x, Close\r\n\r\n", false},
      {"keep-alive then close",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"HTTP/1.0 keep-alive in a second field",
       "GET / HTTP/1.0\r\nConnection: x\r\nConnection: keep-alive\r\n\r\n", true},
      {"HTTP/1.0 keep-alive and close",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.wire);
    ASSERT_EQ(d.status, Status::kDone);
    EXPECT_EQ(d.decoder.keep_alive(), c.keep_alive);
  }
}

TEST(HeadDecoder, SaysWhetherARequestHasBegun) {
  // One decoder is fed twice here, as the question is how its state changes between calls: kMore
  // is returned both times, and only started() tells waiting for a request from being inside one.
  HeadDecoder decoder;
  std::size_t taken = 0;
  EXPECT_EQ(decoder.Feed("\r\n", taken), Status::kMore);
  EXPECT_FALSE(decoder.started());  // an empty line is no request yet
  EXPECT_EQ(decoder.Feed("G", taken), Status::kMore);
  EXPECT_TRUE(decoder.started());
}

TEST(HeadDecoder, ARefusalNamesTheRuleForTheLog) {
  // The detail is a short fixed word for the broken rule, finer than the status: obs_fold, bare_lf
  // and host are all answered with 400. The HTTP/2.0 wire ends after its first line, so its
  // version has to be judged there.
  const struct {
    std::string_view wire;
    std::string_view detail;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n c\r\n\r\n", "obs_fold"},
      {"GET / HTTP/1.1\nHost: a\n\n", "bare_lf"},
      {"GET / HTTP/2.0\r\n", "bad_version"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", "bad_content_length"},
      {"GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", "host"},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", "coding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    const Decoded d = Decode(c.wire);
    ASSERT_EQ(d.status, Status::kRefused);
    EXPECT_EQ(d.decoder.refusal().detail, c.detail);
  }
}

TEST(Refusal, EveryKindHasItsOwnNameAndAKnownMetricKind) {
  const auto metrics = LimitMetricKinds();
  std::set<std::string_view> names;
  // Walks the enumerators by number, which holds only while they run from 0 without gaps and
  // kFieldsTooLarge is the last. A kind added behind it would go untested until this bound is
  // moved.
  for (int k = 0; k <= static_cast<int>(RefusalKind::kFieldsTooLarge); ++k) {
    const Refusal r = Refusal::Of(static_cast<RefusalKind>(k), "words");
    SCOPED_TRACE(r.name());
    // The set keeps views beyond the life of r, so name() has to refer to text that outlives the
    // refusal. The second part of the insert result is false when the name was already there.
    EXPECT_TRUE(names.insert(r.name()).second) << "a name used twice";
    EXPECT_GE(r.status, 400);
    // An empty metric marks a kind that is not counted as a limit; any other must be one of the
    // listed names.
    if (!r.metric().empty()) {
      EXPECT_NE(std::find(metrics.begin(), metrics.end(), r.metric()), metrics.end());
    }
    // Retry is offered for 503 alone, with script_timeout as the exception: a 431 gives false, a
    // 503 with that metric gives false, and any other 503 gives true. A new kind has to keep to
    // this rule.
    EXPECT_EQ(r.retry, r.status == 503 && r.metric() != "script_timeout");
  }
}

}  // namespace
}  // namespace corvane::serve
