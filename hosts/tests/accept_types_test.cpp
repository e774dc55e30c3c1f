// --accept-types: how a list is read, and the corners of the rule the e2e table leaves out
// (patterns, case, parameters, generic types, names with folders, the empty list).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accept_types.h"
#include "corvane/corvane.hpp"

namespace corvane::host {
namespace {

// The length is given because the bytes hold NULs: built from the pointer alone, the string would
// end after the 8 bytes of the signature and lose the header chunk.
const std::string kPng =
    std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);

// One file part in a form, run through Upload.
Upload RunFile(const std::string& name, const std::string& type, const std::string& content) {
  // The name goes between the quotes as it is, so a case's name must hold no quote or line break.
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
                     "\"\r\n";
  // An empty type leaves the header out, which is how a case stands for a client that declared
  // nothing.
  if (!type.empty()) body += "Content-Type: " + type + "\r\n";
  body += "\r\n" + content + "\r\n--b--\r\n";
  BufferRequest request(std::vector<std::uint8_t>(body.begin(), body.end()));
  Upload upload;
  upload.Read(request);
  return upload;
}

TEST(AcceptTypes, ReadsTypesPatternsAndExtensionsAndRefusesTheRest) {
  std::string error;
  const auto list = AcceptTypes::Parse(" Image/* , .PDF,application/zip,,", error);
  ASSERT_TRUE(list) << error;
  // Describe shows the list as it was understood: blanks and empty items gone, lower case, and
  // types ahead of extensions although .PDF came second.
  EXPECT_EQ(list->Describe(), "image/*, application/zip, .pdf");
  EXPECT_FALSE(list->takes_all());
  ASSERT_TRUE(AcceptTypes::Parse("", error));
  EXPECT_TRUE(AcceptTypes::Parse("", error)->takes_all());
  for (const char* bad : {"pdf", "image/", "/png", ".", "image/p ng", "*/png", "a/b/c"}) {
    SCOPED_TRACE(bad);
    // Emptied so that the words found below come from this item and not from the one before.
    error.clear();
    EXPECT_FALSE(AcceptTypes::Parse(bad, error));
    EXPECT_NE(error.find("neither a MIME type"), std::string::npos) << error;
  }
}

TEST(AcceptTypes, JudgesWhatAFileClaimsAndWhatItIs) {
  std::string error;
  // The cases below judge content, so a libmagic that cannot work ends the test here with its own
  // error instead of failing case by case.
  ASSERT_TRUE(AcceptTypes::MagicWorks(error)) << error;
  const struct {
    const char* what;
    const char* list;
    std::string name, type, content;
    bool taken;
  } cases[] = {
      {"a pattern, upper case in the list and the type", "IMAGE/*", "a.png", "Image/PNG", kPng,
       true},
      {"parameters of the declared type", "image/png", "a.png", "image/png; x=y", kPng, true},
      {"any type", "*/*", "a.bin", "application/x-anything", kPng, true},
      {"a generic type: the name's extension agrees with the content", "image/*", "dir/a.PNG",
       "application/octet-stream", kPng, true},
      {"no type and no extension: the content decides", "image/*", "photo", "", kPng, true},
      {"a generic type: the name's extension says something else", "image/*", "a.exe",
       "application/octet-stream", kPng, false},
      {"a type outside the list", "image/png", "a.gif", "image/gif", kPng, false},
      {"an extension alone takes what libmagic knows by it", ".png", "a.png", "image/png", kPng,
       true},
      {"text has no signature: an extension alone does not take it", ".csv", "a.csv", "text/csv",
       "a,b\n1,2\n", false},
      {"text/plain beside it does", ".csv,text/plain", "a.csv", "text/csv", "a,b\n1,2\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto list = AcceptTypes::Parse(c.list, error);
    ASSERT_TRUE(list) << error;
    const Upload upload = RunFile(c.name, c.type, c.content);
    const std::optional<TypeRefusal> refusal = list->Check(upload);
    // No refusal means the file is taken; on a mismatch the refusal's message is printed, to show
    // which rule spoke.
    EXPECT_EQ(!refusal, c.taken) << (refusal ? refusal->message : "");
    if (refusal) {
      // A refusal must carry the file name and form field of the part, and quote the list in the
      // form Describe gives it.
      EXPECT_EQ(ToUtf8(refusal->filename), c.name);
      EXPECT_EQ(ToUtf8(refusal->field), "f");
      EXPECT_NE(refusal->message.find("this server takes " + list->Describe() + "."),
                std::string::npos)
          << refusal->message;
    }
  }
}

}  // namespace
}  // namespace corvane::host
