// Part records: header lines by name up to the first empty line, Content-Disposition
// parameters as written, and dispatch into fields and files. Cases that a purely positional
// reading of the header lines got wrong carry a note saying what it produced.
#include <gtest/gtest.h>

#include "base/error_handling.h"
#include "base/globals.h"
#include "corvane/settings.hpp"
#include "parser/parser.h"
#include "platform/runtime/code_page.h"
#include "support/upload_fixture.h"

namespace corvane::test {
namespace {

struct RecordCase {
  const char* what;
  std::string part;
  // Expected keys and values; "-" marks a key that must be absent.
  std::string name, filename, mimetype, content;
};

// An item of the record, "-" when absent.
std::string Value(const std::optional<Text>& item) {
  return item ? Narrow(*item) : "-";
}

TEST(PartRecord, ReadsHeadersByNameAndKeepsTheContentWhole) {
  const std::vector<RecordCase> cases = {
      {"a field", "Content-Disposition: form-data; name=\"title\"\r\n\r\nHoliday", "title", "-",
       "-", "Holiday"},
      {"a file",
       "Content-Disposition: form-data; name=\"pic\"; filename=\"a.txt\"\r\n"
       "Content-Type: text/plain\r\n\r\nhello",
       "pic", "a.txt", "text/plain", "hello"},
      {"empty file name is still a file",
       "Content-Disposition: form-data; name=\"f\"; filename=\"\"\r\nContent-Type: a/b\r\n\r\nx",
       "f", "", "a/b", "x"},
      {"a path comes through as sent",
       "Content-Disposition: form-data; name=\"f\"; filename=\"C:\\dir\\a.txt\"\r\n\r\nx", "f",
       "C:\\dir\\a.txt", "-", "x"},
      // Positional reading dropped the first content line in place of the empty line.
      {"a file without Content-Type keeps its first line",
       "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nline 1\r\nline 2",
       "f", "a.txt", "-", "line 1\r\nline 2"},
      // Positional reading took the extra header as the empty line, and the content began with
      // CR LF.
      {"an extra header is passed over",
       "Content-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nDATA",
       "f", "a.bin", "application/octet-stream", "DATA"},
      // Positional reading kept the empty line, so the value began with CR LF.
      {"a field with its own Content-Type",
       "Content-Disposition: form-data; name=\"t\"\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "\r\nvalue",
       "t", "-", "text/plain; charset=utf-8", "value"},
      // Positional reading found no name or file name and filed a field under "".
      {"headers in another order",
       "Content-Type: image/png\r\nContent-Disposition: form-data; name=\"p\"; filename=\"x.png\""
       "\r\n\r\n\x89PNG",
       "p", "x.png", "image/png", "\x89PNG"},
      // Positional reading cut the name at "; " and lost the rest.
      {"a quoted value with a semicolon",
       "Content-Disposition: form-data; name=\"f\"; filename=\"a; b.txt\"\r\n\r\nx", "f",
       "a; b.txt", "-", "x"},
      {"an escaped quote does not end the value",
       "Content-Disposition: form-data; name=\"f\"; filename=\"say \\\"hi; "
       "there\\\".txt\"\r\n\r\nx",
       "f", "say \\\"hi; there\\\".txt", "-", "x"},
      // Positional reading recognised only "; " and exact lower-case names.
      {"parameter names in other case, no space after ;",
       "content-disposition: form-data;NAME=\"n\";FileName=\"f.txt\"\r\n\r\nx", "n", "f.txt", "-",
       "x"},
      {"filename* is passed over",
       "Content-Disposition: form-data; name=\"f\"; filename*=UTF-8''%C3%A9.txt\r\n\r\nx", "f", "-",
       "-", "x"},
      {"a value with = comes through whole",
       "Content-Disposition: form-data; name=\"a=b\"\r\n\r\nx", "a=b", "-", "-", "x"},
      {"unquoted and spaced values", "Content-Disposition: form-data; name= \"x\" \r\n\r\n1", "x",
       "-", "-", "1"},
      {"an unquoted value", "Content-Disposition: form-data; name=abc\r\n\r\n1", "abc", "-", "-",
       "1"},
      // Only spaces were trimmed: the name was lost after a tab, the file became a field, the
      // MIME type kept its tab and the quotes stayed on a value after "=" and a tab.
      {"tabs are whitespace in headers, never in the content",
       "Content-Disposition:\tform-data;\tname=\t\"a\";\tfilename=\"f\"\t\r\n"
       "Content-Type:\ttext/plain\t\r\n\r\n\tx\t",
       "a", "f", "text/plain", "\tx\t"},
      {"no empty line: every line is a header", "Content-Disposition: form-data; name=\"n\"", "n",
       "-", "-", ""},
      {"content with empty lines and a trailing CR LF",
       "Content-Disposition: form-data; name=\"n\"\r\n\r\n\r\na\r\n\r\nb\r\n", "n", "-", "-",
       "\r\na\r\n\r\nb\r\n"},
      {"no headers at all", "\r\nonly content", "-", "-", "-", "only content"},
  };
  for (const RecordCase& c : cases) {
    PartRecord record = Parser::ParseRecord(ByteText(Bytes(c.part)));
    EXPECT_EQ(Value(record.name), c.name) << c.what;
    EXPECT_EQ(Value(record.filename), c.filename) << c.what;
    EXPECT_EQ(Value(record.mimetype), c.mimetype) << c.what;
    // The content stays in the stream that read the part, positioned at its start.
    EXPECT_EQ(Narrow(record.content->Read()), c.content) << c.what;
  }
}

TEST(PartRecord, BadHeadersFailWith1040) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"two name items", "Content-Disposition: form-data; name=\"a\"; name=\"b\"\r\n\r\nx"},
      {"two filename items",
       "Content-Disposition: form-data; filename=\"a\"; FILENAME=\"b\"\r\n\r\nx"},
      {"a header line without a colon",
       "Content-Disposition: form-data; name=\"a\"\r\nnot a header\r\n\r\nx"},
  };
  for (const auto& [what, part] : cases) {
    try {
      Parser::ParseRecord(ByteText(Bytes(part)));
      ADD_FAILURE() << what << ": no failure";
    } catch (const Failure& f) {
      // 1030 and 1050 never leave ParseRecord: its own report is that of 1040.
      EXPECT_EQ(f.number(), kReportBase - 1040) << what;
      EXPECT_EQ(f.description(), u"Internal error #1040") << what;
    }
  }
}

