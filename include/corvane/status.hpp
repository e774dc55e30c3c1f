// TamrelStatus: how far an upload run got. The values step by -2 and only move forward.
#pragma once

#include <cstdint>

namespace corvane {

enum TamrelStatus : std::int32_t {
  tmUnknown = 0,       // the run has not started (or failed before the parser started)
  tmInitialized = -2,  // input prepared, parser running (or failed while parsing)
  tmDone = -4,         // the run finished
};

}  // namespace corvane
