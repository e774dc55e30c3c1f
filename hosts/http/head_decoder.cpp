#include "head_decoder.h"

#include <algorithm>

#include "text.h"

namespace corvane::serve {
namespace {

using host::IEquals;
using host::IsControl;
using host::IsTokenChar;

// What a request target may hold: visible ASCII and any byte past it (no space, no control).
bool IsTargetChar(unsigned char c) {
  return (c > 0x20 && c < 0x7F) || c >= 0x80;
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

constexpr std::string_view kBareLf = "The request header has a line ending without CR.";

beast::string_view Beast(std::string_view s) {
  return beast::string_view(s.data(), s.size());
}

// The one framing this server takes besides Content-Length is a lone "chunked" (empty list
// elements aside, as RFC 9110 5.6.1 allows): any other coding would leave the body's end to a
// guess (RFC 9112 6.1 asks for 501 there).
bool IsLoneChunked(const RequestHead& req) {
  int codings = 0;
  bool chunked = false;
  const auto [first, last] = req.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    host::ForEachListElement(Std(field->value()), [&](std::string_view coding) {
      if (coding.empty()) return;
      ++codings;
      chunked = IEquals(coding, "chunked");
    });
  }
  return codings == 1 && chunked;
}

// A Content-Length value: one decimal number, or a list of the same number (RFC 9110 8.6 lets
// a recipient take "5, 5" as 5).
std::optional<std::uint64_t> ParseLength(std::string_view value) {
  std::optional<std::uint64_t> length;
  bool sound = true;
  host::ForEachListElement(value, [&](std::string_view element) {
    std::uint64_t v = 0;
    if (element.empty()) sound = false;
    for (const char c : element) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (!IsDigit(static_cast<unsigned char>(c)) || v > (~std::uint64_t{0} - digit) / 10) {
        sound = false;
        return;
      }
      v = v * 10 + digit;
    }
    if (length && *length != v) sound = false;
    length = v;
  });
  if (!sound) return std::nullopt;
  return length;
}

// A list of tokens where empty elements may stand (Connection's #token).
bool IsTokenList(std::string_view value) {
  bool sound = true;
  host::ForEachListElement(value, [&](std::string_view element) {
    if (!element.empty() && !host::IsToken(element)) sound = false;
  });
  return sound;
}

}  // namespace

HeadDecoder::Status HeadDecoder::Fail(RefusalKind kind, std::string_view detail,
                                      std::string message) {
  state_ = State::kFailed;
  refusal_ = Refusal::Of(kind, std::move(message));
  refusal_.detail = detail;
  return Status::kRefused;
}

HeadDecoder::Status HeadDecoder::BadRequest(std::string_view what) {
  std::string detail = host::Lower(what);
  for (char& c : detail)
    if (c == ' ' || c == '-') c = '_';
  return Fail(RefusalKind::kBadRequest, detail,
              "The request is not valid HTTP/1.1 (" + std::string(what) + ").");
}

