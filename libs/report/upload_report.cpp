/*
 * Writes an upload's outcome as one JSON object, piece by piece into a SinkWriter, so file
 * contents are not gathered in memory on the way. WriteUploadJson drives the order: status, size,
 * fields, files, then the error. Texts from the body go through WriteJsonMember, which picks their
 * encoding by charset and validity, while the program's own messages go through WriteJsonString.
 * The functions that return a string run the same writers over a StringSink, and must flush the
 * writer before they take the sink's text.
 */
#include "upload_report.h"

#include <array>
#include <system_error>

namespace corvane::report {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AddEscape(SinkWriter& out, char16_t c) {
  char escape[6] = {'\\', 'u'};
  for (int i = 0, shift = 12; shift >= 0; ++i, shift -= 4) escape[2 + i] = kHex[(c >> shift) & 0xF];
  out.Add(std::string_view(escape, sizeof escape));
}

// One character quoted for JSON as JsonString does it.
void AddJsonChar(SinkWriter& out, char16_t c) {
  switch (c) {
    case u'"':
      return out.Add("\\\"");
    case u'\\':
      return out.Add("\\\\");
    case u'\b':
      return out.Add("\\b");
    case u'\f':
      return out.Add("\\f");
    case u'\n':
      return out.Add("\\n");
    case u'\r':
      return out.Add("\\r");
    case u'\t':
      return out.Add("\\t");
    default:
      if (c < 0x20 || c > 0x7E) return AddEscape(out, c);
      out.Add(static_cast<char>(c));
  }
}

// Byte text that is valid UTF-8, quoted for JSON: '"', '\', control characters and DEL
// escaped, the rest as its bytes.
void AddJsonUtf8(SinkWriter& out, TextView byte_text) {
  out.Add('"');
  for (char16_t c : byte_text) {
    // Bytes of a multi-byte sequence are all 0x80 or above, so none of them can match this test
    // and be split by an escape. The cast below loses nothing, because valid UTF-8 byte text has
    // no character above 0xFF.
    if (c < 0x20 || c == 0x7F || c == u'"' || c == u'\\')
      AddJsonChar(out, c);
    else
      out.Add(static_cast<char>(c));
  }
  out.Add('"');
}

// Byte text that is not valid UTF-8: its valid sequences as they are, each other byte as
// U+FFFD, quoted for JSON.
void AddJsonUtf8Lossy(SinkWriter& out, TextView byte_text) {
  out.Add('"');
  for (std::size_t i = 0; i < byte_text.size();) {
    const char16_t c = byte_text[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || c == u'"' || c == u'\\')
        AddJsonChar(out, c);
      else
        out.Add(static_cast<char>(c));
      ++i;
      continue;
    }
    // A broken sequence is given up one byte at a time: for E2 82 41, E2 and then 82 each become
    // U+FFFD, and the 41 is still read as A.
    const std::size_t len = Utf8SequenceAt(byte_text, i);
    if (len == 0) {
      out.Add("\xEF\xBF\xBD");  // U+FFFD
      ++i;
      continue;
    }
    for (std::size_t k = 0; k < len; ++k) out.Add(static_cast<char>(byte_text[i + k]));
    i += len;
  }
  out.Add('"');
}

// Base64 of bytes that come in pieces: whole 3-byte groups are encoded as they fill.
class Base64Writer {
 public:
  explicit Base64Writer(SinkWriter& out) : out_(out) {}
  void Add(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      // Pieces may end anywhere; what does not fill the buffer waits in group_ for the next call.
      const std::size_t take = std::min(n, group_.size() - filled_);
      std::copy_n(data, take, group_.data() + filled_);
      filled_ += take, data += take, n -= take;
      if (filled_ == group_.size()) Encode(filled_);
    }
  }
  void Add(std::uint8_t byte) { Add(&byte, 1); }
  // Must be called once after the last byte, or the bytes still waiting are lost. Only this call
  // may produce padding.
  void Finish() { Encode(filled_); }

 private:
  void Encode(std::size_t n) {
    if (n > 0) out_.Add(Base64(group_.data(), n));
    filled_ = 0;
  }
  SinkWriter& out_;
  // A multiple of three, so a full buffer encodes to 16384 characters with no '=' in the middle of
  // the output.
  std::array<std::uint8_t, 3 * 4096> group_;
  std::size_t filled_ = 0;
};

