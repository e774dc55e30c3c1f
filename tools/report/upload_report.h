// The JSON result of one upload, shared by the tools and the hosts that show what a run filed:
// status, form size, fields, files (with a SHA-256 of each file's bytes) and the failure, if any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "charset.h"
#include "corvane/corvane.hpp"
#include "digest.h"
#include "safe_name.h"

namespace corvane::report {

struct Options {
  bool include_content = false;      // add each file's bytes as base64 under "content"
  std::string save_dir;              // save each file here and add "saved_as"; empty: don't save
  Charset charset = Charset::kUtf8;  // how names, values, file names and types are decoded
};

// Reads `upload` after its Form was read (or failed with `failure`), saves files if asked and
// returns the JSON text. After a failure the parts filed before it are listed, or none when the
// run never got past its start. A file input left empty ("empty": true) is never saved; a file
// that cannot be saved gets "save_error" and counts in `unsaved`, the others are saved still.
std::string UploadJson(const Upload& upload, const Failure* failure, const Options& options,
                       std::size_t* unsaved = nullptr);

// A file input with no file chosen: browsers send it with an empty file name and no bytes.
bool IsEmptyFileInput(const UploadFile& file);

// A file's bytes read piece by piece (never its whole Bytes()): their SHA-256 as hex, their
// base64, and at most the first n of them.
std::string FileSha256(const UploadFile& file);
std::string FileBase64(const UploadFile& file);
std::vector<std::uint8_t> FileHead(const UploadFile& file, std::size_t n);

// The text quoted for JSON: each 16-bit character as its code point, printable ASCII as itself,
// '"', '\' and control characters escaped, everything above 0x7E as \uXXXX.
std::string JsonString(TextView text);

// `"key": text` for a text of the form, decoded with the charset. In UTF-8, text that is not
// valid UTF-8 comes with U+FFFD in place of each bad byte and its exact bytes in base64 under
// "key_bytes".
std::string JsonMember(std::string_view key, TextView byte_text, Charset charset);

}  // namespace corvane::report
