#include "base/error_handling.h"

#include <string>

#include "base/globals.h"
#include "corvane/settings.hpp"

namespace corvane {

namespace {
Text LimitMessage(const char* before, const std::optional<std::uint64_t>& limit,
                  const char* after) {
  return FromUtf8(before + std::to_string(limit.value_or(0)) + after);
}
}  // namespace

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
    if (handled) source = handled->source();
    source += u'@';
    source += procedure;
  } else {
    source = kComponentSource;
  }
  std::int32_t number;
  if (__builtin_sub_overflow(kReportBase, code, &number)) RaiseRuntimeError(kOverflow);
  if (number == 0) number = kReportBase;
  throw Failure(number, std::move(source), std::move(description));
}

}  // namespace corvane
