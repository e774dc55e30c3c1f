// The JSON result of one upload, shared by the tools and the hosts that show what a run filed:
// status, form size, fields, files (with a SHA-256 of each file's bytes) and the failure, if any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "charset.h"
#include "corvane/corvane.hpp"
#include "digest.h"
#include "safe_name.h"

namespace corvane::report {

struct Options {
  bool include_content = false;      // add each file's bytes as base64 under "content"
  std::string save_dir;              // save each file here and add "saved_as"; empty: don't save
  Charset charset = Charset::kUtf8;  // how names, values, file names and types are decoded
  std::string message = {};          // a host's own words on the outcome, as "message"; empty: none
  // Per file in order, where a host stored it, as a JSON object, added as "stored" ("": none).
  std::vector<std::string> stored = {};
  // A failed run's "error" also carries these: what kind of failure it was ("too_many_files")
  // and the host's words for people ("message"), when given, and the part that crossed a form
  // limit ("field", "filename").
  std::string error_kind = {};
  std::string error_message = {};
  std::optional<FormLimitPart> limit_part = {};
};

// Where a report goes as it is written: pieces of any size, in order. A report is never built
// whole, so that a large one costs a buffer rather than its size; Write may throw to stop it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view text) = 0;
};

// A sink that keeps everything: for small answers and for tests.
class StringSink : public Sink {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  std::string& text() noexcept { return text_; }

 private:
  std::string text_;
};

// Gathers the many small pieces a report is made of into writes of about kPiece bytes.
class SinkWriter {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  explicit SinkWriter(Sink& sink) : sink_(sink) { buffer_.reserve(kPiece + 64); }
  void Add(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kPiece) Flush();
  }
  void Add(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kPiece) Flush();
  }
  // Hands what is gathered to the sink; call once the report is complete.
  void Flush() {
    if (buffer_.empty()) return;
    sink_.Write(buffer_);
    buffer_.clear();
  }

 private:
  Sink& sink_;
  std::string buffer_;
};

// Writes the JSON text of `upload` after its Form was read (or failed with `failure`), saving
// files if asked. After a failure the parts filed before it are listed, or none when the run
// never got past its start, and no file is saved: a form that failed is not taken in part. A
// file input left empty ("empty": true) is never saved; a file that cannot be saved gets
// "save_error" and counts in `unsaved`, the others are saved still.
void WriteUploadJson(SinkWriter& out, const Upload& upload, const Failure* failure,
                     const Options& options, std::size_t* unsaved = nullptr);
// The same as one text.
std::string UploadJson(const Upload& upload, const Failure* failure, const Options& options,
                       std::size_t* unsaved = nullptr);

// A file input with no file chosen: browsers send it with an empty file name and no bytes.
bool IsEmptyFileInput(const UploadFile& file);

// A file's bytes read piece by piece (never its whole Bytes()): their SHA-256 as hex, their
// base64, and at most the first n of them.
std::string FileSha256(const UploadFile& file);
std::string FileBase64(const UploadFile& file);
std::vector<std::uint8_t> FileHead(const UploadFile& file, std::size_t n);

// Writes a file's bytes as base64, read piece by piece.
void WriteFileBase64(SinkWriter& out, const UploadFile& file);

// The text quoted for JSON: each 16-bit character as its code point, printable ASCII as itself,
// '"', '\' and control characters escaped, everything above 0x7E as \uXXXX.
std::string JsonString(TextView text);
void WriteJsonString(SinkWriter& out, TextView text);

// `"key": text` for a text of the form, decoded with the charset. In UTF-8, text that is not
// valid UTF-8 comes with U+FFFD in place of each bad byte and its exact bytes in base64 under
// "key_bytes".
std::string JsonMember(std::string_view key, TextView byte_text, Charset charset);
void WriteJsonMember(SinkWriter& out, std::string_view key, TextView byte_text, Charset charset);

// Byte text made of a byte string: each byte one character (never sign-extended).
Text ByteText(std::string_view bytes);

}  // namespace corvane::report
