// SpillFile: the file-backed storage of a Stream whose content outgrew memory. It is a
// temporary file that has no name from the moment it exists (unlinked at creation on POSIX,
// delete-on-close on Windows), so it vanishes with its last handle, also when the process is
// killed. It holds bytes (one per character of narrow byte text) and is used at offsets.
//
// Every failure to make, write or read it is the run's out-of-memory failure (runtime error 7):
// to the component, a spool that cannot take the content is memory that is not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane {

class SpillFile {
 public:
  // A new empty file in `directory` (empty: the system's temporary directory).
  static std::unique_ptr<SpillFile> Create(const std::string& directory);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  std::uint64_t size() const noexcept { return size_; }
  // Appends n bytes at the end; on failure the size is unchanged.
  void Append(const void* data, std::size_t n);
  // Copies n bytes from `offset`, which must lie within the size.
  void ReadAt(std::uint64_t offset, void* out, std::size_t n) const;
  // Drops everything from `size` on (the room is given back to the file system).
  void Truncate(std::uint64_t size) noexcept;

  // The system's temporary directory: $TMPDIR, else /tmp (Windows: the user's temp folder).
  static std::string DefaultDirectory();

 private:
#if defined(_WIN32)
  using Handle = void*;
#else
  using Handle = int;
#endif
  explicit SpillFile(Handle handle) : handle_(handle) {}
  Handle handle_;
  std::uint64_t size_ = 0;
  bool allocate_first_ = true;  // the file system allocates room ahead of a write (Linux)
};

}  // namespace corvane
