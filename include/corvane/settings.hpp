// Settings a host chooses for the component as a whole rather than per upload: where large
// file content is stored, and what one form may hold. Each has a process-wide value and an
// optional per-thread value that overrides it (a host with one page per thread can give every
// page its own). Scripts cannot see or change them: the published interfaces are unchanged.
//
//   corvane::SetProcessSpoolSettings({8 << 20, "/var/spool/uploads"});
//   corvane::FormLimits limits;
//   limits.max_parts = 1000;
//   corvane::SetThreadFormLimits(limits);   // a run past it fails; IsFormLimitFailure(number)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "corvane/export.hpp"

namespace corvane {

// Content that grows past `threshold` bytes moves from memory to an unlinked temporary file in
// `directory`, so that what an upload keeps resident stays near the threshold whatever its size.
struct SpoolSettings {
  static constexpr std::uint64_t kDefaultThreshold = std::uint64_t{1} << 20;
  std::uint64_t threshold = kDefaultThreshold;  // 0: content always stays in memory
  std::string directory;  // empty: $TMPDIR, else /tmp (on Windows the user's temp folder)
};

// What one form may hold; an absent limit is no limit (the default). A run that crosses one
// stops there and fails with that limit's own code.
struct FormLimits {
  std::optional<std::uint64_t> max_parts;        // parts of the body, empty ones included
  std::optional<std::uint64_t> max_files;        // file parts
  std::optional<std::uint64_t> max_part_header;  // bytes of one part's header block
  std::optional<std::uint64_t> max_file_size;    // bytes of one file's content
  std::optional<std::uint64_t> max_field_size;   // bytes of one field's value
  // Bytes of all the texts a form keeps in memory together: every field's value, and every
  // part's name, file name and type. What a page builds from a form grows with these, so this
  // is what bounds its memory whatever the body's size.
  std::optional<std::uint64_t> max_fields_size;
};

// The process-wide values. Until a host sets them, the spool settings come from the
// environment: CORVANE_SPOOL_THRESHOLD (bytes, 0 = never spill) and CORVANE_SPOOL_DIR.
CORVANE_API void SetProcessSpoolSettings(const SpoolSettings& settings);
CORVANE_API SpoolSettings ProcessSpoolSettings();
CORVANE_API void SetProcessFormLimits(const FormLimits& limits);
CORVANE_API FormLimits ProcessFormLimits();

// The calling thread's own values; nullopt returns the thread to the process-wide ones.
CORVANE_API void SetThreadSpoolSettings(std::optional<SpoolSettings> settings);
CORVANE_API void SetThreadFormLimits(std::optional<FormLimits> limits);

// What is in force on the calling thread: its own values, else the process's.
CORVANE_API const SpoolSettings& CurrentSpoolSettings();
CORVANE_API const FormLimits& CurrentFormLimits();

// The spool settings the environment gives (defaults where a variable is unset or unreadable).
CORVANE_API SpoolSettings SpoolSettingsFromEnvironment();

// The error (an errno value) of the last spool file on the calling thread that could not be
// made, written or read back since the last call, which clears it; 0 when there was none. A
// run sees such a failure as out of memory (7); a host tells a full or unusable spool
// directory from memory that ran out by this.
CORVANE_API int TakeSpoolError() noexcept;

// Whether a failure number (as a caller of Tamrel.Form sees it) is a crossed form limit.
CORVANE_API bool IsFormLimitFailure(std::int32_t number) noexcept;

// Which limit of FormLimits a failure number crossed, or nullopt for any other failure.
enum class FormLimit { kParts, kFiles, kPartHeader, kFileSize, kFieldSize, kFieldsSize };
CORVANE_API std::optional<FormLimit> FormLimitOf(std::int32_t number) noexcept;

// The part that crossed a form limit in the last run on the calling thread that crossed one,
// when the part's headers were read by then (a header block too large, or a part past
// max_parts, names none): its element name and, for a file, its file name, as the body has
// them (byte text). The call clears it. The failure's description names them too.
struct FormLimitPart {
  std::u16string field;
  std::optional<std::u16string> file;  // absent for a field
};
CORVANE_API std::optional<FormLimitPart> TakeFormLimitPart();

// What was wrong with a body that does not end as a form must (error 1060), as the last run on
// the calling thread that found one saw it; the call clears it (kNone: there was none).
enum class BodyFault {
  kNone,
  kNoBoundaryLine,     // the body does not begin with a boundary line
  kNoClosingBoundary,  // it ended before its closing boundary line
  kTextAfterClose,     // something follows its closing boundary line
};
CORVANE_API BodyFault TakeBodyFault() noexcept;

}  // namespace corvane
