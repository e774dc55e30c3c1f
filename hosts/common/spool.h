// A request body kept whole before its page runs (a chunked body declares no size, and the
// page must be told one): in memory while small, then in an unlinked temporary file that
// disappears with the process, whatever happens.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "body_request.h"
#include "corvane/settings.hpp"

namespace corvane::host {

// What all the spools of a server may hold in memory together; a spool that would go past it
// moves to its file instead.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  bool Take(std::size_t n) noexcept;  // false, taking nothing, when n would go past the limit
  void Give(std::size_t n) noexcept { used_.fetch_sub(n, std::memory_order_relaxed); }
  std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
  std::size_t limit() const noexcept { return limit_; }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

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

class Spool {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = SpoolSettings::kDefaultThreshold;

  // `dir` empty: TempDirectory(). The budget, when given, must outlive the spool.
  explicit Spool(std::size_t memory_limit = kDefaultMemoryLimit, std::string dir = {},
                 MemoryBudget* budget = nullptr);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Says how large the body will be: one that cannot stay in memory goes to its file at once.
  // Throws std::system_error like Append.
  void Expect(std::uint64_t size);
  // Throws std::system_error when the temporary file cannot be made or written.
  void Append(const std::uint8_t* data, std::size_t n);
  // Copies up to n bytes from `offset`; fewer only at the end. Throws std::system_error.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
  // While the body is in memory: where up to n bytes from `offset` are (valid until the spool
  // changes), and how many; null in a file.
  const std::uint8_t* ViewAt(std::uint64_t offset, std::size_t& n) const noexcept;

  std::uint64_t size() const noexcept { return size_; }
  bool in_file() const noexcept { return fd_ >= 0; }
  // What the spools of this process hold in their files together.
  static std::uint64_t BytesInFiles() noexcept { return in_files_.load(std::memory_order_relaxed); }

 private:
  void MoveToFile();
  bool Grow(std::size_t needed);  // room for `needed` bytes in memory, within both limits

  std::size_t memory_limit_;
  std::string dir_;
  MemoryBudget* budget_;
  std::size_t taken_ = 0;  // memory_'s capacity, as taken from the budget
  std::vector<std::uint8_t> memory_;
  int fd_ = -1;  // the unlinked temporary file, once the body outgrew memory
  std::uint64_t size_ = 0;
  static inline std::atomic<std::uint64_t> in_files_{0};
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
