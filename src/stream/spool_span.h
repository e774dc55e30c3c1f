// SpoolSpan: the file-backed storage of a Stream whose content outgrew memory: a range of a
// Spool (corvane/spool.hpp). Either the stream's own spool, which it fills, or a range of the
// spool a host keeps the request body in, which a large part of that body already is: then the
// part's content is that range and nothing is written again. The span keeps its spool alive.
//
// Every failure to make, write or read the spool is the run's out-of-memory failure (runtime
// error 7): to the component, a spool that cannot take the content is memory that is not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "corvane/spool.hpp"

namespace corvane {

class SpoolSpan {
 public:
  // A new empty span in a spool of its own, a file in `directory` (empty: the system's
  // temporary directory).
  static std::unique_ptr<SpoolSpan> Create(const std::string& directory);
  // The empty range of `spool` at `offset`, which Extend grows over bytes the spool holds.
  static std::unique_ptr<SpoolSpan> Borrow(std::shared_ptr<const Spool> spool,
                                           std::uint64_t offset);

  std::uint64_t size() const noexcept { return size_; }
  // Appends n bytes at the end; on failure the size is unchanged. A borrowed range first moves
  // to a spool of its own (its content copied).
  void Append(const void* data, std::size_t n);
  // Takes the next n bytes of the borrowed spool into the range (they must be there).
  void Extend(std::size_t n) noexcept { size_ += n; }
  bool borrowed() const noexcept { return !own_; }
  // Copies n bytes from `offset`, which must lie within the size.
  void ReadAt(std::uint64_t offset, void* out, std::size_t n) const;
  // Drops everything from `size` on.
  void Truncate(std::uint64_t size) noexcept;
#if !defined(_WIN32)
  // Writes n bytes from `offset` to the descriptor `out` in the kernel (Spool::CopyTo).
  void CopyTo(std::uint64_t offset, std::uint64_t n, int out) const;
#endif

 private:
  SpoolSpan(std::shared_ptr<const Spool> spool, std::shared_ptr<Spool> own, std::uint64_t base)
      : spool_(std::move(spool)), own_(std::move(own)), base_(base) {}

  std::shared_ptr<const Spool> spool_;
  std::shared_ptr<Spool> own_;  // the same spool, when the span fills it itself
  std::uint64_t base_;          // where the range begins in the spool
  std::uint64_t size_ = 0;
  std::string directory_;  // where a borrowed range moves when it is appended to
};

}  // namespace corvane
