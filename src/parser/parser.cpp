#include "parser/parser.h"

#include "base/error_handling.h"
#include "core/form.h"
#include "base/status.h"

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
  // The part separator is the closing delimiter with its final "--" CR LF replaced by CR LF.
  const Text& close = input_->CloseDelimiter();
  if (close.size() > 4) working_->SetLineDelimiter(close.substr(0, close.size() - 4) + u"\r\n");
}

std::int32_t Parser::Parse() {
  return Guarded(kParseProc, [&] {
    const std::int32_t block_size = input_->BlockSize();
    const std::size_t separator_length = working_->LineDelimiter().size();
    const std::int32_t threshold = CheckedAdd(CheckedLength(separator_length), block_size);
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
      std::size_t search_from = 0;  // no separator begins before this (already searched)
      std::size_t part_length = 0;
      bool complete = false;
      do {
        while (working.Length() - static_cast<std::int32_t>(gathered) < threshold && !input.AtEnd())
          working.AppendInPlace(fill);
        const std::size_t length = static_cast<std::size_t>(working.Length());
        const std::size_t found = working.FindDelimiter(std::max(gathered, search_from));
        if (found != ByteText::npos) {
          part_length = found;
          complete = true;
        } else {
          // No separator in the look-ahead: one block of it joins the part. The characters
          // kept behind it hold any separator that has only begun, and everything searched so
          // far, but for the last separator_length - 1 characters, holds none.
          gathered += std::min(block, length - gathered);
          part_length = gathered;
          if (length >= separator_length) search_from = length - separator_length + 1;
          // The part spans passes; what is left of the body bounds it. Reserving that once
          // lets a part of any size grow without being copied (untouched reserve costs only
          // address space).
          working.Reserve(length + static_cast<std::size_t>(input.Available()));
        }
      } while (!complete &&
               (!input.AtEnd() || gathered < static_cast<std::size_t>(working.Length())));

      Ref<Stream> part = working.SplitFront(part_length, complete ? separator_length : 0);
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
  TextView s = TrimSpaces(text);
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
      pieces.push_back(TrimSpaces(value.substr(start, i - start)));
      start = i + 1;
    }
  }
  pieces.push_back(TrimSpaces(value.substr(start)));
  return pieces;
}

bool Parser::AddNameValuePair(TextView item, const Text& key, Dictionary& record) {
  return Guarded(kAddNameValuePairProc, kErrAddNameValuePair, [&] {
    const TextView t = TrimSpaces(item);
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
    const TextView name = TrimSpaces(piece.substr(0, eq));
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
      const TextView name = TrimSpaces(TextView(line).substr(0, colon));
      const TextView value = TrimSpaces(TextView(line).substr(colon + 1));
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
