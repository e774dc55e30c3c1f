// Parser: turns the body into parts at the part separator, block by block, up to the first
// closing delimiter, and files every non-empty part in the form as a Field or a File. One
// parser serves one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvane/settings.hpp"
#include "input/input_stream.h"
#include "parser/boundary_scan.h"
#include "parser/work_buffer.h"
#include "model/field.h"
#include "model/file.h"
#include "platform/runtime/arena.h"
#include "platform/runtime/dictionary.h"
#include "stream/stream.h"

namespace corvane {


// One part as ParseRecord reads it: what its header lines give, and its content (the stream
// that read the part, positioned at the start of the content, so that a file's data moves
// into its Content without a copy). An absent item reads as empty text.
struct PartRecord {
  std::optional<Text> name;
  std::optional<Text> filename;  // present, even empty: the part is a file
  std::optional<Text> mimetype;
  Ref<Stream> content;
};

class Parser : public Object {
 public:
  Parser();
  ~Parser() override;
  void SetInput(Ref<InputStream> input) { input_ = std::move(input); }
  // Where the run files its parts: the form's collections (the parser knows nothing else of it).
  void SetForm(Ref<Fields> fields, Ref<Files> files);
  // Parses the whole body; returns tmDone.
  std::int32_t Run();

  // The steps that turn one part's text into a record and file it. Public so that the record
  // rules can be tested part by part.
  static PartRecord ParseRecord(ByteText part);
  // The same for a part already in a stream of its own (position 1, default delimiter).
  static PartRecord ParseRecord(Ref<Stream> part);
  void Dispatch(PartRecord& record);

 private:
  // Watches one part while it is gathered, so that a limit it crosses stops the run there
  // rather than when the whole part is in: finds the end of its header block, tells a file from
  // a field by it, and checks the sizes as the part grows.
  struct PartHeaders;
  class PartWatch {
   public:
    // `fields_bytes`: what the form's earlier parts count against max_fields_size.
    PartWatch(const FormLimits& limits, std::uint64_t fields_bytes);
    // The part's first `gathered` characters are at the front of `working`, after `moved` of
    // it that have left already.
    void Check(const WorkBuffer& working, std::size_t moved, std::size_t gathered);
    // The checks on a complete part, from its header block's and its content's lengths.
    // A part whose headers are read is named by the failure.
    static void CheckSizes(const FormLimits& limits, bool is_file, std::size_t header,
                           std::size_t content, const PartHeaders* headers = nullptr);

   private:
    const FormLimits& limits_;
    std::uint64_t fields_bytes_;
    bool active_;                 // a size limit is set, and the header block can still be read
    bool header_known_ = false;   // the header block is found and read
    bool is_file_ = false;        // it has a file name
    std::size_t searched_ = 0;    // no end of the header block begins before this
    std::size_t content_at_ = 0;  // where the content begins, once the header block is known
    std::optional<Text> name_, file_;  // the part's name and file name, once known
  };

  // What one Parse keeps from part to part: the sizes it works with, and the counts the form
  // limits are checked against.
  struct RunState {
    std::size_t block = 0;             // the input's block size
    std::size_t prefix_length = 0;     // CR LF and the boundary line
    std::size_t separator_length = 0;  // the prefix and CR LF
    std::size_t threshold = 0;         // the look-ahead the fill keeps behind a gathered part
    std::uint64_t spill_at = 0;        // the spool threshold (0: content stays in memory)
    FormLimits limits;
    std::uint64_t parts = 0;
    std::uint64_t files = 0;
    std::uint64_t fields_bytes = 0;  // field values and part names so far (max_fields_size)
  };
  // One part on its way from the body to the form. It is kept at the front of the working
  // stream while it is gathered, `gathered` characters of it; what follows them is the
  // look-ahead the scan examines. A part that outgrows the spool threshold leaves the working
  // stream block by block for a stream of its own (`spilled`), `moved` characters of it so far.
  struct PartInProgress {
    PartInProgress(const FormLimits& limits, std::uint64_t fields_bytes)
        : watch(limits, fields_bytes) {}
    std::size_t gathered = 0;
    std::size_t search_from = 0;  // no boundary line begins before this (already searched)
    std::size_t part_length = 0;  // of the part in the work buffer, once it is cut
    MarkScan::Kind mark = MarkScan::kData;  // what ended it: a separator, the close, or the end
    Ref<Stream> spilled;
    std::size_t moved = 0;
    std::size_t length = 0;  // the whole part's length, once it is cut
    PartWatch watch;
  };