void AddFile(SinkWriter& out, const UploadFile& file, const std::string& stored,
             const Options& options, bool save, std::size_t* unsaved) {
  // An input left empty is still listed and marked, but not saved.
  const bool empty = IsEmptyFileInput(file);
  out.Add("{");
  WriteJsonMember(out, "name", file.Name(), options.charset);
  out.Add(", ");
  WriteJsonMember(out, "filename", file.FileName(), options.charset);
  out.Add(", ");
  WriteJsonMember(out, "mimetype", file.MimeType(), options.charset);
  out.Add(", \"size\": ");
  out.Add(std::to_string(file.Size()));
  out.Add(", \"sha256\": \"");
  out.Add(FileSha256(file));
  out.Add("\"");
  if (options.include_content) {
    out.Add(", \"content\": \"");
    WriteFileBase64(out, file);
    out.Add("\"");
  }
  if (empty) out.Add(", \"empty\": true");
  // The stored text goes out unquoted and unescaped, so it must already be a JSON value.
  if (!stored.empty()) {
    out.Add(", \"stored\": ");
    out.Add(stored);
  }
  if (save && !empty) {
    // SaveFile finishes before anything of saved_as is written, so when it fails the catch can
    // start its own member and the object stays well formed.
    try {
      // The name within the save directory only: the server's paths are its own business.
      const std::string name = SavedName(SaveFile(options.save_dir, file.FileName(), file));
      // The name is bytes (the client's name kept as its bytes), shown like the body's texts.
      out.Add(", ");
      WriteJsonMember(out, "saved_as", ByteText(name), options.charset);
    } catch (const std::system_error& e) {
      // This file alone is not saved; the reason, without the server's paths.
      out.Add(", \"save_error\": ");
      WriteJsonString(out, FromUtf8(e.code().message()));
      // Only added to, never reset: the caller sets the starting count, or passes null when it
      // does not need one.
      if (unsaved) ++*unsaved;
    }
  }
  out.Add("}");
}

}  // namespace