TEST(PartRecord, DebugSourceNamesTheHeaderSteps) {
  Globals::SetDebugMode(1);
  try {
    Parser::ParseRecord(
        ByteText(Bytes("Content-Disposition: form-data; name=\"a\"; name=\"b\"\r\n\r\nx")));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(
        f.source(),
        u"Corvane@Parser::AddNameValuePair()@Parser::ParseParameters()@Parser::ParseRecord()");
  }
  Globals::SetDebugMode(0);
}

// A narrow part's Content-Disposition line in the form browsers send is read at once; lines
// near that form must read exactly as the general reading (which 16-bit header text always
// takes) reads them, failures and their reporting steps included.
TEST(PartRecord, TheUsualDispositionLineReadsAsTheGeneralReadingDoes) {
  const std::string usual = "Content-Disposition: form-data; name=\"";
  const std::vector<std::string> blocks = {
      usual + "a\"",
      usual + "a\"; filename=\"b.txt\"",
      usual + "\"",
      usual + "\"; filename=\"\"",
      usual + "a;b=c\"",
      usual + "a\\\"b\"",
      usual + "a\\\\\"",
      usual + "a\\\"",
      usual + "a\\\"; filename=\"b\"",  // the escaped quote keeps the list in the quotes
      usual + "a\"b",
      usual + "a\" ",
      usual + "a\"; filename=\"C:\\dir\\f.txt\"",
      usual + "a\"; filename=\"f\"; size=\"3\"",
      usual + "a\"; filename=\"b\"c",
      usual + "a\"; filename=\"b",
      usual + "a\";filename=\"b\"",
      usual + "a\"  ; filename=\"b\"",
      usual + "a\"; FILENAME=\"b\"",
      usual + "a\rb\"",
      usual + "a\r\nContent-Type: b\"",  // the line ends inside the quotes
      usual + "a",
      usual + "\xe9\xff\"",
      usual + "a\"; name=\"b\"",
      usual + "a\"\r\n" + usual + "b\"",
      usual + "a\"; filename=\"x\"\r\nContent-Disposition: form-data; filename=\"y\"",
      usual + "a\"\r\nContent-Type: text/plain",
      usual + "a\"; filename=\"f\"\r\nContent-Type: text/plain\r\nContent-Type: a/b",
      "Content-Type: text/plain\r\n" + usual + "a\"; filename=\"f\"",
      usual + "a\"\r\nnot a header",
      "content-disposition: form-data; name=\"a\"",
      "Content-Disposition: form-data;name=\"a\"",
      "Content-Disposition:  form-data; name=\"a\"",
      "Content-Disposition: form-data; name=a",
  };
  // What a reading gives: the three items, or the failure and where it was reported.
  auto outcome = [](ByteText part) {
    try {
      PartRecord r = Parser::ParseRecord(std::move(part));
      return Value(r.name) + "|" + Value(r.filename) + "|" + Value(r.mimetype);
    } catch (const Failure& f) {
      return "failure " + std::to_string(f.number()) + " " + Narrow(f.source()) + " " +
             Narrow(f.description());
    }
  };
  Globals::SetDebugMode(1);
  for (const std::string& block : blocks) {
    const std::string part = block + "\r\n\r\nx";
    const std::string narrow = outcome(ByteText(Bytes(part)));
    const std::string wide = outcome(ByteText(Bytes(part) + u"\u0100"));  // 16-bit storage
    EXPECT_EQ(narrow, wide) << block;
  }
  Globals::SetDebugMode(0);
  // The usual lines themselves.
  EXPECT_EQ(outcome(ByteText(Bytes(usual + "a b\"; filename=\"c;d\"\r\n\r\n"))), "a b|c;d|-");
  EXPECT_EQ(outcome(ByteText(Bytes(usual + "\"\r\n\r\n"))), "|-|-");
}

