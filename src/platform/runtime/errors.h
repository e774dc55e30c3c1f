// Failures as the language runtime raises them: a number, a source and a description, carried
// as a C++ exception. The runtime's own errors all carry the source kRuntimeSource.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "corvane/failure.hpp"  // Failure, CurrentFailure
#include "platform/runtime/text.h"

namespace corvane {

// The source of every failure the runtime stand-in raises itself (5, 6, 7, 9, 13, 457). In
// debug mode the component's reports append to it, so a chain reads "Corvane@Proc()@...".
inline constexpr char16_t kRuntimeSource[] = u"Corvane";

// Runtime error numbers the component meets.
enum RuntimeError : std::int32_t {
  kInvalidProcedureCall = 5,  // "Invalid procedure call or argument"
  kOverflow = 6,              // "Overflow"
  kOutOfMemory = 7,           // "Out of memory"
  kSubscriptOutOfRange = 9,   // "Subscript out of range"
  kTypeMismatch = 13,         // "Type mismatch"
  kInternalError = 51,        // "Internal error": a C++ exception that is not one of ours
  kKeyAlreadyUsed = 457,      // "This key is already associated with an element of this collection"
};

// The runtime's description of one of its error numbers ("" for numbers it does not know).
Text RuntimeErrorDescription(std::int32_t number);

[[noreturn]] void RaiseRuntimeError(std::int32_t number);

// CurrentFailure() (declared with Failure): copying the failure's texts may itself run out of
// memory; then std::bad_alloc leaves it, and the next handler up reports it as error 7 once
// memory is back, rather than the process ending.

// Checked 32-bit signed arithmetic: the true result, or runtime error 6.
std::int32_t CheckedAdd(std::int32_t a, std::int32_t b);
std::int32_t CheckedSub(std::int32_t a, std::int32_t b);
// A length or count that must fit in 32 signed bits, or runtime error 6.
std::int32_t CheckedLength(std::size_t n);

}  // namespace corvane
