// The module Globals: DebugMode and DebugInput, once per apartment. An apartment is a thread
// here, so both are thread_local; every object made on a thread shares its thread's values.
#pragma once

#include <cstdint>

#include "platform/runtime/text.h"

namespace corvane::Globals {

// Debug level: greater than 0 is on; 0 and every negative value are off.
std::int32_t DebugMode() noexcept;
void SetDebugMode(std::int32_t level) noexcept;
inline bool DebugOn() noexcept {
  return DebugMode() > 0;
}

// The captured (or to-be-replayed) body text. Survives from one Tamrel to the next.
Text& DebugInput() noexcept;

}  // namespace corvane::Globals
