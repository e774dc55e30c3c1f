// Parser: turns the body into parts at the part separator, block by block, and files every
// non-empty part in the form as a Field or a File. One parser serves one run.
#pragma once

#include <cstdint>

#include "input/input_stream.h"
#include "platform/runtime/dictionary.h"
#include "stream/stream.h"

namespace corvane {

class Form;

class Parser : public Object {
 public:
  Parser();
  ~Parser() override;
  void SetInput(Ref<InputStream> input) { input_ = std::move(input); }
  void SetForm(Ref<Form> form);
  // Parses the whole body; returns tmDone.
  std::int32_t Run();

  // The steps that turn one part's text into a record and file it. Public so that the record
  // rules can be tested part by part.
  // The record's "content" is held as the stream that read the part, positioned at the start
  // of the content, so that a file's data moves into its Content without a copy.
  static Ref<Dictionary> ParseRecord(ByteText part);
  // The same for a part already in a stream of its own (position 1, default delimiter).
  static Ref<Dictionary> ParseRecord(Ref<Stream> part);
  void Dispatch(Dictionary& record);

 private:
  void PrepareDelimiter();
  std::int32_t Parse();
  static Ref<Dictionary> ParseParameters(const std::vector<Text>& header_lines);
  static void ParseDisposition(TextView value, Dictionary& record);
  static bool AddNameValuePair(TextView item, const Text& key, Dictionary& record);

  Ref<Stream> working_;  // body text read but not yet cut; its delimiter is the part separator
  Ref<InputStream> input_;
  Ref<Form> form_;
};

// Trims spaces, then removes one double quote at each end; nothing inside is unescaped.
Text Unquote(TextView text);

// Splits a header's parameters at ";" outside double quotes (a backslash inside quotes keeps
// the next character from ending them); pieces are trimmed of spaces.
std::vector<TextView> SplitParameters(TextView value);

}  // namespace corvane