// The step through unsigned char prevents sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
Text ByteText(std::string_view bytes) {
  Text text(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  return text;
}

// The key is written without escaping, so it must need none. Under UTF-8, invalid byte text yields
// two members: for key "name" and bytes 61 FF, "name" holds a and U+FFFD, and "name_bytes" holds
// "Yf8=", from which the exact bytes can be recovered.
void WriteJsonMember(SinkWriter& out, std::string_view key, TextView byte_text, Charset charset) {
  out.Add('"');
  out.Add(key);
  out.Add("\": ");
  // A character wider than a byte did not come from a body: as code points.
  if (charset == Charset::kLatin1 || !IsValidUtf8(byte_text)) {
    bool bytes = true;
    for (char16_t c : byte_text) bytes = bytes && c <= 0xFF;
    if (charset == Charset::kLatin1 || !bytes) return WriteJsonString(out, byte_text);
    AddJsonUtf8Lossy(out, byte_text);
    out.Add(", \"");
    out.Add(key);
    out.Add("_bytes\": \"");
    Base64Writer base64(out);
    for (char16_t c : byte_text) base64.Add(static_cast<std::uint8_t>(c));
    base64.Finish();
    return out.Add('"');
  }
  AddJsonUtf8(out, byte_text);
}

std::string JsonMember(std::string_view key, TextView byte_text, Charset charset) {
  StringSink sink;
  SinkWriter out(sink);
  WriteJsonMember(out, key, byte_text, charset);
  out.Flush();
  return std::move(sink.text());
}

// Reads the file in chunks, so memory use stays the same for any size. Hashing, embedding and
// saving each read the content separately.
std::string FileSha256(const UploadFile& file) {
  Sha256 hash;
  file.ForEachChunk([&](const std::uint8_t* data, std::size_t n) { hash.Update(data, n); });
  return hash.FinishHex();
}

void WriteFileBase64(SinkWriter& out, const UploadFile& file) {
  Base64Writer base64(out);
  file.ForEachChunk([&](const std::uint8_t* data, std::size_t n) { base64.Add(data, n); });
  base64.Finish();
}

std::string FileBase64(const UploadFile& file) {
  StringSink sink;
  SinkWriter out(sink);
  WriteFileBase64(out, file);
  out.Flush();
  return std::move(sink.text());
}

std::vector<std::uint8_t> FileHead(const UploadFile& file, std::size_t n) {
  // Bounded by the file's size, so a large n does not allocate more than the file can fill: n =
  // 512 on a 10-byte file makes a 10-byte buffer. The resize then keeps only what Read delivered.
  std::vector<std::uint8_t> head(std::min(n, static_cast<std::size_t>(file.Size())));
  head.resize(file.Read(0, head.data(), head.size()));
  return head;
}

void WriteJsonString(SinkWriter& out, TextView text) {
  out.Add('"');
  for (char16_t c : text) AddJsonChar(out, c);
  out.Add('"');
}

std::string JsonString(TextView text) {
  StringSink sink;
  SinkWriter out(sink);
  WriteJsonString(out, text);
  out.Flush();
  return std::move(sink.text());
}

// Browsers send a file input with nothing chosen as a part with an empty file name and no content.
// Both conditions are needed: a named file of zero bytes is a real upload and is still saved.
bool IsEmptyFileInput(const UploadFile& file) {
  return file.FileName().empty() && file.Size() == 0;
}

void WriteUploadJson(SinkWriter& out, const Upload& upload, const Failure* failure,
                     const Options& options, std::size_t* unsaved) {
  out.Add("{\"status\": ");
  out.Add(std::to_string(upload.Status()));
  out.Add(", \"size\": ");
  out.Add(std::to_string(upload.Size()));
  out.Add(", \"fields\": [");
  bool first = true;
  // The views last only for the call, so each field is written out at once and nothing is kept.
  upload.ForEachField([&](TextView name, TextView value) {
    if (!first) out.Add(", ");
    first = false;
    out.Add("{");
    WriteJsonMember(out, "name", name, options.charset);
    out.Add(", ");
    WriteJsonMember(out, "value", value, options.charset);
    out.Add("}");
  });
  out.Add("], \"files\": [");
  first = true;
  // After a failure the files filed so far are still reported, but none is written to the save
  // directory.
  const bool save = !options.save_dir.empty() && !failure;
  std::size_t index = 0;
  for (const UploadFile& file : upload.Files()) {
    if (!first) out.Add(", ");
    first = false;
    static const std::string kNone;
    // The stored list is matched to the files by position and may be shorter; files past its end
    // get the empty string, which AddFile leaves out.
    AddFile(out, file, index < options.stored.size() ? options.stored[index] : kNone, options,
            save, unsaved);
    ++index;
  }
  // This key is present on success too, as null, so a reader can test its value alone.
  out.Add("], \"error\": ");
  if (failure) {
    out.Add("{");
    if (!options.error_kind.empty()) {
      out.Add("\"kind\": ");
      WriteJsonString(out, FromUtf8(options.error_kind));
      out.Add(", ");
    }
    if (!options.error_message.empty()) {
      out.Add("\"message\": ");
      WriteJsonString(out, FromUtf8(options.error_message));
      out.Add(", ");
    }
    out.Add("\"number\": ");
    out.Add(std::to_string(failure->number()));
    out.Add(", \"source\": ");
    WriteJsonString(out, failure->source());
    out.Add(", \"description\": ");
    WriteJsonString(out, failure->description());
    // The part's field name and file name come from the form, so they take the charset path,
    // unlike the failure's own texts above.
    if (options.limit_part) {
      out.Add(", ");
      WriteJsonMember(out, "field", options.limit_part->field, options.charset);
      if (options.limit_part->file) {
        out.Add(", ");
        WriteJsonMember(out, "filename", *options.limit_part->file, options.charset);
      }
    }
    out.Add("}");
  } else {
    out.Add("null");
  }
  // Independent of the error: it is written after success and failure alike.
  if (!options.message.empty()) {
    out.Add(", \"message\": ");
    WriteJsonString(out, FromUtf8(options.message));
  }
  out.Add("}");
}

std::string UploadJson(const Upload& upload, const Failure* failure, const Options& options,
                       std::size_t* unsaved) {
  StringSink sink;
  SinkWriter out(sink);
  WriteUploadJson(out, upload, failure, options, unsaved);
  out.Flush();
  return std::move(sink.text());
}

}  // namespace corvane::report
