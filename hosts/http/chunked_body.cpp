#include "chunked_body.h"

#include <algorithm>

#include "text.h"

namespace corvane::serve {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using host::IsControl;
using host::IsTokenChar;

}  // namespace

ChunkedBody::Status ChunkedBody::Feed(std::string_view in, Sink& sink, std::size_t& taken) {
  taken = 0;
  if (state_ == State::kDone) return Status::kDone;
  if (state_ == State::kFailed) return failure_;
  const char* p = in.data();
  const char* const end = p + in.size();
  auto finish = [&](Status status) {
    taken = static_cast<std::size_t>(p - in.data());
    wire_ += taken;
    return status;
  };
  // Coded bytes still allowed from p on; the byte past the cap fails, wherever the reads split.
  auto room = [&] { return limits_.max_wire - wire_ - static_cast<std::uint64_t>(p - in.data()); };
  while (p < end) {
    if (wire_ + static_cast<std::uint64_t>(p - in.data()) >= limits_.max_wire)
      return finish(Fail(Status::kTooLarge));
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (state_) {
      case State::kSize: {
        const int v = HexValue(static_cast<char>(c));
        if (v >= 0) {
          ++digits_;
          // 15 significant hex digits are far past any body we take; more could overflow.
          // Leading zeros are only bounded by the line.
          if ((chunk_left_ != 0 || v != 0) && ++significant_ > 15)
            return finish(Fail(Status::kMalformed));
          chunk_left_ = chunk_left_ * 16 + static_cast<unsigned>(v);
        } else {
          if (digits_ == 0) return finish(Fail(Status::kMalformed));
          last_chunk_ = chunk_left_ == 0;
          extension_ = false;
          state_ = State::kExtension;
          continue;  // the same byte, seen as the start of the extensions or the CR
        }
        ++p;
        if (++line_ > limits_.max_chunk_line) return finish(Fail(Status::kChunkLineTooLong));
        break;
      }
      case State::kExtension: {
        // chunk-ext = *( BWS ";" BWS ext-name [ BWS "=" BWS ext-val ] ): after the size only
        // whitespace, then ';' or the line's end (trailing whitespace is taken, as Go takes
        // it). What follows the first ';' is checked for what could hide a line end or a
        // control, and bounded, not interpreted.
        if (!extension_) {
          if (c == ' ' || c == '\t' || c == ';') {
            extension_ = c == ';';
            ++p;
            if (++line_ > limits_.max_chunk_line) return finish(Fail(Status::kChunkLineTooLong));
            break;
          }
          if (c != '\r') return finish(Fail(Status::kMalformed));
        }
        const char* stop = p;
        while (stop < end && *stop != '\r' && !IsControl(static_cast<unsigned char>(*stop))) ++stop;
        const std::size_t n = static_cast<std::size_t>(stop - p);
        // Taken as a run, the bytes fail at the first limit they cross, as they would one read
        // at a time: the wire limit before the line limit at the same byte.
        const std::size_t line_left = limits_.max_chunk_line - line_;
        const std::uint64_t wire_left = room();
        if (n > line_left || n > wire_left) {
          if (wire_left <= line_left) {
            p += wire_left;
            return finish(Fail(Status::kTooLarge));
          }
          p += line_left;
          return finish(Fail(Status::kChunkLineTooLong));
        }
        line_ += n;
        p = stop;
        if (p == end) break;
        if (room() == 0) return finish(Fail(Status::kTooLarge));  // the CR is one byte too many
        if (*p != '\r') return finish(Fail(Status::kMalformed));
        ++p;
        ++line_;
        state_ = State::kLineLf;
        break;
      }
      case State::kLineLf:
        if (c != '\n') return finish(Fail(Status::kMalformed));
        ++p;
        line_ = 0;
        digits_ = 0;
        significant_ = 0;
        if (last_chunk_) {
          state_ = State::kTrailer;
          colon_seen_ = false;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kData: {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({chunk_left_, static_cast<std::uint64_t>(end - p), room()}));
        sink.Data(p, n);
        p += n;
        chunk_left_ -= n;
        if (chunk_left_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        if (c != '\r') return finish(Fail(Status::kMalformed));
        ++p;
        state_ = State::kDataLf;
        break;
      case State::kDataLf:
        if (c != '\n') return finish(Fail(Status::kMalformed));
        ++p;
        state_ = State::kSize;
        break;
      case State::kTrailer: {
        // field-line = field-name ":" OWS field-value OWS; an empty line ends the body. A
        // line that starts with whitespace would be an obsolete line folding: refused.
        if (++trailer_ > limits_.max_trailer) return finish(Fail(Status::kTrailerTooLarge));
        ++p;
        if (c == '\r') {
          if (line_ > 0 && !colon_seen_) return finish(Fail(Status::kMalformed));
          state_ = State::kTrailerLf;
          break;
        }
        if (!colon_seen_) {
          if (c == ':') {
            if (line_ == 0) return finish(Fail(Status::kMalformed));
            colon_seen_ = true;
          } else if (!IsTokenChar(c)) {
            return finish(Fail(Status::kMalformed));
          }
        } else if (IsControl(c)) {
          return finish(Fail(Status::kMalformed));
        }
        ++line_;
        break;
      }
      case State::kTrailerLf: {
        if (++trailer_ > limits_.max_trailer) return finish(Fail(Status::kTrailerTooLarge));
        if (c != '\n') return finish(Fail(Status::kMalformed));
        ++p;
        if (line_ == 0) {
          state_ = State::kDone;
          return finish(Status::kDone);
        }
        line_ = 0;
        colon_seen_ = false;
        state_ = State::kTrailer;
        break;
      }
      case State::kDone:
        return finish(Status::kDone);
      case State::kFailed:
        return finish(failure_);
    }
  }
  return finish(Status::kMore);
}

}  // namespace corvane::serve
