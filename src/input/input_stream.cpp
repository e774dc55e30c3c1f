#include "input/input_stream.h"

#include <algorithm>
#include <limits>

#include "base/error_handling.h"
#include "base/globals.h"
#include "platform/runtime/code_page.h"
#include "stream/stream.h"

namespace corvane {

namespace {
constexpr char16_t kInitProc[] = u"InputStream::Init()";
constexpr char16_t kReadInputProc[] = u"InputStream::ReadInput()";
constexpr char16_t kReadProc[] = u"InputStream::Read()";
constexpr TextView kCrLf = u"\r\n";

// The host object under `name` in the context, as a T; null when the context has none.
template <class T>
Ref<T> HostObject(ObjectContext& context, const Text& name) {
  Variant item = context.Item(name);
  if (item.IsEmpty()) return nullptr;
  if (!item.IsObject()) RaiseRuntimeError(kTypeMismatch);
  if (!item.AsObject()) return nullptr;
  Ref<T> object = RefCast<T>(item.AsObject());
  if (!object) RaiseRuntimeError(kTypeMismatch);
  return object;
}
}  // namespace

void InputStream::ApplyTimeout(std::int32_t seconds) {
  if (server_ && seconds >= 0) server_->SetScriptTimeout(seconds);
}

std::int64_t InputStream::Available() const noexcept {
  return static_cast<std::int64_t>(pending_text_.size()) + remaining_bytes_;
}

bool InputStream::Init() {
  return Guarded(kInitProc, [&] {
    object_context_ = GetObjectContext();
    if (!object_context_) {
      if (Globals::DebugOn()) {
        pending_text_ = ByteText(Globals::DebugInput());  // replay
        remaining_bytes_ = 0;
      }
    } else {
      server_ = HostObject<Server>(*object_context_, u"Server");
      request_ = HostObject<Request>(*object_context_, u"Request");
      if (request_) {
        total_bytes_ = request_->DeclaredBytes();
        remaining_bytes_ = total_bytes_;
      }
    }

    const bool no_body = Available() == 0;
    ByteText first = ReadInput(kFirstRead);
    for (std::int32_t more : kFirstReadExtensions) {
      if (first.Find(kCrLf) != ByteText::npos || Available() <= 0) break;
      ReadInput(more, first);
    }
    const bool line_ended = first.Find(kCrLf) != ByteText::npos;

    Ref<Stream> head = MakeRef<Stream>();
    head->Append(std::move(first));
    const Text line = head->ReadLine();
    close_delimiter_ = u"\r\n" + line + u"--\r\n";
    PushBack(head->TakeRestBytes());  // the rest, as Read() would give it
    head.reset();
    // A line that holds a line break of its own (a bare CR or LF) is no boundary line: it is
    // the start of a body written with other line ends, whose first CR LF may lie anywhere.
    boundary_line_ = line.find_first_of(u"\r\n") == Text::npos;
    // A body that is its first line alone holds a form only when that line is a closing line
    // (the empty form); cut off after a boundary line, or without any line end, it goes to the
    // final read, which fails.
    closed_ = no_body ||
              (boundary_line_ && Available() == 0 && line_ended && TextView(line).ends_with(u"--"));

    // A body past 214 GB would offer more than a block size can hold: it offers the largest.
    // Large content may stay where the host keeps the body, when the characters are its bytes.
    if (auto* spooled = dynamic_cast<SpooledRequest*>(request_.get());
        spooled && &CurrentCodePage() == &Latin1CodePage()) {
      std::shared_ptr<const Spool> spool = spooled->BodySpool();
      if (spool && spool->in_file() && static_cast<std::int64_t>(spool->size()) == total_bytes_ &&
          Available() >= 0) {
        body_spool_ = std::move(spool);
        body_offset_ = static_cast<std::uint64_t>(total_bytes_ - Available());
      }
    }
    SetBlockSize(RoundToLong(std::min(static_cast<double>(Available()) / 100.0,
                                      double{std::numeric_limits<std::int32_t>::max()})));
    return true;
  });
}

void InputStream::ReadInput(std::int32_t n, ByteText& out, ByteScan* scan) {
  auto code_for = [](const Failure& caught) {
    return caught.number() == kOutOfMemory ? kErrDataMissing : caught.number();
  };
  const std::size_t mark = out.size();
  GuardedWith(kReadInputProc, code_for, [&] {
    try {
      if (Available() > 0 && n > 0) {
        const std::int32_t pending = CheckedLength(pending_text_.size());
        std::int32_t from_pending = n;
        std::int32_t from_host = 0;
        if (n > pending) {
          from_pending = pending;
          from_host = static_cast<std::int32_t>(
              std::min<std::int64_t>(n - pending, remaining_bytes_));
        }
        if (from_pending > 0) {
          // All of it into an empty buffer: the pending text's storage is taken over, unless
          // the buffer has room enough (a working buffer's, kept from run to run).
          if (out.empty() && static_cast<std::size_t>(from_pending) == pending_text_.size() &&
              out.capacity() < pending_text_.size()) {
            out = std::move(pending_text_);
            pending_text_.clear();
          } else {
            out.Append(pending_text_, 0, static_cast<std::size_t>(from_pending));
            pending_text_.erase_front(static_cast<std::size_t>(from_pending));
          }
        }
        if (from_host > 0) {
          std::int32_t count = from_host;
          const CodePage& page = CurrentCodePage();
          const bool latin1 = &page == &Latin1CodePage();
          bool read = false;
          if (latin1 && host_views_) {
            // The bytes are the characters: they go from the host's storage into the buffer.
            const std::uint8_t* data = nullptr;
            read = request_->ReadView(count, data);
            if (read && count > 0) {
              if (scan)
                out.AppendLatin1(data, static_cast<std::size_t>(count), *scan);
              else
                out.AppendLatin1(data, static_cast<std::size_t>(count));
            }
            host_views_ = read;  // a host without it is asked once
          }
          if (!read) {
            if (scan) scan->complete = false;
            ByteArray bytes = request_->BinaryRead(count);
            if (latin1) {
              out.AppendLatin1(bytes.bytes().data(), bytes.size());
            } else {
              Text widened;
              page.Widen(bytes.bytes().data(), bytes.size(), widened);
              out.Append(widened);
            }
          }
          remaining_bytes_ -= count;
        }
      }
      if (Globals::DebugOn()) Globals::DebugInput() += out.ToText(mark);
    } catch (...) {
      out.truncate(mark);  // what was taken is not handed out
      throw;
    }
  });
}

void InputStream::Read(std::int32_t n, ByteText& out, ByteScan* scan) {
  const std::size_t mark = out.size();
  Guarded(kReadProc, [&] {
    if (AtEnd()) return;
    if (n <= 0) n = block_size_;
    if (!boundary_line_) {
      // Nothing of such a body is handed out: it is taken block by block (and captured, as
      // every read is) to its end, where it fails as a body without its closing delimiter.
      ByteText skipped;
      while (Available() > 0) {
        ReadInput(n, skipped);
        skipped.clear();
      }
      NoteBodyFault(BodyFault::kNoBoundaryLine);
      RaiseError(kErrCloseDelimiter, kReadProc);
    }
    const std::int32_t close_length = CheckedLength(close_delimiter_.size());
    if (remaining_bytes_ > CheckedAdd(n, close_length)) {
      ReadInput(n, out, scan);
      body_offset_ += out.size() - mark;
      return;
    }
    if (scan) scan->complete = false;  // the final read cuts off what it checks

    // What is left is at most a block, the closing delimiter and the pending text here.
    const std::int64_t left = Available();
    if (left > std::numeric_limits<std::int32_t>::max()) RaiseRuntimeError(kOverflow);
    const std::int32_t available = static_cast<std::int32_t>(left);
    ReadInput(available, out);
    const std::size_t got = out.size() - mark;
    if (got != static_cast<std::size_t>(available) || got < close_delimiter_.size() ||
        !out.EqualsAt(out.size() - close_delimiter_.size(), close_delimiter_)) {
      // How it is wrong, for the host's words: a first line that is no boundary line ("--"
      // and the boundary), a closing line with something after it, or no closing line.
      BodyFault why = BodyFault::kNoClosingBoundary;
      if (!TextView(close_delimiter_).substr(2).starts_with(u"--"))
        why = BodyFault::kNoBoundaryLine;
      else if (got == static_cast<std::size_t>(available) &&
               out.Find(close_delimiter_, mark) != ByteText::npos)
        why = BodyFault::kTextAfterClose;
      out.truncate(mark);
      NoteBodyFault(why);
      RaiseError(kErrCloseDelimiter, kReadProc);
    }
    out.truncate(out.size() - close_delimiter_.size());
    body_offset_ += out.size() - mark;
    closed_ = true;
  });
}

void InputStream::RejectTextAfterClose() {
  // Reported inside Read's own guarded region, as a failed final read is.
  Guarded(kReadProc, [] {
    NoteBodyFault(BodyFault::kTextAfterClose);
    RaiseError(kErrCloseDelimiter, kReadProc);
  });
}

void InputStream::PushBack(const ByteText& text) {
  if (Globals::DebugOn()) {
    // What goes back is taken again, and captured again, by the first block: take it out of
    // the capture now, so that a capture holds the body exactly once.
    Text& capture = Globals::DebugInput();
    capture.resize(capture.size() > text.size() ? capture.size() - text.size() : 0);
  }
  pending_text_.Prepend(text);
}

}  // namespace corvane
