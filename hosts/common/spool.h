// A request body kept whole before its page runs (a chunked body declares no size, and the
// page must be told one): in memory while small, then in an unlinked temporary file that
// disappears with the process, whatever happens; and the source a page reads it from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "body_request.h"
#include "corvane/settings.hpp"
#include "corvane/spool.hpp"

namespace corvane::host {

// The spool is the component's (corvane/spool.hpp): the one the page reads its body from is
// the one the large files' content stays in.
using corvane::MemoryBudget;
using corvane::Spool;

// Holds `n` bytes of a budget for as long as it lives, when the budget had them to give.
class BudgetHold {
 public:
  BudgetHold(MemoryBudget& budget, std::size_t n) noexcept
      : budget_(budget), n_(n), held_(budget.Take(n)) {}
  ~BudgetHold() {
    if (held_) budget_.Give(n_);
  }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;
  explicit operator bool() const noexcept { return held_; }

 private:
  MemoryBudget& budget_;
  std::size_t n_;
  bool held_;
};

// Reads a spool from its start, as a body source that never waits; a body in memory is lent
// where it is.
class SpoolSource : public BodySource {
 public:
  explicit SpoolSource(const Spool& spool) : spool_(spool) {}
  Result ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point until) override;
  Result LendSome(std::uint8_t* room, std::size_t n, Clock::time_point until,
                  const std::uint8_t*& data) override;

 private:
  const Spool& spool_;
  std::uint64_t offset_ = 0;
};

}  // namespace corvane::host
