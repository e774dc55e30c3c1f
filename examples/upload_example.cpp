// Runs one multipart/form-data body through Corvane, as a host does with a request it
// received, and prints what was filed. Without arguments it uploads a small body of its own;
// with a file name it uploads that file.
//
//   upload_example [FILE]
#include <corvane/corvane.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One text field and one file, the way a browser posts them.
std::string Body(const std::string& file_name, const std::string& content) {
  const std::string b = "--example-boundary\r\n";
  return b + "Content-Disposition: form-data; name=\"title\"\r\n\r\nHoliday\r\n" + b +
         "Content-Disposition: form-data; name=\"doc\"; filename=\"" + file_name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
         "\r\n--example-boundary--\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "hello.txt", content = "Hello, Corvane!\n";
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "upload_example: cannot read " << argv[1] << "\n";
      return 2;
    }
    name = argv[1];
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string body = Body(name.substr(name.find_last_of('/') + 1), content);
  corvane::BufferRequest request(std::vector<std::uint8_t>(body.begin(), body.end()));

  corvane::Upload upload;
  try {
    upload.Read(request);
  } catch (const corvane::Failure& f) {
    std::cerr << "upload_example: the upload failed: " << f.what() << "\n";
    return 1;
  }
  std::cout << "Corvane " << corvane::ToUtf8(upload.Version()) << ", status " << upload.Status()
            << ", " << upload.Size() << " bytes\n";
  for (const corvane::UploadField& field : upload.Fields()) {
    std::cout << "field " << corvane::ToUtf8(field.name) << " = " << corvane::ToUtf8(field.value)
              << "\n";
  }
  for (const corvane::UploadFile& file : upload.Files()) {
    std::cout << "file " << corvane::ToUtf8(file.Name()) << ": " << corvane::ToUtf8(file.FileName())
              << ", " << file.Size() << " bytes\n";
  }
  return 0;
}
