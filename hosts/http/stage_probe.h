// A hook at the start of each stage's work, so that tests can make any stage fail and see
// that only its connection ends. Unset in normal runs: one relaxed load per stage.
#pragma once

#include <atomic>

namespace corvane::serve {

enum class Stage { kAccept, kHeader, kBody, kPage, kAnswer };

using StageProbe = void (*)(Stage);
inline std::atomic<StageProbe> stage_probe{nullptr};

inline void Probe(Stage stage) {
  if (const StageProbe probe = stage_probe.load(std::memory_order_relaxed)) probe(stage);
}

}  // namespace corvane::serve