  void PrepareDelimiter();
  std::int32_t Parse();
  // The three steps of a part: gather it from the body (fill, scan, move on until its end is
  // found), cut it off the work buffer, and file it in the form.
  void Gather(PartInProgress& part);
  void Cut(PartInProgress& part);
  void FilePart(PartInProgress& part);
  // The room a part that begins at the front of `length` characters may grow to.
  std::size_t PartRoom(std::size_t length) const;
  // What is dropped after the part: the separator that ended it, or nothing.
  std::size_t Skip(const PartInProgress& part) const noexcept;
  // The first separator or closing delimiter at or after `from` in the work buffer
  // (ScanForMark over its text); for kUndecided, `at` is where the search must go on. `read`
  // is what the reads since `from` was chosen found of the boundary line as they copied the
  // body in.
  MarkScan FindMark(std::size_t from, const ByteScan& read) const;
  // One item of a part's header lines, a view of the text it was read from. Plain data, so
  // that a part's items cost no zeroing of what they do not use.
  template <class Char>
  struct HeaderItem {
    std::basic_string_view<Char> value;
    bool present;
  };
  template <class Char>
  struct HeaderItems {
    HeaderItem<Char> name;
    HeaderItem<Char> filename;  // present, even empty: the part is a file
    HeaderItem<Char> mimetype;
  };
  // A part's headers as ReadHeaders found them: read where they are in a narrow buffer, or
  // from 16-bit text kept for the thread until the next part's.
  struct PartHeaders {
    PartHeaders() noexcept {}  // the items of one width are assigned, the other never used
    bool narrow = false;
    std::string_view part;       // the whole part, when narrow
    std::size_t content_at = 0;  // where the content begins
    union {
      HeaderItems<char> bytes;     // when narrow
      HeaderItems<char16_t> text;  // otherwise
    };
    bool IsFile() const noexcept { return narrow ? bytes.filename.present : text.filename.present; }
    // The characters of the name, file name and type: what the form keeps of the headers.
    std::size_t ItemLength() const noexcept {
      return narrow
                 ? bytes.name.value.size() + bytes.filename.value.size() +
                       bytes.mimetype.value.size()
                 : text.name.value.size() + text.filename.value.size() + text.mimetype.value.size();
    }
    std::optional<Text> NameText() const;
    // Raises a form limit's code naming this part (its name, and a file's file name).
    [[noreturn]] void RaiseLimit(std::int32_t code) const;
  };
  // The headers of the part that is the first `length` characters of `source`; a file's items
  // go into `file_record` as texts of its own when one is given (the run takes the views).
  // Reports failures as "Parser::ParseRecord()" (1040).
  // `Source` is the work buffer or a part's own Stream.
  template <class Source>
  static PartHeaders ReadHeaders(const Source& source, std::size_t length,
                                 PartRecord* file_record);
  // The header lines (joined by CR LF, up to an empty line or the end), read either as 16-bit
  // text or, straight out of a narrow buffer, one byte per character: the same rules on the
  // same characters. Where the content begins (past the empty line) goes to `content_at`, a
  // file's items into `file_record`, when they are given.
  template <class Char>
  static HeaderItems<Char> ParseParameters(std::basic_string_view<Char> header_lines,
                                           PartRecord* file_record, std::size_t* content_at);
  template <class Char>
  static void ParseDisposition(std::basic_string_view<Char> value, HeaderItems<Char>& items);
  // Stores the item's value in `slot`; a slot already filled is a second item of that name.
  template <class Char>
  static void AddNameValuePair(std::basic_string_view<Char> item, HeaderItem<Char>& slot);
  // The items' values copied one after another into `room`, and views of them there.
  static HeaderItems<char> Kept(const HeaderItems<char>& items, std::string& room);
  // Files a file made in the run's arena from its header items; DispatchFile under
  // Dispatch's handler.
  template <class Char>
  void FileFile(Ref<Stream> content, const HeaderItems<Char>& items);
  template <class Char>
  void DispatchFile(Ref<Stream> content, const HeaderItems<Char>& items);
  // Files a field made in the run's arena; DispatchField under Dispatch's handler.
  template <class Char>
  void FileField(std::basic_string_view<Char> name, std::basic_string_view<Char> value);
  template <class Char>
  void DispatchField(std::basic_string_view<Char> name, std::basic_string_view<Char> value);

  WorkBuffer working_;  // body text read but not yet cut; it searches for CR LF, boundary line
  RunState run_;
  Ref<InputStream> input_;
  Ref<Fields> fields_;  // the form's, for the run
  Ref<Files> files_;
  Arena arena_;  // the run's fields (and their texts) are placed here
};

// Trims SP and HTAB, then removes one double quote at each end; nothing inside is unescaped.
Text Unquote(TextView text);

// Splits a header's parameters at ";" outside double quotes (a backslash inside quotes keeps
// the next character from ending them); pieces are trimmed of SP and HTAB.
std::vector<TextView> SplitParameters(TextView value);

}  // namespace corvane
