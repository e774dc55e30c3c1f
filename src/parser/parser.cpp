#include "parser/parser.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "base/error_handling.h"
#include "base/status.h"
#include "parser/boundary_scan.h"

namespace corvane {

namespace {
// Views, so that a handler set up once per part takes no length of them.
constexpr TextView kParseProc = u"Parser::Parse()";
constexpr TextView kParseRecordProc = u"Parser::ParseRecord()";
constexpr TextView kParseParametersProc = u"Parser::ParseParameters()";
constexpr TextView kAddNameValuePairProc = u"Parser::AddNameValuePair()";
constexpr TextView kDispatchProc = u"Parser::Dispatch()";

// A header or parameter name as written most of the time, in either width of header text.
struct HeaderName {
  std::string_view bytes;
  TextView text;
  std::string_view In(std::string_view) const noexcept { return bytes; }
  TextView In(TextView) const noexcept { return text; }
};
constexpr HeaderName kContentDisposition{"Content-Disposition", u"Content-Disposition"};
constexpr HeaderName kContentType{"Content-Type", u"Content-Type"};
constexpr HeaderName kNameParameter{"name", u"name"};
constexpr HeaderName kFileNameParameter{"filename", u"filename"};

constexpr TextView kCrLf = u"\r\n";
// What follows the boundary line in the closing delimiter.
constexpr TextView kCloseTail = u"--\r\n";

// Header values and parameters are trimmed of SP and HTAB (optional whitespace), and nothing
// else; values and contents are never trimmed.
template <class Char>
std::basic_string_view<Char> TrimWhitespace(std::basic_string_view<Char> text) noexcept {
  const auto is_space = [](Char c) { return c == Char(' ') || c == Char('\t'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A character of header text as the 16-bit text it stands for: a narrow buffer holds one byte
// per character.
char16_t Wide(char c) noexcept {
  return static_cast<unsigned char>(c);
}
char16_t Wide(char16_t c) noexcept {
  return c;
}

// Header and parameter names, compared without regard to ASCII case: at once where they are
// written as usual.
template <class Char>
bool EqualsIgnoringCase(std::basic_string_view<Char> a, const HeaderName& name) noexcept {
  const std::basic_string_view<Char> b = name.In(a);
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = Wide(a[i]), y = Wide(b[i]);
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

Text ToText(TextView text) {
  return Text(text);
}
Text ToText(std::string_view bytes) {
  Text out;
  WidenBytes(bytes, out);
  return out;
}

// A header item as a text of its own; absent stays absent.
template <class Item>
std::optional<Text> TextOf(const Item& item) {
  if (!item.present) return std::nullopt;
  return ToText(item.value);
}

template <class Char>
std::basic_string_view<Char> Unquoted(std::basic_string_view<Char> text) noexcept {
  std::basic_string_view<Char> s = TrimWhitespace(text);
  if (!s.empty() && s.front() == Char('"')) s.remove_prefix(1);
  if (!s.empty() && s.back() == Char('"')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The working buffer's room comes from the buffer pool and goes back to it with the stream:
// runs that follow one another fill the room the last one touched.
Parser::Parser() = default;

Parser::~Parser() {
  // Released in this order: the input, the form's collections, then the work buffer (a member).
  // Every part took its own storage (or, a large one, the buffer it lay in), so the working
  // buffer is nobody's now.
  input_.reset();
  fields_.reset();
  files_.reset();
}

void Parser::SetForm(Ref<Fields> fields, Ref<Files> files) {
  fields_ = std::move(fields);
  files_ = std::move(files);
}

std::int32_t Parser::Run() {
  PrepareDelimiter();
  return Parse();
}

void Parser::PrepareDelimiter() {
  // The work buffer searches for CR LF and the boundary line: what both the part separator
  // (followed by CR LF) and the closing delimiter (followed by "--" CR LF) begin with.
  const Text& close = input_->CloseDelimiter();
  if (close.size() > kCloseTail.size())
    working_.SetDelimiter(close.substr(0, close.size() - kCloseTail.size()));
}

MarkScan Parser::FindMark(std::size_t from, const ByteScan& read) const {
  const bool final = input_->AtEnd();
  std::string_view bytes;
  if (working_.NarrowAt(0, working_.Size(), bytes)) {
    const std::string& prefix = working_.NarrowDelimiter();
    if (prefix.empty()) return {MarkScan::kData, std::string_view::npos};
    // The reads searched what they copied in: their hit is the scan's first candidate, or,
    // without one, the scan goes on from where they stopped.
    if (read.complete && read.hit != ByteText::npos)
      return ScanForMark(bytes, prefix, from, final, read.hit);
    return ScanForMark(bytes, prefix, read.complete ? read.from : from, final);
  }
  const Text text = working_.TextAt(0, working_.Size());
  return ScanForMark(TextView(text), TextView(working_.Delimiter()), from, final);
}

std::int32_t Parser::Parse() {
  return Guarded(kParseProc, [&] {
    run_ = RunState{};
    const std::int32_t block_size = input_->BlockSize();
    run_.prefix_length = working_.Delimiter().size();
    run_.separator_length = run_.prefix_length + kCrLf.size();
    // The fill threshold that scripts can observe: separator length plus block size must fit
    // in 32 bits, or the run fails here with the overflow error.
    CheckedAdd(CheckedLength(run_.separator_length), block_size);
    run_.block = static_cast<std::size_t>(block_size);
    // The buffer is filled two characters further than that, so that whatever follows a
    // boundary line found in the first block of it is there to tell a separator from the
    // closing delimiter. Counted in size_t, where it cannot overflow.
    run_.threshold = run_.prefix_length + kCloseTail.size() + run_.block;
    run_.spill_at = CurrentSpoolSettings().threshold;
    // Content stays in memory: large blocks of it need not pass through the cache.
    working_.SetBypassCache(run_.spill_at == 0);
    run_.limits = CurrentFormLimits();
    for (;;) {
      PartInProgress part(run_.limits, run_.fields_bytes);
      Gather(part);
      Cut(part);
      FilePart(part);
      if (working_.Empty() && input_->AtEnd()) break;
    }
    return static_cast<std::int32_t>(tmDone);
  });
}

std::size_t Parser::PartRoom(std::size_t length) const {
  // What is left of the body bounds it, and the spool threshold, past which it moves out.
  // Reserving that once lets the part grow without being copied (untouched reserve costs only
  // address space).
  std::size_t room = length + static_cast<std::size_t>(input_->Available());
  if (run_.spill_at > 0) room = std::min<std::size_t>(room, run_.spill_at + length + run_.block);
  return room;
}

void Parser::Gather(PartInProgress& part) {
  WorkBuffer& working = working_;
  InputStream& input = *input_;
  // Each block is searched for the boundary line as it is copied in.
  auto fill = [&](ByteText& buffer, ByteScan& scan) { input.ReadBlockAppend(buffer, scan); };
  const std::size_t block = run_.block;
  do {
    // While a part moves out to its file block by block, the look-ahead behind it need not be
    // moved down for every block: only when the buffer has no room for the next.
    const std::size_t from = std::max(part.gathered, part.search_from);
    ByteScan read{{}, from};
    while (working.Size() - part.gathered < run_.threshold && !input.AtEnd())
      working.AppendInPlace(fill, part.spilled ? block : ByteText::npos, read);
    const std::size_t length = working.Size();
    const MarkScan scan = FindMark(from, read);
    part.mark = scan.kind;
    if (scan.kind == MarkScan::kSeparator || scan.kind == MarkScan::kClose) {
      part.part_length = scan.at;
      return;
    }
    // No separator in the look-ahead: one block of it joins the part. The characters kept
    // behind it hold any separator that has only begun, and everything searched so far, but
    // for the last prefix_length - 1 characters or an undecided boundary line, holds none.
    part.gathered += std::min(block, length - part.gathered);
    part.part_length = part.gathered;
    if (scan.kind == MarkScan::kUndecided)
      part.search_from = scan.at;
    else if (length >= run_.prefix_length)
      part.search_from = length - run_.prefix_length + 1;
    part.watch.Check(working, part.moved, part.gathered);
    if (run_.spill_at > 0 && (part.spilled || part.gathered > run_.spill_at)) {
      if (!part.spilled) {
        part.spilled = MakeRef<Stream>();
        // The part is a range of the spool the body is in, when there is one: it is on the
        // disk already. Otherwise it goes to a spool of its own.
        if (input.BodySpool())
          part.spilled->BorrowSpool(input.BodySpool(), input.BodyOffset() - working.Size());
        else
          part.spilled->BeginSpool();
      }
      working.MoveFrontTo(*part.spilled, part.gathered);
      part.moved += part.gathered;
      part.search_from -= std::min(part.search_from, part.gathered);
      part.gathered = 0;
    } else {
      working.Reserve(PartRoom(length));  // the part spans passes
    }
  } while (!input.AtEnd() || part.gathered < working.Size());
}

void Parser::Cut(PartInProgress& part) {
  // The form ends at its first closing delimiter, and the body must end there too.
  if (part.mark == MarkScan::kClose) input_->RejectTextAfterClose();
  // Empty parts count too: they cost a pass each.
  if (run_.limits.max_parts && ++run_.parts > *run_.limits.max_parts)
    RaiseFormLimit(kErrTooManyParts, kParseProc);
  part.length = part.spilled ? part.moved + part.part_length : part.part_length;
  // A spilled part takes its last piece; what follows it in the working stream is the next
  // part's. Otherwise the part stays at the front of the working stream until it is filed.
  if (part.spilled) {
    working_.MoveFrontTo(*part.spilled, part.part_length);
    working_.DropFront(Skip(part));
  } else if (part.length == 0) {
    working_.DropFront(Skip(part));
  }
}

std::size_t Parser::Skip(const PartInProgress& part) const noexcept {
  return part.mark == MarkScan::kSeparator ? run_.separator_length : 0;
}

void Parser::FilePart(PartInProgress& part) {
  const std::size_t length = part.length;
  if (length == 0) return;  // an empty part files nothing
  WorkBuffer& working = working_;
  InputStream& input = *input_;
  const FormLimits& limits = run_.limits;
  // Still in the working stream: the separator that follows it is dropped with it.
  const std::size_t skip = part.spilled ? 0 : Skip(part);
  // The part's headers are read where the part is; only a file's content gets a stream of its
  // own (a spilled part has one already), a field's value is read straight out.
  const PartHeaders headers = part.spilled ? ReadHeaders(*part.spilled, length, nullptr)
                                           : ReadHeaders(working, length, nullptr);
  const std::size_t content_at = headers.content_at;
  const bool is_file = headers.IsFile();
  if (is_file && limits.max_files && ++run_.files > *limits.max_files)
    headers.RaiseLimit(kErrTooManyFiles);
  PartWatch::CheckSizes(limits, is_file, content_at, length - content_at, &headers);
  if (limits.max_fields_size) {
    run_.fields_bytes += headers.ItemLength() + (is_file ? 0 : length - content_at);
    if (run_.fields_bytes > *limits.max_fields_size) headers.RaiseLimit(kErrFieldsTooLarge);
  }
  if (!is_file && !part.spilled) {
    // A field is filed straight out of the working buffer.
    if (headers.narrow) {
      DispatchField(headers.bytes.name.value, headers.part.substr(content_at));
    } else {
      thread_local Text value;  // read for every field: its room is kept
      working.TextAt(content_at, length - content_at, value);
      DispatchField(headers.text.name.value, TextView(value));
    }
    working.DropFront(length + skip);
    return;
  }
  if (!is_file) {
    // A field that spilled while it was gathered: its value is read from its stream.
    PartRecord record;
    record.name = headers.NameText();
    part.spilled->DropFront(content_at);
    record.content = std::move(part.spilled);
    Dispatch(record);
    return;
  }
  // A narrow part's header items are views of the working buffer, which the split below
  // changes: they are kept apart first.
  thread_local std::string items_room;  // its room is kept from file to file
  const HeaderItems<char> bytes =
      headers.narrow ? Kept(headers.bytes, items_room) : HeaderItems<char>();
  Ref<Stream> content;
  if (part.spilled) {
    part.spilled->DropFront(content_at);
    content = std::move(part.spilled);
  } else if (input.BodySpool() && run_.spill_at > 0 && length - content_at > run_.spill_at) {
    // Content that would go to a spool is in the body's already: it is that range.
    working.DropFront(content_at);
    content = MakeRef<Stream>();
    content->BorrowSpool(input.BodySpool(), input.BodyOffset() - working.Size());
    working.MoveFrontTo(*content, length - content_at);
    working.DropFront(skip);
  } else {
    working.DropFront(content_at);
    content = working.SplitFront(length - content_at, skip, &arena_);
  }
  if (headers.narrow)
    DispatchFile(std::move(content), bytes);
  else
    DispatchFile(std::move(content), headers.text);
}

Parser::PartWatch::PartWatch(const FormLimits& limits, std::uint64_t fields_bytes)
    : limits_(limits),
      fields_bytes_(fields_bytes),
      active_(limits.max_part_header || limits.max_file_size || limits.max_field_size ||
              limits.max_fields_size) {}

void Parser::PartWatch::Check(const WorkBuffer& working, std::size_t moved,
                              std::size_t gathered) {
  if (!active_) return;
  if (!header_known_) {
    if (moved > 0) {
      // The front of the part has left the working stream: the complete part is checked.
      active_ = false;
      return;
    }
    std::size_t end = working.ContentEqualsAt(0, kCrLf) ? 0 : ByteText::npos;
    if (end == ByteText::npos) {
      end = working.FindIn(u"\r\n\r\n", searched_ < 3 ? 0 : searched_ - 3, gathered);
      if (end == ByteText::npos) {
        searched_ = gathered;
        if (limits_.max_part_header && gathered > *limits_.max_part_header)
          RaiseFormLimit(kErrPartHeaderTooLarge, kParseProc);
        return;
      }
      end += kCrLf.size();
    }
    content_at_ = end + kCrLf.size();
    CheckSizes(limits_, false, content_at_, 0);
    // The header lines as ParseRecord reads them; a block it would refuse is left to it.
    try {
      const Text lines = working.TextAt(0, end);
      const HeaderItems<char16_t> items = ParseParameters(TextView(lines), nullptr, nullptr);
      is_file_ = items.filename.present;
      // What a limit crossed below names.
      name_ = TextOf(items.name);
      file_ = TextOf(items.filename);
    } catch (const Failure&) {
      active_ = false;
      return;
    }
    header_known_ = true;
  }
  const std::size_t total = moved + gathered;
  const std::size_t content = total > content_at_ ? total - content_at_ : 0;
  const std::optional<std::uint64_t>& max = is_file_ ? limits_.max_file_size : limits_.max_field_size;
  if (max && content > *max)
    RaiseFormLimit(is_file_ ? kErrFileTooLarge : kErrFieldTooLarge, kParseProc, name_,
                   is_file_ ? &file_ : nullptr);
  // A field's value is all kept in memory: one that would take the form past its total stops
  // the run while it is still coming.
  if (!is_file_ && limits_.max_fields_size && fields_bytes_ + content > *limits_.max_fields_size)
    RaiseFormLimit(kErrFieldsTooLarge, kParseProc, name_);
}

void Parser::PartWatch::CheckSizes(const FormLimits& limits, bool is_file, std::size_t header,
                                   std::size_t content, const PartHeaders* headers) {
  if (limits.max_part_header && header > *limits.max_part_header)
    RaiseFormLimit(kErrPartHeaderTooLarge, kParseProc);
  const std::optional<std::uint64_t>& max = is_file ? limits.max_file_size : limits.max_field_size;
  if (max && content > *max) {
    const std::int32_t code = is_file ? kErrFileTooLarge : kErrFieldTooLarge;
    if (headers) headers->RaiseLimit(code);
    RaiseFormLimit(code, kParseProc);
  }
}

Text Unquote(TextView text) {
  return Text(Unquoted(text));
}

namespace {
// The first `c` in the text, or npos: a plain loop, for the few characters a header or
// parameter name runs to before it (a library search costs more to call than that).
template <class Char>
std::size_t FindNear(std::basic_string_view<Char> text, Char c) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == c) return i;
  return text.npos;
}

// The first of the characters A, B, C at or after `i`, or the end of the text. Bytes are
// looked at a word at a time: a byte that equals one comes out as the high bit of its place
// (the lowest one found is exact).
template <char A, char B, char C, class Char>
std::size_t FirstOf(std::basic_string_view<Char> text, std::size_t i) noexcept {
  if constexpr (std::is_same_v<Char, char> && std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, sizeof w);
      const std::uint64_t hit = zero_bytes(w ^ (kOnes * static_cast<unsigned char>(A))) |
                                zero_bytes(w ^ (kOnes * static_cast<unsigned char>(B))) |
                                zero_bytes(w ^ (kOnes * static_cast<unsigned char>(C)));
      if (hit) return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
    }
  }
  for (; i < text.size(); ++i) {
    const Char c = text[i];
    if (c == Char(A) || c == Char(B) || c == Char(C)) return i;
  }
  return i;
}

// The Content-Disposition line as browsers write it: `form-data; name="..."`, maybe followed
// by `; filename="..."`, with no backslash, double quote or CR inside the quotes and CR LF
// right after the last one. Such a line is read at once, with exactly the items the general
// reading gives it; the position past its CR LF is returned. Any other line, or one whose
// items are there already (which the general reading refuses), gives npos.
constexpr std::string_view kUsualDisposition = "Content-Disposition: form-data; name=\"";
constexpr std::string_view kUsualFileName = "; filename=\"";

// The quoted text from `at`, up to the double quote that ends it, or npos.
std::size_t UsualQuotedEnd(std::string_view lines, std::size_t at) noexcept {
  const std::size_t end = FirstOf<'"', '\\', '\r'>(lines, at);
  return end < lines.size() && lines[end] == '"' ? end : std::string_view::npos;
}

bool HasAt(std::string_view lines, std::size_t at, std::string_view text) noexcept {
  return lines.size() - at >= text.size() &&
         std::memcmp(lines.data() + at, text.data(), text.size()) == 0;
}

template <class Items>
std::size_t ReadUsualDisposition(std::string_view lines, std::size_t at, Items& items) noexcept {
  constexpr std::size_t npos = std::string_view::npos;
  if (items.name.present || items.filename.present || !HasAt(lines, at, kUsualDisposition))
    return npos;
  const std::size_t name_at = at + kUsualDisposition.size();
  const std::size_t name_end = UsualQuotedEnd(lines, name_at);
  if (name_end == npos) return npos;
  std::size_t end = name_end + 1;
  std::size_t file_at = npos, file_end = npos;
  if (HasAt(lines, end, kUsualFileName)) {
    file_at = end + kUsualFileName.size();
    file_end = UsualQuotedEnd(lines, file_at);
    if (file_end == npos) return npos;
    end = file_end + 1;
  }
  if (!HasAt(lines, end, "\r\n")) return npos;
  items.name = {lines.substr(name_at, name_end - name_at), true};
  if (file_at != npos) items.filename = {lines.substr(file_at, file_end - file_at), true};
  return end + 2;
}

// SplitParameters without the vector: `each` gets every piece in order. Only ";", a double
// quote and a backslash can change how the list splits; what lies between is skipped over.
template <class Char, class Each>
void ForEachParameter(std::basic_string_view<Char> value, Each&& each) {
  std::size_t start = 0;
  bool quoted = false;
  const std::size_t size = value.size();
  for (std::size_t i = 0; i < size; ++i) {
    i = FirstOf<';', '"', '\\'>(value, i);
    if (i == size) break;
    const Char c = value[i];
    if (quoted && c == Char('\\') && i + 1 < size) {
      ++i;
    } else if (c == Char('"')) {
      quoted = !quoted;
    } else if (c == Char(';') && !quoted) {
      each(TrimWhitespace(value.substr(start, i - start)));
      start = i + 1;
    }
  }
  each(TrimWhitespace(value.substr(start)));
}
}  // namespace

std::vector<TextView> SplitParameters(TextView value) {
  std::vector<TextView> pieces;
  ForEachParameter(value, [&](TextView piece) { pieces.push_back(piece); });
  return pieces;
}

template <class Char>
void Parser::AddNameValuePair(std::basic_string_view<Char> item, HeaderItem<Char>& slot) {
  if (slot.present) {  // a second item of one name
    Guarded(kAddNameValuePairProc, kErrAddNameValuePair,
            [] { RaiseRuntimeError(kKeyAlreadyUsed); });
  }
  const std::basic_string_view<Char> t = TrimWhitespace(item);
  const std::size_t eq = FindNear(t, Char('='));
  slot.value = Unquoted(eq == t.npos ? std::basic_string_view<Char>() : t.substr(eq + 1));
  slot.present = true;
}

template <class Char>
void Parser::ParseDisposition(std::basic_string_view<Char> value, HeaderItems<Char>& items) {
  ForEachParameter(value, [&](std::basic_string_view<Char> piece) {
    const std::size_t eq = FindNear(piece, Char('='));
    if (eq == piece.npos) return;  // the disposition type, form-data
    const std::basic_string_view<Char> name = TrimWhitespace(piece.substr(0, eq));
    if (EqualsIgnoringCase(name, kNameParameter)) {
      AddNameValuePair(piece, items.name);
    } else if (EqualsIgnoringCase(name, kFileNameParameter)) {
      AddNameValuePair(piece, items.filename);
    }
  });
}

template <class Char>
Parser::HeaderItems<Char> Parser::ParseParameters(std::basic_string_view<Char> header_lines,
                                                  PartRecord* file_record,
                                                  std::size_t* content_at) {
  return Guarded(kParseParametersProc, kErrParseParameters, [&] {
    HeaderItems<Char> items{};
    const std::size_t size = header_lines.size();
    std::size_t at = 0;
    while (at < size) {
      if constexpr (std::is_same_v<Char, char>) {
        const std::size_t next = ReadUsualDisposition(header_lines, at, items);
        if (next != header_lines.npos) {
          at = next;
          continue;
        }
      }
      // The line ends at CR LF; a CR alone is part of it.
      std::size_t end = header_lines.find(Char('\r'), at);
      while (end != header_lines.npos && !(end + 1 < size && header_lines[end + 1] == Char('\n')))
        end = header_lines.find(Char('\r'), end + 1);
      if (end == header_lines.npos) end = size;
      if (end == at) break;  // the empty line: the content follows it
      const std::basic_string_view<Char> line = header_lines.substr(at, end - at);
      at = end + 2;  // past CR LF
      const std::size_t colon = FindNear(line, Char(':'));
      if (colon == line.npos) RaiseRuntimeError(kInvalidProcedureCall);  // not a header line
      const std::basic_string_view<Char> name = TrimWhitespace(line.substr(0, colon));
      const std::basic_string_view<Char> value = TrimWhitespace(line.substr(colon + 1));
      if (EqualsIgnoringCase(name, kContentDisposition)) {
        ParseDisposition(value, items);
      } else if (EqualsIgnoringCase(name, kContentType)) {
        if (items.mimetype.present) RaiseRuntimeError(kKeyAlreadyUsed);  // a second Content-Type
        items.mimetype = {value, true};
      }
    }
    if (content_at) *content_at = std::min(at + 2, size);
    // A file keeps its header items as texts of its own.
    if (file_record && items.filename.present) {
      Guarded(kAddNameValuePairProc, kErrAddNameValuePair, [&] {
        file_record->name = TextOf(items.name);
        file_record->filename = TextOf(items.filename);
      });
      file_record->mimetype = TextOf(items.mimetype);
    }
    return items;
  });
}

PartRecord Parser::ParseRecord(ByteText part) {
  Ref<Stream> reader = MakeRef<Stream>();
  reader->Append(std::move(part));
  return ParseRecord(std::move(reader));
}

template <class Source>
Parser::PartHeaders Parser::ReadHeaders(const Source& source, std::size_t length,
                                        PartRecord* file_record) {
  return Guarded(kParseRecordProc, kErrParseRecord, [&] {
    // The header lines run up to the first empty line; without one, every line is a header.
    PartHeaders headers;
    headers.narrow = source.NarrowAt(0, length, headers.part);
    if (headers.narrow) {
      // In a narrow buffer the lines are found and read where they are, in one pass.
      headers.bytes = ParseParameters(headers.part, file_record, &headers.content_at);
      return headers;
    }
    // Otherwise they are read as one text, from the start to the end of the last of them.
    std::size_t at = 0;         // where the content begins
    std::size_t lines_end = 0;  // where the last header line ends
    while (at < length) {
      const std::size_t end = source.FindIn(kCrLf, at, length);
      if (end == at) {  // the empty line
        at += kCrLf.size();
        break;
      }
      lines_end = end == ByteText::npos ? length : end;
      at = end == ByteText::npos ? length : end + kCrLf.size();
    }
    headers.content_at = at;
    thread_local Text header_lines;  // read for every part: its room is kept
    source.TextAt(0, lines_end, header_lines);
    headers.text = ParseParameters(TextView(header_lines), file_record, nullptr);
    return headers;
  });
}

std::optional<Text> Parser::PartHeaders::NameText() const {
  return narrow ? TextOf(bytes.name) : TextOf(text.name);
}

void Parser::PartHeaders::RaiseLimit(std::int32_t code) const {
  const std::optional<Text> file = narrow ? TextOf(bytes.filename) : TextOf(text.filename);
  RaiseFormLimit(code, kParseProc, NameText(), IsFile() ? &file : nullptr);
}

PartRecord Parser::ParseRecord(Ref<Stream> reader) {
  PartRecord record;
  const PartHeaders headers =
      ReadHeaders(*reader, reader->Size(), &record);
  if (!headers.IsFile()) {
    record.name = headers.NameText();
    record.mimetype =
        headers.narrow ? TextOf(headers.bytes.mimetype) : TextOf(headers.text.mimetype);
  }
  reader->DropFront(headers.content_at);  // the headers are consumed; the rest is the content
  record.content = std::move(reader);
  return record;
}

Parser::HeaderItems<char> Parser::Kept(const HeaderItems<char>& items, std::string& room) {
  room.clear();
  room.append(items.name.value).append(items.filename.value).append(items.mimetype.value);
  HeaderItems<char> kept = items;
  std::size_t at = 0;
  for (HeaderItem<char>* item : {&kept.name, &kept.filename, &kept.mimetype}) {
    item->value = std::string_view(room).substr(at, item->value.size());
    at += item->value.size();
  }
  return kept;
}

template <class Char>
void Parser::FileFile(Ref<Stream> content, const HeaderItems<Char>& items) {
  // Absent items read as empty text, as attributes that were never set do.
  Ref<File> file = File::InArena(arena_, std::move(content), items.name.value, items.filename.value,
                                 items.mimetype.value);
  files_->Add(std::move(file), items.name.value);  // the collection keeps its own copy of a key
}

template <class Char>
void Parser::DispatchFile(Ref<Stream> content, const HeaderItems<Char>& items) {
  Guarded(kDispatchProc, [&] { FileFile(std::move(content), items); });
}

template <class Char>
void Parser::FileField(std::basic_string_view<Char> name, std::basic_string_view<Char> value) {
  Ref<Field> field = Field::InArena(arena_, name, value);
  const TextView key = field->Name();  // lives in the field, which the collection keeps
  fields_->Add(std::move(field), key);
}

template <class Char>
void Parser::DispatchField(std::basic_string_view<Char> name, std::basic_string_view<Char> value) {
  Guarded(kDispatchProc, [&] { FileField(name, value); });
}

void Parser::Dispatch(PartRecord& record) {
  Guarded(kDispatchProc, [&] {
    if (record.filename) {
      const auto item = [](const std::optional<Text>& text) {
        return HeaderItem<char16_t>{text ? TextView(*text) : TextView(), text.has_value()};
      };
      FileFile(
          std::move(record.content),
          HeaderItems<char16_t>{item(record.name), item(record.filename), item(record.mimetype)});
    } else {
      const Text value = record.content->Contents();
      FileField(record.name ? TextView(*record.name) : TextView(), TextView(value));
    }
  });
}

}  // namespace corvane
