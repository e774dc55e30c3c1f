// libFuzzer target: arbitrary bytes as a chunked request body, as corvane-serve's body stage
// decodes them. Besides crashes and hangs it catches a decoder whose answer depends on how the
// bytes were split into reads, that takes more than it was given, or that hands out more data
// than came on the wire or goes past its limits.
//
// Input layout: byte 0 the read size (1-64, or all at once for 0), byte 1 the chunk-line and
// trailer limits; the rest is the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chunked_body.h"

namespace {

using corvane::serve::ChunkedBody;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "chunked_fuzz: %s\n", what);
  std::abort();
}

class Collect : public ChunkedBody::Sink {
 public:
  void Data(const char* data, std::size_t n) override { body.append(data, n); }
  std::string body;
};

struct Outcome {
  ChunkedBody::Status status;
  std::string body;
  std::size_t taken;
};

Outcome Decode(std::string_view wire, std::size_t piece, const ChunkedBody::Limits& limits) {
  ChunkedBody decoder(limits);
  Collect sink;
  std::size_t offset = 0;
  ChunkedBody::Status status = ChunkedBody::Status::kMore;
  while (offset < wire.size()) {
    const std::string_view part = wire.substr(offset, piece);
    std::size_t taken = 0;
    status = decoder.Feed(part, sink, taken);
    if (taken > part.size()) Fail("took more than it was given");
    if (status == ChunkedBody::Status::kMore && taken != part.size())
      Fail("asked for more without taking everything");
    offset += taken;
    if (status != ChunkedBody::Status::kMore) break;
  }
  if (decoder.wire_bytes() != offset) Fail("counted other bytes than it took");
  if (sink.body.size() > offset) Fail("handed out more data than came");
  if (offset > limits.max_wire) Fail("took more than the wire limit");
  return {status, sink.body, offset};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 65 == 0 ? size : data[0] % 65;
  ChunkedBody::Limits limits;
  limits.max_chunk_line = 8 + (data[1] & 0x0F) * 16;
  limits.max_trailer = 8 + (data[1] >> 4) * 16;
  limits.max_wire = 4096;
  const std::string_view wire(reinterpret_cast<const char*>(data + 2), size - 2);
  const Outcome split = Decode(wire, piece, limits);
  const Outcome whole = Decode(wire, wire.size() + 1, limits);
  if (split.status != whole.status || split.taken != whole.taken)
    Fail("the outcome depends on how the body was split into reads");
  // A failure may come at a different byte of data, never a different body before it.
  if (split.status == ChunkedBody::Status::kDone && split.body != whole.body)
    Fail("the body depends on how it was split into reads");
  return 0;
}