TEST(PartRecord, UnquoteRemovesOneQuoteAtEachEndOnly) {
  EXPECT_EQ(Unquote(u"  \"abc\"  "), u"abc");
  EXPECT_EQ(Unquote(u"\"\"abc\"\""), u"\"abc\"");
  EXPECT_EQ(Unquote(u"\""), u"");
  EXPECT_EQ(Unquote(u"a\"b"), u"a\"b");
  EXPECT_EQ(Unquote(u"\t\"x\" \t"), u"x");   // SP and HTAB alike
  EXPECT_EQ(Unquote(u"\"\tx \""), u"\tx ");  // inside the quotes nothing is trimmed
  EXPECT_EQ(Unquote(u"\vx\r"), u"\vx\r");    // and nothing else is whitespace
}

TEST(Dispatch, FilesAFileByFileNameAloneAndAFieldOtherwise) {
  std::string body = Multipart(
      "q", {{"Content-Disposition: form-data; name=\"a\"; filename=\"\"\r\n", ""},
            {"Content-Disposition: form-data; name=\"b\"\r\nContent-Type: image/png\r\n", "v"},
            {"Content-Disposition: form-data\r\n", "no name"}});
  RunResult r = RunBody(body);
  ASSERT_FALSE(r.failure);
  Filed expected;
  expected.files = {{"a", "", "", ""}};
  expected.fields = {{"b", "v"}, {"", "no name"}};
  EXPECT_EQ(r.filed, expected);
}