HeadDecoder::Status HeadDecoder::Feed(std::string_view in, std::size_t& taken) {
  taken = 0;
  if (state_ == State::kDone) return Status::kDone;
  if (state_ == State::kFailed) return Status::kRefused;
  const char* p = in.data();
  const char* const end = p + in.size();
  // Ends the call: what was taken, and the status.
  auto finish = [&](Status status) {
    taken = static_cast<std::size_t>(p - in.data());
    return status;
  };
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (state_ == State::kLeading) {
      if (c == '\n') return finish(Fail(RefusalKind::kBadRequest, "bare_lf", std::string(kBareLf)));
      if (c != '\r') {
        state_ = State::kMethod;  // this byte starts the request line
        continue;
      }
      ++p;
      state_ = State::kLeadingLf;
      continue;
    }
    if (state_ == State::kLeadingLf) {
      ++p;
      if (c != '\n') return finish(BadRequest("bad line ending"));
      state_ = State::kLeading;
      continue;
    }
    // A line feed is only ever taken right after its CR, in the states that wait for it.
    const bool lf_state =
        state_ == State::kRequestLf || state_ == State::kValueLf || state_ == State::kEndLf;
    ++p;
    ++size_;
    if (c == '\n' && !lf_state)
      return finish(Fail(RefusalKind::kBadRequest, "bare_lf", std::string(kBareLf)));
    switch (state_) {
      case State::kMethod:
        if (IsTokenChar(c)) {
          token_.push_back(static_cast<char>(c));
        } else if (c == ' ' && !token_.empty()) {
          head_.method_string(Beast(token_));
          token_.clear();
          state_ = State::kTarget;
        } else {
          return finish(BadRequest("bad method"));
        }
        break;
      case State::kTarget:
        if (IsTargetChar(c)) {
          token_.push_back(static_cast<char>(c));
        } else if (c == ' ' && !token_.empty()) {
          head_.target(Beast(token_));
          token_.clear();
          state_ = State::kVersion;
        } else {
          return finish(BadRequest("bad target"));
        }
        break;
      case State::kVersion: {
        // HTTP-version = "HTTP/" DIGIT "." DIGIT, of which 1.0 and 1.1 are taken.
        constexpr std::string_view kName = "HTTP/";
        const std::size_t at = token_.size();
        bool fits = false;
        if (at < kName.size()) {
          fits = c == static_cast<unsigned char>(kName[at]);
        } else if (at == 5 || at == 7) {
          fits = IsDigit(c);
        } else if (at == 6) {
          fits = c == '.';
        } else if (c == '\r') {
          const int version = 10 * (token_[5] - '0') + (token_[7] - '0');
          if (version < 10 || version > 11) return finish(BadRequest("bad version"));
          head_.version(static_cast<unsigned>(version));
          token_.clear();
          state_ = State::kRequestLf;
          break;
        }
        if (!fits) return finish(BadRequest("bad version"));
        token_.push_back(static_cast<char>(c));
        break;
      }
      case State::kRequestLf:
      case State::kValueLf:
        if (c != '\n') return finish(BadRequest("bad line ending"));
        if (state_ == State::kValueLf && !CheckField()) return finish(Status::kRefused);
        state_ = State::kFieldStart;
        break;
      case State::kFieldStart:
        if (c == '\r') {
          state_ = State::kEndLf;
          break;
        }
        // A line that starts with whitespace continues the one before (obs-fold): refused,
        // as RFC 9112 5.2 allows, because readers that unfold and readers that don't disagree.
        if (c == ' ' || c == '\t')
          return finish(Fail(RefusalKind::kBadRequest, "obs_fold",
                             "The request header has a folded line (obs-fold)."));
        state_ = State::kName;
        [[fallthrough]];
      case State::kName:
        if (c == ':' && !token_.empty()) {
          state_ = State::kValueStart;
        } else if (IsTokenChar(c)) {
          token_.push_back(static_cast<char>(c));
        } else {
          return finish(BadRequest("bad field"));
        }
        break;
      case State::kValueStart:
        if (c == ' ' || c == '\t') break;
        state_ = State::kValue;
        [[fallthrough]];
      case State::kValue:
        if (c == '\r') {
          state_ = State::kValueLf;
        } else if (IsControl(c)) {
          // In Transfer-Encoding it is a coding this server does not take (501, as for any
          // other); anywhere else the value is malformed.
          if (!IEquals(token_, "Transfer-Encoding")) return finish(BadRequest("bad value"));
          coding_control_ = true;
        } else {
          value_.push_back(static_cast<char>(c));
        }
        break;
      case State::kEndLf:
        if (c != '\n') return finish(BadRequest("bad line ending"));
        if (!Finish()) return finish(Status::kRefused);
        state_ = State::kDone;
        return finish(Status::kDone);
      case State::kLeading:
      case State::kLeadingLf:
      case State::kDone:
      case State::kFailed:
        break;
    }
    // The whole block within the limit, its last line end included.
    if (size_ >= limits_.max_header)
      return finish(Fail(
          RefusalKind::kHeaderTooLarge, "header_limit",
          "The request header is larger than " + std::to_string(limits_.max_header) + " bytes."));
  }
  return finish(Status::kMore);
}

bool HeadDecoder::CheckField() {
  const std::string_view name = token_;
  const std::string_view value = host::Trim(value_);
  const http::field field = http::string_to_field(Beast(name));
  auto refuse = [&](std::string_view what) {
    BadRequest(what);
    return false;
  };
  switch (field) {
    case http::field::connection:
    case http::field::proxy_connection:
      if (!IsTokenList(value)) return refuse("bad value");
      if (field == http::field::connection) {
        host::ForEachListElement(value, [&](std::string_view option) {
          if (IEquals(option, "close")) close_ = true;
          if (IEquals(option, "keep-alive")) keep_alive_token_ = true;
        });
      }
      break;
    case http::field::content_length: {
      if (head_.count(http::field::transfer_encoding) > 0) return refuse("bad Content-Length");
      const std::optional<std::uint64_t> length = ParseLength(value);
      if (!length || (length_ && *length_ != *length)) return refuse("bad Content-Length");
      length_ = length;
      break;
    }
    case http::field::transfer_encoding:
      // After Content-Length it could only be read one way by some and another by others.
      if (length_) return refuse("bad Transfer-Encoding");
      if (coding_control_) {
        Fail(RefusalKind::kNotImplemented, "coding",
             "This server takes request bodies with Content-Length or chunked only.");
        return false;
      }
      break;
    case http::field::host:
      // One host (and port): a list, or spaces inside, would name several to several readers.
      if (value.find_first_of(", \t") != std::string_view::npos) {
        Fail(RefusalKind::kBadRequest, "host", "The Host header field must name one host.");
        return false;
      }
      break;
    default:
      break;
  }
  head_.insert(field, Beast(name), Beast(value));
  token_.clear();
  value_.clear();
  return true;
}

bool HeadDecoder::Finish() {
  const std::size_t hosts = head_.count(http::field::host);
  if (hosts > 1 || (head_.version() >= 11 && hosts == 0)) {
    Fail(RefusalKind::kBadRequest, "host",
         "An HTTP/1.1 request needs exactly one Host header field.");
    return false;
  }
  if (head_.count(http::field::transfer_encoding) == 0) return true;
  if (head_.version() < 11) {
    Fail(RefusalKind::kBadRequest, "coding_in_http10",
         "Transfer-Encoding is not part of HTTP/1.0.");
    return false;
  }
  if (length_) {
    Fail(RefusalKind::kBadRequest, "length_and_coding",
         "A request may not have both Content-Length and Transfer-Encoding.");
    return false;
  }
  if (!IsLoneChunked(head_)) {
    Fail(RefusalKind::kNotImplemented, "coding",
         "This server takes request bodies with Content-Length or chunked only.");
    return false;
  }
  chunked_ = true;
  return true;
}

}  // namespace corvane::serve
