#include "base/error_handling.h"

#include <string>

#include "base/globals.h"
#include "corvane/settings.hpp"

namespace corvane {

namespace {
// The part named by the limit raised last on this thread (every limit is raised through
// RaiseFormLimit, which sets or clears it; the handlers that pass the failure on build its
// description again), until a host takes it.
thread_local std::optional<FormLimitPart> limit_part;

// A name as a description shows it: at most 100 characters, cut before a UTF-8 continuation
// byte (names are byte text) and marked "...".
Text Shown(const Text& name) {
  constexpr std::size_t kShown = 100;
  if (name.size() <= kShown) return name;
  std::size_t cut = kShown;
  while (cut > 0 && name[cut] >= 0x80 && name[cut] < 0xC0) --cut;
  return name.substr(0, cut) + u"...";
}

// "Upload has more than 1 file" + " (field "photo", file "a.jpg")" + ".": the part, when the
// limit being raised names one.
Text LimitMessage(const char* before, const std::optional<std::uint64_t>& limit,
                  const char* after) {
  Text text = FromUtf8(before + std::to_string(limit.value_or(0)) + after);
  if (limit_part && !text.empty() && text.back() == u'.') {
    text.pop_back();
    text += u" (field \"" + Shown(limit_part->field) + u"\"";
    if (limit_part->file) text += u", file \"" + Shown(*limit_part->file) + u"\"";
    text += u").";
  }
  return text;
}
}  // namespace

namespace {
thread_local BodyFault body_fault = BodyFault::kNone;
}  // namespace

void NoteBodyFault(BodyFault fault) noexcept { body_fault = fault; }

BodyFault TakeBodyFault() noexcept {
  const BodyFault fault = body_fault;
  body_fault = BodyFault::kNone;
  return fault;
}

std::optional<FormLimitPart> TakeFormLimitPart() {
  std::optional<FormLimitPart> part = std::move(limit_part);
  limit_part.reset();
  return part;
}

void RaiseFormLimit(std::int32_t code, TextView procedure, const std::optional<Text>& field,
                    const std::optional<Text>* file) {
  limit_part.reset();
  if (field) limit_part = FormLimitPart{*field, file && *file ? std::optional<Text>(**file)
                                                              : std::nullopt};
  RaiseError(code, procedure);
}

Text ErrorMessage(std::int32_t code, const Failure* handled) {
  if (code <= 512) return handled ? handled->description() : Text();
  switch (code) {
    case kErrTooLarge:
      return u"Cannot upload more than 1 Gb.";
    case kErrEmptyDelimiter:
      return u"Line delimiter cannot be empty.";
    case kErrDataMissing:
      return u"Upload data is missing.";
    case kErrUnknown:
      return u"Unknown error.";
    case kErrTooManyParts:
      return LimitMessage("Upload has more than ", CurrentFormLimits().max_parts,
                          CurrentFormLimits().max_parts == 1u ? " part." : " parts.");
    case kErrTooManyFiles:
      return LimitMessage("Upload has more than ", CurrentFormLimits().max_files,
                          CurrentFormLimits().max_files == 1u ? " file." : " files.");
    case kErrPartHeaderTooLarge:
      return LimitMessage("Upload has a part whose header block is larger than ",
                          CurrentFormLimits().max_part_header, " bytes.");
    case kErrFileTooLarge:
      return LimitMessage("Upload has a file larger than ", CurrentFormLimits().max_file_size,
                          " bytes.");
    case kErrFieldTooLarge:
      return LimitMessage("Upload has a field value larger than ",
                          CurrentFormLimits().max_field_size, " bytes.");
    case kErrFieldsTooLarge:
      return LimitMessage("Upload has more than ", CurrentFormLimits().max_fields_size,
                          " bytes of field values and names.");
    default:
      return u"Internal error #" + FromUtf8(std::to_string(code));
  }
}

void RaiseError(std::int32_t code, TextView procedure, const Failure* handled) {
  Text description = ErrorMessage(code, handled);
  Text source;
  if (Globals::DebugOn()) {
    // Names are appended from the inside out, so a source can end in
    // "@InputStream::ReadInput()@InputStream::Init()".
    if (handled) source = handled->source();
    source += u'@';
    source += procedure;
  } else {
    source = kComponentSource;
  }
  std::int32_t number;
  // Subtracting twice restores the code: 1070 becomes -2147222574, and the next handler makes that
  // 1070 again.
  if (__builtin_sub_overflow(kReportBase, code, &number)) RaiseRuntimeError(kOverflow);
  if (number == 0) number = kReportBase;
  throw Failure(number, std::move(source), std::move(description));
}

}  // namespace corvane
