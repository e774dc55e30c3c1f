#include "parser/parser.h"

#include "base/error_handling.h"
#include "base/status.h"
#include "core/form.h"

namespace corvane {

namespace {
constexpr char16_t kParseProc[] = u"Parser::Parse()";
constexpr char16_t kParseRecordProc[] = u"Parser::ParseRecord()";
constexpr char16_t kParseParametersProc[] = u"Parser::ParseParameters()";
constexpr char16_t kAddNameValuePairProc[] = u"Parser::AddNameValuePair()";
constexpr char16_t kDispatchProc[] = u"Parser::Dispatch()";

// Part record keys.
const Text kNameKey = u"name";
const Text kFileNameKey = u"filename";
const Text kMimeTypeKey = u"mimetype";
const Text kContentKey = u"content";

constexpr TextView kCrLf = u"\r\n";
// What follows the boundary line in the closing delimiter.
constexpr TextView kCloseTail = u"--\r\n";

// Header values and parameters are trimmed of SP and HTAB (optional whitespace), and nothing
// else; values and contents are never trimmed.
TextView TrimWhitespace(TextView text) noexcept {
  const auto is_space = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Header and parameter names, compared without regard to ASCII case.
bool EqualsIgnoringCase(TextView a, TextView b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}
// The content stream that ParseRecord stored in the record.
Ref<Stream> ContentOf(Dictionary& record) {
  Ref<Stream> content = RefCast<Stream>(record.TakeItem(kContentKey).AsObject());
  if (!content) RaiseRuntimeError(kTypeMismatch);
  return content;
}
}  // namespace

Parser::Parser() : working_(MakeRef<Stream>()) {}

Parser::~Parser() {
  // Released in this order: the working stream, the input, the form.
  working_.reset();
  input_.reset();
  form_.reset();
}

void Parser::SetForm(Ref<Form> form) {
  form_ = std::move(form);
}

std::int32_t Parser::Run() {
  PrepareDelimiter();
  return Parse();
}

void Parser::PrepareDelimiter() {
  // The working stream searches for CR LF and the boundary line: what both the part separator
  // (followed by CR LF) and the closing delimiter (followed by "--" CR LF) begin with.
  const Text& close = input_->CloseDelimiter();
  if (close.size() > kCloseTail.size())
    working_->SetLineDelimiter(close.substr(0, close.size() - kCloseTail.size()));
}

Parser::Mark Parser::FindMark(std::size_t from, std::size_t& at) const {
  const Stream& working = *working_;
  const std::size_t length = static_cast<std::size_t>(working.Length());
  const bool at_end = input_->AtEnd();
  for (;; from = at + 1) {
    at = working.FindDelimiter(from);
    if (at == ByteText::npos) return Mark::kNone;
    const std::size_t after = at + working.LineDelimiter().size();
    if (working.ContentEqualsAt(after, kCrLf)) return Mark::kSeparator;
    if (working.ContentEqualsAt(after, kCloseTail)) return Mark::kClose;
    if (at_end) {
      // The input stream took off the last closing delimiter; one whose own CR LF begins that
      // one ends the text with "--".
      if (after + 2 == length && working.ContentEqualsAt(after, kCloseTail.substr(0, 2)))
        return Mark::kClose;
    } else if (length - after < kCloseTail.size()) {
      return Mark::kUndecided;
    }
  }
}

std::int32_t Parser::Parse() {
  return Guarded(kParseProc, [&] {
    const std::int32_t block_size = input_->BlockSize();
    const std::size_t prefix_length = working_->LineDelimiter().size();
    const std::size_t separator_length = prefix_length + kCrLf.size();
    // Enough look-ahead that whatever follows a boundary line found in the first block of it
    // is there to tell a separator from the closing delimiter.
    const std::int32_t threshold =
        CheckedAdd(CheckedLength(prefix_length + kCloseTail.size()), block_size);
    const std::size_t block = static_cast<std::size_t>(block_size);
    Stream& working = *working_;
    InputStream& input = *input_;
    auto fill = [&](ByteText& buffer) { input.ReadBlockAppend(buffer); };
    // The part being gathered is kept at the front of the working stream instead of being moved
    // out block by block: `gathered` characters of it belong to the part, and what follows them
    // is the look-ahead that the cut examines. Cutting the part off at the end then moves
    // whichever side is smaller.
    for (;;) {
      std::size_t gathered = 0;
      std::size_t search_from = 0;  // no boundary line begins before this (already searched)
      std::size_t part_length = 0;
      Mark mark = Mark::kNone;
      do {
        while (working.Length() - static_cast<std::int32_t>(gathered) < threshold && !input.AtEnd())
          working.AppendInPlace(fill);
        const std::size_t length = static_cast<std::size_t>(working.Length());
        std::size_t found = 0;
        mark = FindMark(std::max(gathered, search_from), found);
        if (mark == Mark::kSeparator || mark == Mark::kClose) {
          part_length = found;
        } else {
          // No separator in the look-ahead: one block of it joins the part. The characters
          // kept behind it hold any separator that has only begun, and everything searched so
          // far, but for the last prefix_length - 1 characters or an undecided boundary line,
          // holds none.
          gathered += std::min(block, length - gathered);
          part_length = gathered;
          if (mark == Mark::kUndecided)
            search_from = found;
          else if (length >= prefix_length)
            search_from = length - prefix_length + 1;
          // The part spans passes; what is left of the body bounds it. Reserving that once
          // lets a part of any size grow without being copied (untouched reserve costs only
          // address space).
          working.Reserve(length + static_cast<std::size_t>(input.Available()));
        }
      } while (mark != Mark::kSeparator && mark != Mark::kClose &&
               (!input.AtEnd() || gathered < static_cast<std::size_t>(working.Length())));
      // The form ends at its first closing delimiter, and the body must end there too.
      if (mark == Mark::kClose) input.RejectTextAfterClose();

      Ref<Stream> part =
          working.SplitFront(part_length, mark == Mark::kSeparator ? separator_length : 0);
      if (part->Length() > 0) {
        Ref<Dictionary> record = ParseRecord(std::move(part));
        Dispatch(*record);
      }
      if (working.AtEnd() && input.AtEnd()) break;
    }
    return static_cast<std::int32_t>(tmDone);
  });
}

Text Unquote(TextView text) {
  TextView s = TrimWhitespace(text);
  if (!s.empty() && s.front() == u'"') s.remove_prefix(1);
  if (!s.empty() && s.back() == u'"') s.remove_suffix(1);
  return Text(s);
}

std::vector<TextView> SplitParameters(TextView value) {
  std::vector<TextView> pieces;
  pieces.reserve(4);  // form-data, name, filename, and seldom more
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (quoted && c == u'\\' && i + 1 < value.size()) {
      ++i;
    } else if (c == u'"') {
      quoted = !quoted;
    } else if (c == u';' && !quoted) {
      pieces.push_back(TrimWhitespace(value.substr(start, i - start)));
      start = i + 1;
    }
  }
  pieces.push_back(TrimWhitespace(value.substr(start)));
  return pieces;
}

bool Parser::AddNameValuePair(TextView item, const Text& key, Dictionary& record) {
  return Guarded(kAddNameValuePairProc, kErrAddNameValuePair, [&] {
    const TextView t = TrimWhitespace(item);
    const std::size_t eq = t.find(u'=');
    const TextView value = eq == TextView::npos ? TextView() : t.substr(eq + 1);
    record.Add(key, Unquote(value));
    return true;
  });
}

void Parser::ParseDisposition(TextView value, Dictionary& record) {
  for (TextView piece : SplitParameters(value)) {
    const std::size_t eq = piece.find(u'=');
    if (eq == TextView::npos) continue;  // the disposition type, form-data
    const TextView name = TrimWhitespace(piece.substr(0, eq));
    if (EqualsIgnoringCase(name, kNameKey)) {
      AddNameValuePair(piece, kNameKey, record);
    } else if (EqualsIgnoringCase(name, kFileNameKey)) {
      AddNameValuePair(piece, kFileNameKey, record);
    }
  }
}

Ref<Dictionary> Parser::ParseParameters(const std::vector<Text>& header_lines) {
  return Guarded(kParseParametersProc, kErrParseParameters, [&] {
    Ref<Dictionary> record = MakeRef<Dictionary>();
    for (const Text& line : header_lines) {
      const std::size_t colon = line.find(u':');
      if (colon == Text::npos) RaiseRuntimeError(kInvalidProcedureCall);  // not a header line
      const TextView name = TrimWhitespace(TextView(line).substr(0, colon));
      const TextView value = TrimWhitespace(TextView(line).substr(colon + 1));
      if (EqualsIgnoringCase(name, u"Content-Disposition")) {
        ParseDisposition(value, *record);
      } else if (EqualsIgnoringCase(name, u"Content-Type")) {
        record->Add(kMimeTypeKey, Text(value));
      }
    }
    return record;
  });
}

Ref<Dictionary> Parser::ParseRecord(ByteText part) {
  Ref<Stream> reader = MakeRef<Stream>();
  reader->Append(std::move(part));
  return ParseRecord(std::move(reader));
}

Ref<Dictionary> Parser::ParseRecord(Ref<Stream> reader) {
  return Guarded(kParseRecordProc, kErrParseRecord, [&] {
    // The header lines run up to the first empty line; without one, every line is a header.
    std::vector<Text> header_lines;
    while (!reader->AtEnd()) {
      Text line = reader->ReadLine();
      if (line.empty()) break;
      header_lines.push_back(std::move(line));
    }
    Ref<Dictionary> record = ParseParameters(header_lines);
    reader->DropRead();  // the headers are consumed; the rest is the content
    record->Add(kContentKey, Ref<Object>(reader));
    return record;
  });
}

void Parser::Dispatch(Dictionary& record) {
  Guarded(kDispatchProc, [&] {
    if (record.Exists(kFileNameKey)) {
      Ref<File> file = MakeRef<File>();
      file->GetContent()->AdoptStream(ContentOf(record));
      file->SetAttributes(kNameKey, record.Item(kNameKey));
      file->SetAttributes(kFileNameKey, record.Item(kFileNameKey));
      file->SetAttributes(kMimeTypeKey, record.Item(kMimeTypeKey));
      form_->Files()->Add(file, ToText(record.Item(kNameKey)));
    } else {
      Ref<Field> field = MakeRef<Field>();
      field->SetName(ToText(record.Item(kNameKey)));
      field->SetValue(ContentOf(record)->Contents());
      form_->Fields()->Add(field, ToText(record.Item(kNameKey)));
    }
  });
}

}  // namespace corvane
