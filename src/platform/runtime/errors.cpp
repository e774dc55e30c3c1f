/*
 * Turns error numbers into thrown failures, and exceptions in flight back into failures.
 * RaiseRuntimeError joins a number to its description and the runtime's source, and the checked
 * arithmetic fails through it. CurrentFailure works only inside a handler.
 */
#include "platform/runtime/errors.h"

#include <limits>
#include <new>

namespace corvane {

const char* Failure::what() const noexcept {
  try {
    // Converted once and kept in what_, so the pointer stays valid after the call. Nothing may
    // escape a noexcept function, hence the fixed text when conversion fails.
    if (what_.empty()) what_ = ToUtf8(description_);
  } catch (...) {
    return "failure";
  }
  return what_.c_str();
}

Text RuntimeErrorDescription(std::int32_t number) {
  switch (number) {
    case kInvalidProcedureCall:
      return u"Invalid procedure call or argument";
    case kOverflow:
      return u"Overflow";
    case kOutOfMemory:
      return u"Out of memory";
    case kSubscriptOutOfRange:
      return u"Subscript out of range";
    case kTypeMismatch:
      return u"Type mismatch";
    case kInternalError:
      return u"Internal error";
    case kKeyAlreadyUsed:
      return u"This key is already associated with an element of this collection";
    default:
      return Text();
  }
}

void RaiseRuntimeError(std::int32_t number) {
  throw Failure(number, kRuntimeSource, RuntimeErrorDescription(number));
}

Failure CurrentFailure() {
  try {
    // Rethrowing lets the type choose the branch; std::bad_alloc must come before its base,
    // std::exception.
    throw;
  } catch (const Failure& f) {
    return f;
  } catch (const std::bad_alloc&) {
    return Failure(kOutOfMemory, kRuntimeSource, RuntimeErrorDescription(kOutOfMemory));
  } catch (const std::exception& e) {
    return Failure(kInternalError, kRuntimeSource, FromUtf8(e.what()));
  } catch (...) {
    return Failure(kInternalError, kRuntimeSource, RuntimeErrorDescription(kInternalError));
  }
}

std::int32_t CheckedAdd(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  // The builtin tells whether the true sum fits: 2147483647 + 1 does not.
  if (__builtin_add_overflow(a, b, &r)) RaiseRuntimeError(kOverflow);
  return r;
}

std::int32_t CheckedSub(std::int32_t a, std::int32_t b) {
  std::int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseRuntimeError(kOverflow);
  return r;
}

std::int32_t CheckedLength(std::size_t n) {
  // Compared before the cast, which would make 2147483648 negative.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    RaiseRuntimeError(kOverflow);
  return static_cast<std::int32_t>(n);
}

}  // namespace corvane
