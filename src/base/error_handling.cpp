#include "base/error_handling.h"

#include <string>

#include "base/globals.h"

namespace corvane {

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
