// Spool: bytes kept in memory while they are few, then in a temporary file that has no name
// (it vanishes with its last user, also when the process is killed). A host spools a request
// body in it before its page runs; the component keeps large file content in one. When a host
// hands the component the spool its body is in (HostRequest::BodySpool), a large file's content
// is that range of the spool, not a copy: each byte reaches the disk once.
//
// Spools are shared (std::shared_ptr): an UploadFile whose content lies in a spool keeps it. A
// spool's bytes never change once written; it only grows at its end. Failures throw
// std::system_error with the system's error code.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/export.hpp"

namespace corvane {

// What all the spools of a server may hold in memory together; a spool that would go past it
// moves to its file instead.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  // False, taking nothing, when n would go past the limit.
  bool Take(std::size_t n) noexcept {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (n > limit_ || used > limit_ - n) return false;
    } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
  }
  void Give(std::size_t n) noexcept { used_.fetch_sub(n, std::memory_order_relaxed); }
  std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
  std::size_t limit() const noexcept { return limit_; }

 private:
  std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

class CORVANE_API Spool {
 public:
  static constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 20;

  // Keeps up to `memory_limit` bytes in memory (0: a file from the first byte) before it moves
  // to its file in `dir` (empty: $TMPDIR, else /tmp; on Windows the user's temp folder). The
  // budget, when given, must outlive the spool.
  explicit Spool(std::size_t memory_limit = kDefaultMemoryLimit, std::string dir = {},
                 MemoryBudget* budget = nullptr);
  ~Spool();
#if !defined(_WIN32)
  // The first `size` bytes of a regular file that is already there (a captured body): the
  // spool reads it through a descriptor of its own (a duplicate of `fd`) and is only read, so
  // it is handed out const. The file must not change while the spool is used.
  static std::shared_ptr<const Spool> OfFile(int fd, std::uint64_t size);
#endif
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Says how large the body will be: one that cannot stay in memory goes to its file at once.
  void Expect(std::uint64_t size);
  // Adds n bytes at the end; on failure the size is unchanged.
  void Append(const std::uint8_t* data, std::size_t n);
  // Copies up to n bytes from `offset`; fewer only at the end.
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
  // While the bytes are in memory: where up to n bytes from `offset` are (valid until the spool
  // grows), and how many; null in a file.
  const std::uint8_t* ViewAt(std::uint64_t offset, std::size_t& n) const noexcept;
  // Drops everything from `size` on (the file's room goes back to the file system).
  void Truncate(std::uint64_t size) noexcept;
#if !defined(_WIN32)
  // Writes n bytes from `offset` to the descriptor `out` at its current position: from a file
  // by the kernel (copy_file_range, which may share the file system's blocks instead of
  // writing them again), never through this process's memory; from memory by write.
  void CopyTo(std::uint64_t offset, std::uint64_t n, int out) const;
#endif

  std::uint64_t size() const noexcept {
    return size_;
  }
  bool in_file() const noexcept {
    return file_ != nullptr;
  }
  // What the spools of this process hold in their files together.
  static std::uint64_t BytesInFiles() noexcept;

  // The system's temporary directory: $TMPDIR, else /tmp (Windows: the user's temp folder).
  static std::string DefaultDirectory();

 private:
  struct File;  // the temporary file, once the bytes outgrew memory
  void MoveToFile();
  bool Grow(std::size_t needed);  // room for `needed` bytes in memory, within both limits

  std::size_t memory_limit_;
  std::string dir_;
  MemoryBudget* budget_;
  std::size_t taken_ = 0;  // memory_'s capacity, as taken from the budget
  std::vector<std::uint8_t> memory_;
  std::unique_ptr<File> file_;
  std::uint64_t size_ = 0;
  bool adopted_ = false;  // a file that was there before (OfFile)
};

}  // namespace corvane
