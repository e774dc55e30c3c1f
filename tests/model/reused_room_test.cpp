// Room that one upload gives back (the working buffer, the blocks its objects were placed in,
// large buffers kept for the next run) is reused by the next upload on the thread. Whatever the
// next upload's sizes, nothing of the earlier upload's bytes may show through the published
// objects a script reads: Field.Value, Content.Text, Content.Binary and the content's Stream
// (ReadLine, Read, Length). tests/api/reused_room_test.cpp does the same through the C++ API.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/tamrel.h"
#include "corvane/settings.hpp"
#include "platform/host/memory_request.h"

namespace corvane {
namespace {

// A body of `fields` fields and `files` files whose every text and byte is `fill`, sized by
// `scale` (from a few bytes to several MiB, so that every kind of room is used).
std::string Body(char fill, int fields, int files, std::size_t scale) {
  std::string body;
  const std::string name(8, fill);
  for (int i = 0; i < fields; ++i)
    body += "--b0\r\nContent-Disposition: form-data; name=\"" + name + std::to_string(i) +
            "\"\r\n\r\n" + std::string(scale / 16 + 1, fill) + "\r\n";
  for (int i = 0; i < files; ++i)
    body += "--b0\r\nContent-Disposition: form-data; name=\"" + name + "f" + std::to_string(i) +
            "\"; filename=\"" + name + ".bin\"\r\nContent-Type: x/" + name + "\r\n\r\n" +
            std::string(scale * (i + 1), fill) + "\r\n";
  return body + "--b0--\r\n";
}

// Fails the test where the text or bytes hold the secret character (bytes are searched with
// memchr: fast also under the sanitizers).
template <class Seq>
void ExpectClean(const Seq& seq, char16_t secret, const std::string& where) {
  bool found;
  if constexpr (sizeof(*seq.data()) == 1) {
    found = !seq.empty() && std::memchr(seq.data(), secret, seq.size()) != nullptr;
  } else {
    found = std::u16string_view(seq.data(), seq.size()).find(secret) != std::u16string_view::npos;
  }
  if (found) ADD_FAILURE() << "an earlier upload's byte shows through " << where;
}

void ReadEverythingThroughTheObjects(const std::string& body, char16_t secret,
                                     const std::string& run) {
  ContextScope scope(MakeRef<SimpleObjectContext>(MemoryRequest::FromText(body), nullptr));
  Ref<Tamrel> tamrel = MakeRef<Tamrel>();
  tamrel->SetReadBlockSize(4096);
  Ref<Form> form = tamrel->Form();
  for (const Ref<Object>& item : form->Fields()->Items())
    ExpectClean(RefCast<Field>(item)->Value(), secret, run + ": Field.Value");
  for (const Ref<Object>& item : form->Files()->Items()) {
    const Ref<Content>& content = RefCast<File>(item)->GetContent();
    ExpectClean(content->Text(), secret, run + ": Content.Text");
    const ByteArray binary = content->Binary();
    if (binary.HasStorage()) ExpectClean(binary.bytes(), secret, run + ": Content.Binary");
    const Ref<Stream>& stream = content->TextStream();
    stream->MoveFirst();
    ExpectClean(stream->ReadLine(), secret, run + ": Stream.ReadLine");
    ExpectClean(stream->Read(), secret, run + ": Stream.Read");
    EXPECT_EQ(static_cast<std::size_t>(stream->Length()), content->Size()) << run;
  }
}

TEST(ReusedRoom, NeverShowsAnEarlierUploadsBytes) {
  for (const std::uint64_t threshold : {std::uint64_t{0}, SpoolSettings::kDefaultThreshold}) {
    SetThreadSpoolSettings(SpoolSettings{threshold, ""});
    // An upload of secrets of every size first, then uploads smaller, equal and larger, on
    // the same thread, each read whole: its room is the first one's.
    for (const std::size_t scale :
         {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20, std::size_t{5} << 20}) {
      ReadEverythingThroughTheObjects(Body('S', 200, 2, std::size_t{2} << 20), u'-',
                                      "a secret run");
      const std::string run =
          "threshold " + std::to_string(threshold) + ", scale " + std::to_string(scale);
      ReadEverythingThroughTheObjects(Body('p', 150, 2, scale), u'S', run);
    }
    SetThreadSpoolSettings(std::nullopt);
  }
}

}  // namespace
}  // namespace corvane
