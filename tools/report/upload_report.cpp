/*
 * Builds the JSON text of an upload by appending to one string from start to end. UploadJson
 * writes the frame and the fields, and calls AppendFile for each file, which hashes the contents
 * and, when the options ask, encodes and saves them. Form texts pass through JsonMember, which
 * picks JsonString for 16-bit characters or JsonUtf8 for bytes already known to be valid UTF-8.
 * Hashing, encoding and saving each read the file separately, in pieces.
 */
#include "upload_report.h"

#include <system_error>

namespace corvane::report {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, char16_t c) {
  out += "\\u";
  // Four hex digits, highest first: 0x1F gives 001f. A surrogate pair comes out as two escapes,
  // which is how JSON spells such a character.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

void AppendFile(std::string& out, const UploadFile& file, const Options& options,
                std::size_t* unsaved) {
  const bool empty = IsEmptyFileInput(file);
  // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on "literal" + a temporary.
  out += "{";
  out += JsonMember("name", file.Name(), options.charset);
  out += ", ";
  out += JsonMember("filename", file.FileName(), options.charset);
  out += ", ";
  out += JsonMember("mimetype", file.MimeType(), options.charset);
  out += ", \"size\": " + std::to_string(file.Size());
  out += ", \"sha256\": \"" + FileSha256(file) + "\"";
  if (options.include_content) out += ", \"content\": \"" + FileBase64(file) + "\"";
  if (empty) out += ", \"empty\": true";
  if (!options.save_dir.empty() && !empty) {
    // The member is appended only after SaveFile returns, so a failed save leaves no part of
    // "saved_as" before "save_error". Only std::system_error is handled here; other exceptions end
    // the whole report.
    try {
      // The name within the save directory only: the server's paths are its own business.
      const std::string name = SavedName(SaveFile(options.save_dir, file.FileName(), file));
      // The name is bytes (the client's name kept as its bytes), shown like the body's texts.
      out += ", " + JsonMember("saved_as", Text(name.begin(), name.end()), options.charset);
    } catch (const std::system_error& e) {
      // This file alone is not saved; the reason, without the server's paths.
      out += ", \"save_error\": " + JsonString(FromUtf8(e.code().message()));
      // With a null `unsaved` the failure shows only in the JSON.
      if (unsaved) ++*unsaved;
    }
  }
  out += "}";
}

}  // namespace

namespace {

// UTF-8 quoted for JSON: '"', '\', control characters and DEL escaped, the rest as it is.
std::string JsonUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      const std::string escaped = JsonString(Text(1, static_cast<char16_t>(c)));
      // JsonString returns the escape inside quotes, so the first and last characters are dropped:
      // for a newline, four characters become the two of the escape.
      out.append(escaped, 1, escaped.size() - 2);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string JsonMember(std::string_view key, TextView byte_text, Charset charset) {
  std::string out = "\"";
  // The key is written without escaping, so it must hold nothing that JSON would need escaped.
  out.append(key).append("\": ");
  const std::optional<std::string> bytes = AsBytes(byte_text);
  // Text with a character wider than a byte has no bytes to decode, so it is written as its
  // characters under either charset. This test must stay ahead of the uses of *bytes below.
  if (charset == Charset::kLatin1 || !bytes) return out.append(JsonString(byte_text));
  if (IsValidUtf8(*bytes)) return out.append(JsonUtf8(*bytes));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // This can add a second member, so the result belongs directly inside an object. For key "name"
  // and bytes 61 FF, "name" holds "a" and U+FFFD, and "name_bytes" holds "Yf8=".
  out.append(JsonUtf8(DecodeUtf8Lossy(*bytes))).append(", \"").append(key).append("_bytes\": \"");
  return out.append(Base64(data, bytes->size())).append("\"");
}

std::string FileSha256(const UploadFile& file) {
  Sha256 hash;
  // The digest depends on byte order, so this relies on the chunks arriving in file order.
  file.ForEachChunk([&](const std::uint8_t* data, std::size_t n) { hash.Update(data, n); });
  return hash.FinishHex();
}

std::string FileBase64(const UploadFile& file) {
  std::string out;
  out.reserve((static_cast<std::size_t>(file.Size()) + 2) / 3 * 4);
  // Pieces of whole 3-byte groups encode on their own; only the last piece may be shorter.
  std::vector<std::uint8_t> piece(UploadFile::kChunk / 3 * 3);
  // The piece size must not be zero, or no piece would ever count as short and the loop would not
  // end.
  for (std::uint64_t offset = 0;;) {
    std::size_t filled = 0;
    // Read may return less than asked, so it is repeated until the piece is full or nothing more
    // comes. Encoding a partly filled piece in mid-file would put padding inside the output.
    while (filled < piece.size()) {
      const std::size_t n =
          file.Read(offset + filled, piece.data() + filled, piece.size() - filled);
      if (n == 0) break;
      filled += n;
    }
    out += Base64(piece.data(), filled);
    offset += filled;
    // A short piece marks the end. When the size is an exact multiple of the piece, one more round
    // reads nothing, adds an empty string and returns.
    if (filled < piece.size()) return out;
  }
}

std::vector<std::uint8_t> FileHead(const UploadFile& file, std::size_t n) {
  // Bounded by the file's size, so a large `n` doesn't allocate more than the file holds: n = 512
  // on a 20-byte file takes 20.
  std::vector<std::uint8_t> head(std::min(n, static_cast<std::size_t>(file.Size())));
  // Trims the buffer to what Read delivered, so no zero filler passes for content.
  head.resize(file.Read(0, head.data(), head.size()));
  return head;
}

std::string JsonString(TextView text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char16_t c : text) {
    switch (c) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'\b':
        out += "\\b";
        break;
      case u'\f':
        out += "\\f";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\r':
        out += "\\r";
        break;
      case u'\t':
        out += "\\t";
        break;
      default:
        // DEL and everything above it are escaped too, which keeps the output pure ASCII.
        if (c < 0x20 || c > 0x7E) {
          AppendEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

bool IsEmptyFileInput(const UploadFile& file) {
  // Both tests are needed: a chosen file of zero bytes still has a name, and is reported and saved
  // like others.
  return file.FileName().empty() && file.Size() == 0;
}

std::string UploadJson(const Upload& upload, const Failure* failure, const Options& options,
                       std::size_t* unsaved) {
  std::string out = "{\"status\": " + std::to_string(upload.Status());
  out += ", \"size\": " + std::to_string(upload.Size());
  out += ", \"fields\": [";
  bool first = true;
  for (const UploadField& field : upload.Fields()) {
    if (!first) out += ", ";
    first = false;
    out += "{";
    out += JsonMember("name", field.name, options.charset);
    out += ", ";
    out += JsonMember("value", field.value, options.charset);
    out += "}";
  }
  out += "], \"files\": [";
  // The files list starts its own comma count; without this reset it would open with a comma when
  // there are fields.
  first = true;
  for (const UploadFile& file : upload.Files()) {
    if (!first) out += ", ";
    first = false;
    AppendFile(out, file, options, unsaved);
  }
  out += "], \"error\": ";
  // "error" is present either way, as an object or null, so a reader can test its value.
  if (failure) {
    out += "{\"number\": " + std::to_string(failure->number()) +
           ", \"source\": " + JsonString(failure->source()) +
           ", \"description\": " + JsonString(failure->description()) + "}";
  } else {
    out += "null";
  }
  out += "}";
  return out;
}

}  // namespace corvane::report