// Files, their contents and their streams share their room with the rest of the run: what a
// script still holds keeps its data and attributes, and takes new content as any file does,
// after the Form, the Files, the Tamrel and every other file are gone.
TEST(Dispatch, HeldFilesContentsAndStreamsOutliveTheRunThatMadeThem) {
  auto data = [](int i) {
    return std::string(i % 500, static_cast<char>('a' + i % 26)) + "\r\nend";
  };
  std::vector<Part> parts;
  for (int i = 0; i < 2000; ++i)
    parts.push_back(FilePart("f" + std::to_string(i), std::to_string(i) + ".bin", "x/y", data(i)));
  const std::string body = Multipart("q", parts);
  const std::int64_t objects = Object::LiveObjects();
  const std::int64_t blocks = Arena::LiveBlocks();
  Ref<File> file;
  Ref<Content> content;
  Ref<Stream> stream;
  {
    auto request = MemoryRequest::FromText(body);
    ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
    auto upload = MakeRef<Tamrel>();
    Ref<Files> files = upload->Form()->Files();
    ASSERT_EQ(files->Count(), 2000);
    file = files->Item(Variant(u"F7"));
    content = files->Item(Variant(std::int32_t{1000}))->GetContent();
    stream = files->Item(Variant(std::int32_t{2000}))->GetContent()->TextStream();
  }
  // The file with its content and stream, the other content with its stream and the file it is
  // part of, and the stream.
  EXPECT_EQ(Object::LiveObjects(), objects + 7);
  EXPECT_EQ(file->Name(), u"f7");
  EXPECT_EQ(file->FileName(), u"7.bin");
  EXPECT_EQ(file->MimeType(), u"x/y");
  EXPECT_EQ(file->GetContent()->Text(), Bytes(data(7)));
  const std::string other = data(999);
  EXPECT_EQ(content->Binary().bytes(), std::vector<std::uint8_t>(other.begin(), other.end()));
  EXPECT_EQ(stream->ReadLine(), Bytes(data(1999).substr(0, 499)));
  EXPECT_EQ(stream->ReadLine(), u"end");
  EXPECT_TRUE(stream->AtEnd());

  Ref<Stream> old = file->GetContent()->TextStream();
  file->SetContent(Variant(u"new"));
  EXPECT_NE(file->GetContent()->TextStream(), old);
  EXPECT_EQ(file->Size(), 3);
  EXPECT_EQ(old->Contents(), Bytes(data(7)));
  file->SetAttributes(Variant(u"mimetype"), Variant(u"text/plain"));
  file->SetAttributes(Variant(u"note"), Variant(std::int32_t{5}));
  EXPECT_EQ(file->MimeType(), u"text/plain");
  EXPECT_EQ(file->Name(), u"f7");

  old.reset();
  file.reset();
  content.reset();
  EXPECT_GT(Arena::LiveBlocks(), blocks);  // what they hold keeps their room
  stream.reset();
  EXPECT_EQ(Object::LiveObjects(), objects);
  EXPECT_EQ(Arena::LiveBlocks(), blocks);  // and it goes with the last of them
}

