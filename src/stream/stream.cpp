#include "stream/stream.h"

#include <algorithm>

#include "base/error_handling.h"
#include "platform/runtime/code_page.h"
#include "platform/runtime/memory.h"

namespace corvane {

namespace {
constexpr char16_t kAtLineEndProc[] = u"Stream::AtLineEnd/Get";
constexpr char16_t kReadLineProc[] = u"Stream::ReadLine()";
constexpr char16_t kReadProc[] = u"Stream::Read()";
constexpr char16_t kAppendProc[] = u"Stream::Append()";
constexpr char16_t kBinaryProc[] = u"Stream::Binary/Get";
constexpr char16_t kLineDelimiterLetProc[] = u"Stream::LineDelimiter/Let";

// Room a split-off part may keep beyond twice its size.
constexpr std::size_t kKeptSlack = std::size_t{64} << 20;

bool IsLatin1(const CodePage& page) noexcept {
  return &page == &Latin1CodePage();
}
}  // namespace

std::size_t Stream::FindDelimiter(std::size_t from) const {
  std::size_t found;
  if (buf_.IsWide()) {
    found = buf_.Find(delimiter_, start_ + from);
  } else if (narrow_delimiter_.empty()) {
    found = ByteText::npos;
  } else {
    found = FindBytes(buf_.narrow(), narrow_delimiter_, start_ + from);
  }
  return found == ByteText::npos ? ByteText::npos : found - start_;
}

bool Stream::AtLineEnd() const {
  return Guarded(kAtLineEndProc, kErrUnknown, [&] {
    const std::size_t d = delimiter_.size();
    const std::size_t pos = static_cast<std::size_t>(position_);
    if (pos <= d) return false;
    return buf_.EqualsAt(start_ + pos - 1 - d, delimiter_);
  });
}

Text Stream::ReadLine() {
  return Guarded(kReadLineProc, kErrUnknown, [&] {
    std::size_t found = FindDelimiter(static_cast<std::size_t>(position_ - 1));
    const bool has_delimiter = found != ByteText::npos;
    if (has_delimiter) found -= static_cast<std::size_t>(position_ - 1);
    const std::size_t length = has_delimiter ? found : Remaining();
    Text line = buf_.ToText(Offset(), length);
    position_ += static_cast<std::int32_t>(length + (has_delimiter ? delimiter_.size() : 0));
    return line;
  });
}

Text Stream::Read(const Variant& count) {
  if (!IsMissing(count) && !IsNumeric(count)) RaiseError(kErrUnknown, kReadProc);
  return Guarded(kReadProc, kErrTooLarge, [&] {
    std::size_t take = Remaining();
    if (!IsMissing(count)) {
      const std::int32_t n = ToLong(count);
      if (n < 0) RaiseRuntimeError(kInvalidProcedureCall);
      take = std::min(take, static_cast<std::size_t>(n));
    }
    Text result = buf_.ToText(Offset(), take);
    position_ += static_cast<std::int32_t>(take);
    return result;
  });
}

bool Stream::MoveFirst() noexcept {
  const bool moved = position_ != 1;
  position_ = 1;
  return moved;
}

void Stream::SetLineDelimiter(Text delimiter) {
  if (delimiter.empty()) RaiseError(kErrEmptyDelimiter, kLineDelimiterLetProc);
  std::string narrow;
  narrow.reserve(delimiter.size());
  for (char16_t c : delimiter) {
    if (c > 0xFF) {
      narrow.clear();
      break;
    }
    narrow.push_back(static_cast<char>(c));
  }
  delimiter_ = std::move(delimiter);
  narrow_delimiter_ = std::move(narrow);
}

void Stream::Compact() {
  // Drop the consumed prefix once it outweighs the content: each character is moved at most
  // once per halving, so the cost stays linear in what passes through.
  if (start_ > 0 && start_ >= buf_.size() - start_) {
    buf_.erase_front(start_);
    start_ = 0;
  }
}

void Stream::AppendText(TextView text) {
  if (text.empty()) return;
  CheckedLength(buf_.size() - start_ + text.size());
  Compact();
  buf_.Append(text);
}

void Stream::Append(ByteText&& text) {
  Guarded(kAppendProc, kErrUnknown, [&] {
    if (text.empty()) return;
    CheckedLength(buf_.size() - start_ + text.size());
    if (buf_.size() == start_) {
      buf_ = std::move(text);  // nothing to join with: take the buffer over
      start_ = 0;
      return;
    }
    Compact();
    buf_.Append(text);
  });
}

bool Stream::AppendBytes(const ByteArray& bytes) {
  if (!bytes.HasStorage()) RaiseRuntimeError(kSubscriptOutOfRange);
  if (bytes.UpperBound() < bytes.LowerBound()) return false;
  const CodePage& page = CurrentCodePage();
  if (IsLatin1(page)) {
    CheckedLength(buf_.size() - start_ + bytes.size());
    Compact();
    buf_.AppendLatin1(bytes.bytes().data(), bytes.size());
    return true;
  }
  Text widened;
  page.Widen(bytes.bytes().data(), bytes.size(), widened);
  AppendText(widened);
  return true;
}

bool Stream::Append(const Variant& value) {
  return Guarded(kAppendProc, kErrUnknown, [&] {
    switch (value.type()) {
      case VarType::Bytes:
        return AppendBytes(value.AsBytes());
      case VarType::Text:
        AppendText(value.AsText());
        return true;
      default:
        return false;
    }
  });
}

bool Stream::Append(Variant&& value) {
  if (!value.IsText()) return Append(static_cast<const Variant&>(value));
  return Guarded(kAppendProc, kErrUnknown, [&] {
    AppendText(value.AsText());
    return true;
  });
}

void Stream::Replace(Text text) {
  buf_ = ByteText(text);
  start_ = 0;
  position_ = 1;
}

Ref<Stream> Stream::SplitFront(std::size_t n, std::size_t skip) {
  const std::size_t length = buf_.size() - start_;
  n = std::min(n, length);
  skip = std::min(skip, length - n);
  const std::size_t rest = length - n - skip;
  Ref<Stream> front = MakeRef<Stream>();
  if (n > rest) {
    // A large part: it keeps the buffer, and the (smaller) rest moves to a new one.
    ByteText kept;
    kept.Append(buf_, start_ + n + skip, rest);
    buf_.truncate(start_ + n);
    // A part gathered across passes may have reserved room for the whole rest of the body;
    // where that is far more than it holds, give the room back rather than keep it with the
    // file (address space here, commit charge on some platforms).
    if (buf_.capacity() > 2 * buf_.size() + kKeptSlack) buf_.shrink_to_fit();
    front->buf_ = std::move(buf_);
    front->start_ = start_;
    buf_ = std::move(kept);
    start_ = 0;
  } else {
    front->buf_.Append(buf_, start_, n);
    start_ += n + skip;
  }
  position_ = 1;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return front;
}

void Stream::DropRead() noexcept {
  start_ = Offset();
  position_ = 1;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
}

ByteText Stream::TakeRestBytes() {
  buf_.erase_front(Offset());
  ByteText rest = std::move(buf_);
  buf_.clear();
  start_ = 0;
  position_ = 1;
  return rest;
}

Text Stream::TakeRest() {
  return TakeRestBytes().TakeText();
}

Text Stream::Contents() const {
  return buf_.ToText(start_);
}

ByteArray Stream::Binary() const {
  return Guarded(kBinaryProc, kErrUnknown, [&] {
    const std::size_t length = buf_.size() - start_;
    if (length == 0) return ByteArray();
    const CodePage& page = CurrentCodePage();
    if (!buf_.IsWide() && IsLatin1(page)) {
      const std::string_view bytes = buf_.narrow().substr(start_);
      std::vector<std::uint8_t> copy;
      copy.reserve(bytes.size());
      AdviseLargeBuffer(copy.data(), copy.capacity());
      const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
      copy.insert(copy.end(), first, first + bytes.size());  // one memcpy
      return ByteArray(std::move(copy));
    }
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint32_t code = page.NarrowCode(buf_.at(start_ + i));
      if (code > 0xFF) RaiseRuntimeError(kInvalidProcedureCall);
      bytes[i] = static_cast<std::uint8_t>(code);
    }
    return ByteArray(std::move(bytes));
  });
}

}  // namespace corvane
