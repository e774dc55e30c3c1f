// What a call raises, for tests: the failure itself, or just its number.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/runtime/errors.h"

namespace corvane::test {

// The failure that `run` raises, or nullopt when it returns normally.
template <class Run>
std::optional<Failure> FailureOf(Run&& run) {
  try {
    std::forward<Run>(run)();
  } catch (const Failure& f) {
    return f;
  }
  return std::nullopt;
}

// The number of the failure that `run` raises, or nullopt when it returns normally.
template <class Run>
std::optional<std::int32_t> NumberOf(Run&& run) {
  if (auto f = FailureOf(std::forward<Run>(run))) return f->number();
  return std::nullopt;
}

}  // namespace corvane::test
