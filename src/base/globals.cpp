/*
 * Holds each thread's debug level and body text; DebugInput returns a reference, so callers edit
 * it in place.
 */
#include "base/globals.h"

namespace corvane::Globals {

namespace {
thread_local std::int32_t debug_mode = 0;
thread_local Text debug_input;
}  // namespace

std::int32_t DebugMode() noexcept {
  return debug_mode;
}
void SetDebugMode(std::int32_t level) noexcept {
  debug_mode = level;
}
Text& DebugInput() noexcept {
  return debug_input;
}

}  // namespace corvane::Globals
