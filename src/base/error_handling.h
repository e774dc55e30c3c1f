// Error reporting: every failure the component reports has one shape, {number, source,
// description}, built by RaiseError from a code and the reporting procedure's name.
//
// A procedure with a handler is written once through Guarded(): the body runs, any failure
// (ours, a runtime error, std::bad_alloc as error 7) is caught and reported again under the
// procedure's name with the caught number or the handler's fixed code. The handler list is
// therefore one Guarded() call per procedure, next to the code it covers.
#pragma once

#include <cstdint>
#include <optional>

#include "corvane/settings.hpp"
#include "platform/runtime/errors.h"

namespace corvane {

// The component's own codes.
enum ErrorCode : std::int32_t {
  kErrFilesAdd = 1010,          // Files::Add(): the keyless second add failed too
  kErrFieldsAdd = 1020,         // Fields::Add(): the keyless second add failed too
  kErrAddNameValuePair = 1030,  // Parser::AddNameValuePair(): a parameter could not be stored
  kErrParseRecord = 1040,       // Parser::ParseRecord(): a part's headers could not be read
  kErrParseParameters = 1050,   // Parser::ParseParameters(): a header parameter was bad
  kErrCloseDelimiter = 1060,    // InputStream::Read(): the body does not end as it must
  kErrTooLarge = 1070,          // Stream::Read(): the count could not be sliced
  kErrEmptyDelimiter = 1080,    // Stream::LineDelimiter/Let: an empty delimiter
  kErrDataMissing = 1090,       // InputStream::ReadInput(): out of memory reading the body
  // Parser::Parse(): the body crossed one of the form limits in force (FormLimits); the
  // description names the limit and its value.
  kErrTooManyParts = 1100,        // more parts than max_parts
  kErrTooManyFiles = 1110,        // more file parts than max_files
  kErrPartHeaderTooLarge = 1120,  // a part's header block longer than max_part_header
  kErrFileTooLarge = 1130,        // a file's content longer than max_file_size
  kErrFieldTooLarge = 1140,       // a field's value longer than max_field_size
  kErrFieldsTooLarge = 1150,      // field values and part names past max_fields_size together
  kErrUnknown = 9999,             // stream operations, File::Attributes/Let
};

// The number base of reports: number = kReportBase - code.
inline constexpr std::int32_t kReportBase = static_cast<std::int32_t>(0x80040000u);

// The source of every report outside debug mode.
inline constexpr char16_t kComponentSource[] = u"Corvane::Tamrel";

// The description for a code: codes up to 512 (all negative ones too) keep the description of
// the failure being handled; 1070, 1080, 1090, the limit codes (with the limit in force on the
// thread) and 9999 have their own text; any other code reads "Internal error #<code>".
Text ErrorMessage(std::int32_t code, const Failure* handled);

// Raises the report of `code` under `procedure`, replacing the failure being handled (null
// where none is). Never returns. A code above 262144 has no report number in 32 bits and
// raises the overflow error (6) instead. A handled number of exactly 0x80040000 would report
// number 0, which marks no failure; it is reported as 0x80040000 again, so it keeps failing
// with its description through every handler.
[[noreturn]] void RaiseError(std::int32_t code, TextView procedure,
                             const Failure* handled = nullptr);

// Notes why the body is malformed, for TakeBodyFault(), before error 1060 is raised.
void NoteBodyFault(BodyFault fault) noexcept;

// Raises a form limit's code under `procedure`, naming the part that crossed it when its name
// is known (and, for a file, its file name): in the description, and for TakeFormLimitPart().
[[noreturn]] void RaiseFormLimit(std::int32_t code, TextView procedure,
                                 const std::optional<Text>& field = std::nullopt,
                                 const std::optional<Text>* file = nullptr);

namespace detail {
struct PassCaught {
  std::int32_t operator()(const Failure& f) const noexcept { return f.number(); }
};
struct FixedCode {
  std::int32_t code;
  std::int32_t operator()(const Failure&) const noexcept { return code; }
};
}  // namespace detail

// Runs the body under a handler: a failure is reported again under `procedure`, with the code
// that `code_for(caught)` gives.
template <class CodeFor, class Body>
decltype(auto) GuardedWith(TextView procedure, CodeFor code_for, Body&& body) {
  try {
    return body();
  } catch (...) {
    const Failure caught = CurrentFailure();
    RaiseError(code_for(caught), procedure, &caught);
  }
}

// A handler that passes the caught number.
template <class Body>
decltype(auto) Guarded(TextView procedure, Body&& body) {
  return GuardedWith(procedure, detail::PassCaught{}, std::forward<Body>(body));
}

// A handler with a fixed code of its own.
template <class Body>
decltype(auto) Guarded(TextView procedure, std::int32_t fixed_code, Body&& body) {
  return GuardedWith(procedure, detail::FixedCode{fixed_code}, std::forward<Body>(body));
}

}  // namespace corvane
