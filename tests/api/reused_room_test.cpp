// Room that one upload gives back (the working buffer, the blocks its objects were placed in,
// large buffers kept for the next run) is reused by the next upload on the thread. Whatever the
// next upload's sizes, nothing of the earlier upload's bytes may show through anything a
// caller of the C++ API reads: every field, every file's name, type and bytes (Bytes, Read,
// ForEachChunk, WriteTo). tests/model/reused_room_test.cpp does the same through the published
// objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/corvane.hpp"
#include "support/reused_room.h"

namespace corvane {
namespace {

using testing_support::Body;
using testing_support::ExpectClean;

void ReadEverythingThroughTheApi(const std::string& body, char16_t secret, const std::string& run) {
  BufferRequest request(std::vector<std::uint8_t>(body.begin(), body.end()));
  Upload upload;
  upload.SetReadBlockSize(4096);
  ASSERT_NO_THROW(upload.Read(request)) << run;
  for (const UploadField& field : upload.Fields()) {
    ExpectClean(field.name, secret, run + ": a field's name");
    ExpectClean(field.value, secret, run + ": a field's value");
  }
  for (const UploadFile& file : upload.Files()) {
    ExpectClean(file.Name(), secret, run + ": a file's element name");
    ExpectClean(file.FileName(), secret, run + ": a file name");
    ExpectClean(file.MimeType(), secret, run + ": a MIME type");
    ExpectClean(file.Bytes(), secret, run + ": Bytes()");
    std::vector<std::uint8_t> piece(file.Size() + 64);
    piece.resize(file.Read(0, piece.data(), piece.size()));
    ExpectClean(piece, secret, run + ": Read()");
    EXPECT_EQ(piece.size(), static_cast<std::size_t>(file.Size())) << run;
    file.ForEachChunk([&](const std::uint8_t* data, std::size_t n) {
      ExpectClean(std::vector<std::uint8_t>(data, data + n), secret, run + ": ForEachChunk");
    });
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    file.WriteTo(fileno(out));
    std::vector<std::uint8_t> written(piece.size() + 64);
    std::rewind(out);
    written.resize(std::fread(written.data(), 1, written.size(), out));
    std::fclose(out);
    ExpectClean(written, secret, run + ": WriteTo");
    EXPECT_EQ(written, piece) << run;
  }
}

TEST(ReusedRoom, NeverShowsAnEarlierUploadsBytes) {
  for (const std::uint64_t threshold : {std::uint64_t{0}, SpoolSettings::kDefaultThreshold}) {
    SetThreadSpoolSettings(SpoolSettings{threshold, ""});
    // An upload of secrets of every size first, then uploads smaller, equal and larger, on
    // the same thread, each read whole: its room is the first one's.
    for (const std::size_t scale :
         {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20, std::size_t{5} << 20}) {
      ReadEverythingThroughTheApi(Body('S', 200, 2, std::size_t{2} << 20), u'-', "a secret run");
      const std::string run =
          "threshold " + std::to_string(threshold) + ", scale " + std::to_string(scale);
      ReadEverythingThroughTheApi(Body('p', 150, 2, scale), u'S', run);
    }
    SetThreadSpoolSettings(std::nullopt);
  }
}

}  // namespace
}  // namespace corvane