// A file's attributes are read from its header items wherever they were found: in the working
// buffer one byte per character (kept apart before the content is split off), in a part that
// moved to its spool file while it was gathered, and in a buffer of 16-bit characters (a
// double-byte code page).
TEST(Dispatch, FileAttributesComeThroughWhereverTheHeadersWereRead) {
  enum class Where { kBuffer, kSpooled, kWide };
  for (Where where : {Where::kBuffer, Where::kSpooled, Where::kWide}) {
    SCOPED_TRACE(static_cast<int>(where));
    std::optional<CodePageScope> page;
    if (where == Where::kWide) page.emplace(TestDoubleByteCodePage());
    SetThreadSpoolSettings(SpoolSettings{where == Where::kSpooled ? 100u : 0u, ""});
    const std::string content(300, 'c');
    const std::string body =
        Multipart("q", {FilePart("first", "a\x81\x42.txt", "text/plain", content),
                        {"Content-Disposition: form-data; filename=\"b.bin\"\r\n", content},
                        FilePart("third", "", "image/png", content)});
    auto request = MemoryRequest::FromText(body);
    ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
    auto upload = MakeRef<Tamrel>();
    // Small blocks: a part is gathered over several, and moves to its file as it grows.
    if (where == Where::kSpooled) upload->SetReadBlockSize(64);
    Ref<Files> files = upload->Form()->Files();
    SetThreadSpoolSettings(std::nullopt);
    ASSERT_EQ(files->Count(), 3);
    const Ref<File> first = files->Item(Variant(u"first"));
    EXPECT_EQ(first->Name(), u"first");
    EXPECT_EQ(first->FileName(),
              where == Where::kWide ? Text(u"a\u8142.txt") : Bytes("a\x81\x42.txt"));
    EXPECT_EQ(first->MimeType(), u"text/plain");
    EXPECT_EQ(first->GetContent()->Text(), Bytes(content));
    const Ref<File> second = files->Item(Variant(u""));  // no name: filed under the empty key
    EXPECT_EQ(second->Name(), u"");
    EXPECT_EQ(second->FileName(), u"b.bin");
    EXPECT_EQ(second->MimeType(), u"");
    const Ref<File> third = files->Item(Variant(std::int32_t{3}));
    EXPECT_EQ(third->Name(), u"third");
    EXPECT_EQ(third->FileName(), u"");
    EXPECT_EQ(third->MimeType(), u"image/png");
    EXPECT_EQ(third->Size(), 300);
  }
}

TEST(Dispatch, RepeatedNamesAreAllFiledAndTheFirstHoldsTheKey) {
  std::string body = Multipart("q", {FieldPart("a", "1"), FieldPart("b", "2"), FieldPart("A", "3"),
                                     FilePart("f", "1.txt", "text/plain", "one"),
                                     FilePart("f", "2.txt", "text/plain", "two")});
  auto request = MemoryRequest::FromText(body);
  ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
  auto upload = MakeRef<Tamrel>();
  Ref<Form> form = upload->Form();
  EXPECT_EQ(form->Fields()->Count(), 3);
  EXPECT_EQ(form->Fields()->Item(Variant(Text(u"A")))->Value(), u"1");
  EXPECT_EQ(form->Fields()->Item(Variant(std::int32_t{3}))->Name(), u"A");
  EXPECT_EQ(form->Files()->Count(), 2);
  EXPECT_EQ(form->Files()->Item(Variant(Text(u"f")))->FileName(), u"1.txt");
  EXPECT_EQ(form->Files()->Item(Variant(std::int32_t{2}))->FileName(), u"2.txt");
}

// Fields share their room with the rest of the run's fields: one a script still holds must keep
// its texts after the Form, the Fields, the Tamrel and every other field are gone.
TEST(Dispatch, HeldFieldsOutliveTheRunThatMadeThem) {
  std::vector<Part> parts;
  for (int i = 0; i < 3000; ++i)
    parts.push_back(FieldPart("n" + std::to_string(i), std::string(i % 300, 'v')));
  const std::string body = Multipart("q", parts);
  const std::int64_t objects = Object::LiveObjects();
  Ref<Field> first, middle;
  {
    auto request = MemoryRequest::FromText(body);
    ContextScope scope(MakeRef<SimpleObjectContext>(request, nullptr));
    auto upload = MakeRef<Tamrel>();
    Ref<Fields> fields = upload->Form()->Fields();
    ASSERT_EQ(fields->Count(), 3000);
    first = fields->Item(Variant(u"N0"));
    middle = fields->Item(Variant(std::int32_t{1500}));
  }
  EXPECT_EQ(Object::LiveObjects(), objects + 2);
  EXPECT_EQ(first->Name(), u"n0");
  EXPECT_EQ(first->Value(), u"");
  EXPECT_EQ(middle->Name(), u"n1499");
  EXPECT_EQ(middle->Value(), Text(1499 % 300, u'v'));
  middle->SetValue(u"changed");  // a placed field can still be given texts of its own
  EXPECT_EQ(middle->Name(), u"n1499");
  EXPECT_EQ(middle->Value(), u"changed");
}

}  // namespace
}  // namespace corvane::test
