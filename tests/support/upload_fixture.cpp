/*
 * Builds multipart request bodies, runs them through a Tamrel and flattens the outcome into plain
 * structs that tests can compare. A body reaches the parser either from a MemoryRequest behind a
 * context scope or, in replay, from the debug input. Whatever form results goes through Collect,
 * which narrows its wide text back to bytes. Debug state lives in Globals, so a run ends by
 * resetting it.
 */
#include "support/upload_fixture.h"

#include "base/globals.h"

namespace corvane::test {

Text Bytes(std::string_view bytes) {
  Text t;
  t.reserve(bytes.size());
  // The unsigned type stops sign extension: byte 0xE9 becomes U+00E9, not U+FFE9 where char is
  // signed.
  for (unsigned char c : bytes) t.push_back(c);
  return t;
}

std::string Narrow(TextView text) {
  std::string s;
  s.reserve(text.size());
  for (char16_t c : text) s.push_back(static_cast<char>(c & 0xFF));
  return s;
}

Filed Collect(const Form& form) {
  Filed filed;
  for (const auto& item : form.Fields()->Items()) {
    auto* field = dynamic_cast<Field*>(item.get());
    filed.fields.emplace_back(Narrow(field->Name()), Narrow(field->Value()));
  }
  for (const auto& item : form.Files()->Items()) {
    auto* file = dynamic_cast<File*>(item.get());
    filed.files.push_back({Narrow(file->Name()), Narrow(file->FileName()), Narrow(file->MimeType()),
                           Narrow(file->GetContent()->Text())});
  }
  return filed;
}

RunResult RunBody(std::string_view body, const RunOptions& options) {
  auto request = MemoryRequest::FromText(options.replay ? "" : body, options.max_chunk);
  auto server = MakeRef<RecordingServer>();
  ContextScope scope(options.replay ? nullptr : MakeRef<SimpleObjectContext>(request, server));
  auto upload = MakeRef<Tamrel>();
  if (options.block_size) upload->SetReadBlockSize(*options.block_size);
  if (options.timeout) upload->SetTimeout(*options.timeout);
  // Replay needs a debug mode of at least 1, so 0 is raised to 1 while 2 stays 2.
  upload->SetDebugMode(options.replay ? std::max(options.debug_mode, 1) : options.debug_mode);
  if (options.replay) upload->SetDebugInput(Bytes(body));
  RunResult result;
  Ref<Form> form;
  try {
    form = upload->Form();
  } catch (const Failure& f) {
    result.failure = f;
    // A failed run may still have filed parts, and a second call fetches them. With tmUnknown the
    // form stays null, leaving size 0 and filed empty.
    if (upload->Status() != tmUnknown) form = upload->Form();
  }
  result.status = upload->Status();
  if (form) {
    result.size = form->Size();
    result.filed = Collect(*form);
  }
  result.asked = request->Asked();
  result.script_timeout = server->ScriptTimeout();
  Globals::SetDebugMode(0);
  if (options.replay) Globals::DebugInput().clear();
  return result;
}

std::string Multipart(const std::string& boundary, const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    // The headers already end in CR LF, so the next one makes the blank line before the content.
    body += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

Part FieldPart(const std::string& name, const std::string& value) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"\r\n", value};
}

Part FilePart(const std::string& name, const std::string& filename, const std::string& type,
              const std::string& content) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
              "\"\r\nContent-Type: " + type + "\r\n",
          content};
}

}  // namespace corvane::test
