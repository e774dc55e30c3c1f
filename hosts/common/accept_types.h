// Which files a host takes, by type (--accept-types, CORVANE_ACCEPT_TYPES): a list of MIME types
// ("application/pdf"), patterns ("image/*") and extensions (".pdf"). Each file of a form is
// judged on what it claims, its declared Content-Type or its file name's extension, and on what
// its content is, as libmagic reads its first bytes: both must agree with the list.
//
//   - The claim: a declared type (other than the generic application/octet-stream) must match
//     a type or pattern of the list, or the file name's extension one of its extensions. With a
//     generic type or none, the file name claims it: an extension must be one of the list's, or
//     one that libmagic gives for the content (a.png holding a PNG), or be absent.
//   - The content: the type libmagic reads must match a type or pattern of the list, or one of
//     the extensions libmagic gives for it must be one of the list's.
//
// Formats without a signature (plain text, CSV) read as text/plain: list text/plain (or text/*)
// beside .csv to take them. An empty file input (no file chosen) is no file and always passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/corvane.hpp"

namespace corvane::host {

// A file the list does not take, and what it was taken for.
struct TypeRefusal {
  std::u16string field;     // the form element's name (byte text)
  std::u16string filename;  // as the client sent it (byte text)
  std::string declared;     // its declared type ("" when none)
  std::string detected;     // the MIME type libmagic read in its content
  std::string description;  // libmagic's words for the content ("PE32 executable ...")
  std::string headline;     // for people: "The file "a.exe" is not of a type this server takes."
  std::string reason;       // "It was sent as image/png and its content is ...; this server
                            // takes image/*, .pdf."
  std::string message;      // both, as one description
};

class AcceptTypes {
 public:
  // The list, entries separated by commas (spaces around them are ignored); nullopt and
  // `error` set for an entry that is neither a MIME type or pattern nor an extension. An empty
  // list takes every file.
  static std::optional<AcceptTypes> Parse(std::string_view list, std::string& error);
  // Whether libmagic and its database can be used here; `error` says why not.
  static bool MagicWorks(std::string& error);

  bool takes_all() const noexcept { return types_.empty() && extensions_.empty(); }
  // The first file of the upload that the list does not take.
  std::optional<TypeRefusal> Check(const Upload& upload) const;
  // The list as people read it: "image/*, .pdf".
  std::string Describe() const;

 private:
  std::vector<std::string> types_;       // "image/png", "image/*"
  std::vector<std::string> extensions_;  // "pdf", without the dot
};

}  // namespace corvane::host
