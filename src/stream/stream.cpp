#include "stream/stream.h"

#include <algorithm>

#include "core/error_handling.h"
#include "platform/runtime/code_page.h"
#include "stream/text_search.h"

namespace corvane {

namespace {
constexpr char16_t kAtLineEndProc[] = u"Stream::AtLineEnd/Get";
constexpr char16_t kReadLineProc[] = u"Stream::ReadLine()";
constexpr char16_t kReadProc[] = u"Stream::Read()";
constexpr char16_t kAppendProc[] = u"Stream::Append()";
constexpr char16_t kBinaryProc[] = u"Stream::Binary/Get";
constexpr char16_t kLineDelimiterLetProc[] = u"Stream::LineDelimiter/Let";
}  // namespace

bool Stream::AtLineEnd() const {
  return Guarded(kAtLineEndProc, kErrUnknown, [&] {
    const std::size_t d = delimiter_.size();
    const std::size_t pos = static_cast<std::size_t>(position_);
    if (pos <= d) return false;
    return View().substr(pos - 1 - d, d) == TextView(delimiter_);
  });
}

Text Stream::ReadLine() {
  return Guarded(kReadLineProc, kErrUnknown, [&] {
    TextView content = View();
    const std::size_t from = static_cast<std::size_t>(position_ - 1);
    std::size_t found = FindText(content, delimiter_, from);
    const bool has_delimiter = found != TextView::npos;
    if (!has_delimiter) found = content.size();
    Text line(content.substr(from, found - from));
    position_ = static_cast<std::int32_t>(found + 1 + (has_delimiter ? delimiter_.size() : 0));
    return line;
  });
}

Text Stream::Read(const Variant& count) {
  if (!IsMissing(count) && !IsNumeric(count)) RaiseError(kErrUnknown, kReadProc);
  return Guarded(kReadProc, kErrTooLarge, [&] {
    TextView rest = Rest();
    std::size_t take = rest.size();
    if (!IsMissing(count)) {
      const std::int32_t n = ToLong(count);
      if (n < 0) RaiseRuntimeError(kInvalidProcedureCall);
      take = std::min(take, static_cast<std::size_t>(n));
    }
    Text result(rest.substr(0, take));
    position_ += static_cast<std::int32_t>(take);
    return result;
  });
}

void Stream::ReadAppend(std::int32_t count, Text& out) {
  Guarded(kReadProc, kErrTooLarge, [&] {
    if (count < 0) RaiseRuntimeError(kInvalidProcedureCall);
    TextView rest = Rest();
    const std::size_t take = std::min(rest.size(), static_cast<std::size_t>(count));
    out.append(rest.substr(0, take));
    position_ += static_cast<std::int32_t>(take);
  });
}

bool Stream::ReadLineAppend(Text& out, std::int32_t limit) {
  return Guarded(kReadLineProc, kErrUnknown, [&] {
    TextView rest = Rest();
    const std::size_t found = FindText(rest, delimiter_);
    if (found == TextView::npos) {
      const std::size_t take = std::min(rest.size(), static_cast<std::size_t>(std::max(limit, 0)));
      out.append(rest.substr(0, take));
      position_ += static_cast<std::int32_t>(take);
      return false;
    }
    out.append(rest.substr(0, found));
    position_ += static_cast<std::int32_t>(found + delimiter_.size());
    return true;
  });
}

bool Stream::MoveFirst() noexcept {
  const bool moved = position_ != 1;
  position_ = 1;
  return moved;
}

void Stream::SetLineDelimiter(Text delimiter) {
  if (delimiter.empty()) RaiseError(kErrEmptyDelimiter, kLineDelimiterLetProc);
  delimiter_ = std::move(delimiter);
}

void Stream::Compact() {
  // Drop the consumed prefix once it outweighs the content: each character is moved at most
  // once per halving, so the cost stays linear in what passes through.
  if (start_ > 0 && start_ >= buf_.size() - start_) {
    buf_.erase(0, start_);
    start_ = 0;
  }
}

void Stream::AppendText(TextView text) {
  if (text.empty()) return;
  Compact();
  CheckedLength(buf_.size() - start_ + text.size());
  buf_.append(text);
}

bool Stream::AppendBytes(const ByteArray& bytes) {
  if (!bytes.HasStorage()) RaiseRuntimeError(kSubscriptOutOfRange);
  if (bytes.UpperBound() < bytes.LowerBound()) return false;
  Compact();
  const std::size_t old_size = buf_.size();
  try {
    CurrentCodePage().Widen(bytes.bytes().data(), bytes.size(), buf_);
    CheckedLength(buf_.size() - start_);
  } catch (...) {
    buf_.resize(old_size);
    throw;
  }
  return true;
}

bool Stream::Append(const Variant& value) {
  return Guarded(kAppendProc, kErrUnknown, [&] {
    switch (value.type()) {
      case VarType::Bytes: return AppendBytes(value.AsBytes());
      case VarType::Text: AppendText(value.AsText()); return true;
      default: return false;
    }
  });
}

bool Stream::Append(Variant&& value) {
  if (value.IsText() && buf_.size() == start_) {
    // Nothing to join with: take the text over instead of copying it.
    return Guarded(kAppendProc, kErrUnknown, [&] {
      Text text = std::move(value).AsText();
      CheckedLength(text.size());
      buf_ = std::move(text);
      start_ = 0;
      return true;
    });
  }
  return Append(static_cast<const Variant&>(value));
}

void Stream::Replace(Text text) {
  buf_ = std::move(text);
  start_ = 0;
  position_ = 1;
}

void Stream::DropRead() noexcept {
  start_ += static_cast<std::size_t>(position_ - 1);
  position_ = 1;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
}

Text Stream::TakeRest() {
  buf_.erase(0, start_ + static_cast<std::size_t>(position_ - 1));
  Text rest = std::move(buf_);
  buf_.clear();
  start_ = 0;
  position_ = 1;
  return rest;
}

Text Stream::Contents() const { return Text(View()); }

ByteArray Stream::Binary() const {
  return Guarded(kBinaryProc, kErrUnknown, [&] {
    TextView content = View();
    if (content.empty()) return ByteArray();
    std::vector<std::uint8_t> bytes(content.size());
    const CodePage& page = CurrentCodePage();
    if (page.IsSingleByte() && &page == &Latin1CodePage()) {
      // Fast path: every character is checked and narrowed in one pass.
      char16_t over = 0;
      for (std::size_t i = 0; i < content.size(); ++i) {
        over |= static_cast<char16_t>(content[i] & 0xFF00);
        bytes[i] = static_cast<std::uint8_t>(content[i]);
      }
      if (over == 0) return ByteArray(std::move(bytes));
    }
    for (std::size_t i = 0; i < content.size(); ++i) {
      const std::uint32_t code = page.NarrowCode(content[i]);
      if (code > 0xFF) RaiseRuntimeError(kInvalidProcedureCall);
      bytes[i] = static_cast<std::uint8_t>(code);
    }
    return ByteArray(std::move(bytes));
  });
}

}  // namespace corvane
