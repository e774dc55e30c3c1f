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
#include "support/reused_room.h"

namespace corvane {
namespace {

using testing_support::Body;
using testing_support::ExpectClean;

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
