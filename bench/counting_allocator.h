// Counts the bytes the process holds through operator new, so a benchmark can report the peak
// memory of a run above what it held before (the global operators are replaced in the
// benchmark binary only).
#pragma once

#include <cstddef>

namespace corvane::bench {

// Bytes now held through operator new.
std::size_t HeldBytes() noexcept;
// Starts a new peak from what is held now; PeakBytes() then reports the highest held since.
void ResetPeak() noexcept;
std::size_t PeakBytes() noexcept;

}  // namespace corvane::bench
