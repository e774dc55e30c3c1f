// libFuzzer target: arbitrary bytes as a request's header block, as corvane-serve's header
// stage decodes them. Besides crashes and hangs it catches a decoder whose answer depends on
// how the bytes were split into reads, that takes more than it was given or goes past its
// limit, or that takes a block it refuses to read again (the head it gives, printed and decoded
// once more, must come back the same).
//
// Input layout: byte 0 the read size (1-64, or all at once for 0), byte 1 the header limit in
// 16-byte steps; the rest is the block (and whatever follows it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "head_decoder.h"

namespace {

using corvane::serve::HeadDecoder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "head_fuzz: %s\n", what);
  std::abort();
}

struct Outcome {
  HeadDecoder::Status status;
  std::size_t taken;
  std::string head;  // the head as it was understood, printed; or the refusal's words
};

std::string Printed(const HeadDecoder& d) {
  std::ostringstream out;
  out << d.head().base();
  out << "length=" << (d.content_length() ? std::to_string(*d.content_length()) : "-")
      << " chunked=" << d.chunked();
  return out.str();
}

Outcome Decode(std::string_view wire, std::size_t piece, HeadDecoder::Limits limits) {
  HeadDecoder decoder(limits);
  std::size_t offset = 0;
  HeadDecoder::Status status = HeadDecoder::Status::kMore;
  while (offset < wire.size()) {
    const std::string_view part = wire.substr(offset, piece);
    std::size_t taken = 0;
    status = decoder.Feed(part, taken);
    if (taken > part.size()) Fail("took more than it was given");
    if (status == HeadDecoder::Status::kMore && taken != part.size())
      Fail("asked for more without taking everything");
    offset += taken;
    if (status != HeadDecoder::Status::kMore) break;
  }
  if (status == HeadDecoder::Status::kDone) {
    if (decoder.size() > limits.max_header) Fail("took a block past the limit");
    if (decoder.size() > offset) Fail("counted more of the block than it took");
    return {status, offset, Printed(decoder)};
  }
  if (status == HeadDecoder::Status::kRefused) {
    const int code = decoder.refusal().status;
    if (code != 400 && code != 431 && code != 501) Fail("refused with an unexpected status");
    return {status, offset, decoder.refusal().message};
  }
  return {status, offset, {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 65 == 0 ? size : data[0] % 65;
  HeadDecoder::Limits limits;
  limits.max_header = 16 + std::size_t{data[1]} * 16;
  const std::string_view wire(reinterpret_cast<const char*>(data + 2), size - 2);
  const Outcome split = Decode(wire, piece, limits);
  const Outcome whole = Decode(wire, wire.size() + 1, limits);
  if (split.status != whole.status || split.taken != whole.taken || split.head != whole.head)
    Fail("the outcome depends on how the block was split into reads");
  if (whole.status == HeadDecoder::Status::kDone) {
    // What was taken, printed back as HTTP, reads as the same head.
    HeadDecoder first(limits);
    std::size_t taken = 0;
    first.Feed(wire, taken);
    std::ostringstream printed;
    printed << first.head().base();
    HeadDecoder again(HeadDecoder::Limits{1 << 20});
    const std::string text = printed.str();
    if (again.Feed(text, taken) != HeadDecoder::Status::kDone || Printed(again) != whole.head)
      Fail("the head it took does not read back as the same head");
  }
  return 0;
}
