// libFuzzer target: arbitrary bytes as an upload body, read through Tamrel from an in-memory
// request. Besides crashes, hangs and leaks it catches results the body cannot have produced:
// every field value and file content must be bytes of the body, and a run either finishes with
// tmDone or throws.
//
// Input layout: byte 0 picks short reads (bit 7, chunk size from bits 0-3) and large blocks
// (bit 6); byte 1 the block size within that range; the rest is the body.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "core/tamrel.h"
#include "platform/host/memory_request.h"
#include "platform/host/object_context.h"

namespace {

using namespace corvane;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "upload_fuzz: %s\n", what);
  std::abort();
}

// The text's characters as bytes; byte text holds one byte per character.
std::vector<std::uint8_t> Narrow(TextView text) {
  std::vector<std::uint8_t> bytes(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0xFF) Fail("a filed text holds a character no body byte widens to");
    bytes[i] = static_cast<std::uint8_t>(text[i]);
  }
  return bytes;
}

bool Contains(const std::vector<std::uint8_t>& body, const std::vector<std::uint8_t>& piece) {
  if (piece.empty()) return true;
  return std::search(body.begin(), body.end(),
                     std::boyer_moore_horspool_searcher(piece.begin(), piece.end())) != body.end();
}

void CheckFiled(const Form& form, const std::vector<std::uint8_t>& body) {
  for (const Ref<Object>& item : form.Fields()->Items()) {
    Ref<Field> field = RefCast<Field>(item);
    if (!field) Fail("Fields holds something that is not a Field");
    if (!Contains(body, Narrow(field->Value()))) Fail("a field value is not part of the body");
  }
  for (const Ref<Object>& item : form.Files()->Items()) {
    Ref<File> file = RefCast<File>(item);
    if (!file) Fail("Files holds something that is not a File");
    ByteArray content = file->GetContent()->Binary();
    if (content.size() != static_cast<std::size_t>(file->Size())) {
      Fail("a file's Size differs from its content's length");
    }
    if (!Contains(body, content.bytes())) Fail("a file's content is not part of the body");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool short_reads = data[0] & 0x80;
  const std::int32_t max_chunk = short_reads ? 1 + (data[0] & 0x0F) * 7 : 0;
  // Small blocks find the bugs at block borders; large ones the single-block paths.
  const std::int32_t block_size = (data[0] & 0x40) ? 64 + data[1] * 2048 : 64 + data[1];
  std::vector<std::uint8_t> body(data + 2, data + size);

  ContextScope page(MakeRef<SimpleObjectContext>(MakeRef<MemoryRequest>(body, max_chunk),
                                                 MakeRef<RecordingServer>()));
  Ref<Tamrel> upload = MakeRef<Tamrel>();
  upload->SetReadBlockSize(block_size);
  Ref<Form> form;
  try {
    form = upload->Form();
    if (upload->Status() != tmDone) Fail("Form returned without failing but the run is not done");
  } catch (const Failure& failure) {
    if (failure.number() == 0) Fail("a failure with number 0");
    if (upload->Status() == tmDone) Fail("the run failed but reports tmDone");
    // A failure inside the parser keeps what was filed before it; that must be sound too.
    if (upload->Status() != tmUnknown) form = upload->Form();
  }
  if (form) CheckFiled(*form, body);
  return 0;
}
