// libFuzzer target: arbitrary bytes as what one connection sends, framed the way corvane-serve's
// socket loop frames it: a header block, its body (by Content-Length or chunked) when it has
// one, then the next request, until a refusal or the end of the bytes. Besides crashes and
// hangs it catches framing whose outcome depends on how the bytes were split into reads (the
// requests seen, their bodies, where the refusal came): the desynchronisation a request
// smuggled inside another needs.
//
// Input layout: byte 0 the read size (1-64, or all at once for 0), byte 1 the body limit in
// 16-byte steps; the rest is the connection's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "body_decoder.h"
#include "head_decoder.h"

namespace {

using corvane::serve::BodyDecoder;
using corvane::serve::HeadDecoder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "request_fuzz: %s\n", what);
  std::abort();
}

class Collect : public BodyDecoder::Sink {
 public:
  void Data(const char* data, std::size_t n) override { body.append(data, n); }
  std::string body;
};

// Feeds `wire` to a connection's decoders in reads of `piece` bytes; returns what was seen, as
// text, and how many bytes were taken.
std::string Frame(std::string_view wire, std::size_t piece, std::uint64_t max_body) {
  std::ostringstream seen;
  std::size_t offset = 0;  // of the bytes read so far, taken by a decoder
  std::size_t read = 0;    // bytes read so far
  std::string pending;     // read and not yet taken
  auto next_read = [&]() {
    const std::string_view part = wire.substr(read, piece);
    read += part.size();
    pending.append(part);
    return !part.empty();
  };
  for (int requests = 0; requests < 64; ++requests) {
    HeadDecoder head;
    HeadDecoder::Status hs = HeadDecoder::Status::kMore;
    for (;;) {
      if (pending.empty() && !next_read()) break;
      std::size_t taken = 0;
      hs = head.Feed(pending, taken);
      if (taken > pending.size()) Fail("the header decoder took more than it was given");
      if (hs == HeadDecoder::Status::kMore && taken != pending.size())
        Fail("the header decoder asked for more without taking everything");
      pending.erase(0, taken);
      offset += taken;
      if (hs != HeadDecoder::Status::kMore) break;
    }
    if (hs == HeadDecoder::Status::kMore) {
      seen << "end in a header block\n";
      break;
    }
    if (hs == HeadDecoder::Status::kRefused) {
      seen << "refused " << head.refusal().status << " " << head.refusal().message << "\n";
      break;
    }
    seen << head.head().base() << "length=" << head.content_length().value_or(0)
         << " chunked=" << head.chunked() << "\n";
    BodyDecoder::Limits limits;
    limits.max_body = max_body;
    limits.max_chunk_line = 64;
    limits.max_trailer = corvane::serve::kHeaderLimit - head.size();
    BodyDecoder body(head.content_length(), head.chunked(), limits);
    if (const auto refusal = body.Check()) {
      seen << "refused " << refusal->status << "\n";
      break;
    }
    if (body.empty()) continue;
    Collect sink;
    BodyDecoder::Status bs = BodyDecoder::Status::kMore;
    for (;;) {
      if (pending.empty() && !next_read()) break;
      std::size_t taken = 0;
      bs = body.Feed(pending, sink, taken);
      if (taken > pending.size()) Fail("the body decoder took more than it was given");
      if (bs == BodyDecoder::Status::kMore && taken != pending.size())
        Fail("the body decoder asked for more without taking everything");
      pending.erase(0, taken);
      offset += taken;
      if (bs != BodyDecoder::Status::kMore) break;
    }
    if (body.received() > max_body) Fail("took a body past its limit");
    if (sink.body.size() > body.received()) Fail("handed out more data than came");
    if (bs == BodyDecoder::Status::kMore) {
      seen << "end in a body of " << sink.body.size() << "\n";
      break;
    }
    if (bs == BodyDecoder::Status::kRefused) {
      seen << "refused " << body.refusal().status << " " << body.refusal().message << "\n";
      break;
    }
    seen << "body " << sink.body.size() << " " << std::hash<std::string>()(sink.body) << "\n";
  }
  seen << "taken " << offset << "\n";
  return seen.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 65 == 0 ? size : data[0] % 65;
  const std::uint64_t max_body = 16 + std::uint64_t{data[1]} * 16;
  const std::string_view wire(reinterpret_cast<const char*>(data + 2), size - 2);
  if (Frame(wire, piece, max_body) != Frame(wire, wire.size() + 1, max_body))
    Fail("the framing depends on how the bytes were split into reads");
  return 0;
}
