// Settings a host chooses for the component as a whole rather than per Tamrel: where large
// content is stored, and what one form may hold. Each has a process-wide value and an optional
// per-thread value that overrides it (a host with one page per thread can give every page its
// own). Scripts cannot see or change them: the published interfaces are unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
};

// The process-wide values. Until a host sets them, the spool settings come from the
// environment: CORVANE_SPOOL_THRESHOLD (bytes, 0 = never spill) and CORVANE_SPOOL_DIR.
void SetProcessSpoolSettings(const SpoolSettings& settings);
SpoolSettings ProcessSpoolSettings();
void SetProcessFormLimits(const FormLimits& limits);
FormLimits ProcessFormLimits();

// The calling thread's own values; nullopt returns the thread to the process-wide ones.
void SetThreadSpoolSettings(std::optional<SpoolSettings> settings);
void SetThreadFormLimits(std::optional<FormLimits> limits);

// What is in force on the calling thread: its own values, else the process's.
const SpoolSettings& CurrentSpoolSettings();
const FormLimits& CurrentFormLimits();

// The spool settings the environment gives (defaults where a variable is unset or unreadable).
SpoolSettings SpoolSettingsFromEnvironment();

// Whether a failure number (as a caller of Tamrel.Form sees it) is a crossed form limit.
bool IsFormLimitFailure(std::int32_t number) noexcept;

}  // namespace corvane
