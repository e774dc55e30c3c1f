#include "spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace corvane::host {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// A file with no name, so nothing is left behind when the process dies.
int OpenAnonymousFile() {
  const std::string dir = TempDir();
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = dir + "/corvane-body-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot create a temporary file for the request body");
  ::unlink(path.c_str());
  return fd;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write the request body to its temporary file");
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

Spool::Spool(std::size_t memory_limit) : memory_limit_(memory_limit) {}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::MoveToFile() {
  fd_ = OpenAnonymousFile();
  WriteAll(fd_, memory_.data(), memory_.size());
  memory_.clear();
  memory_.shrink_to_fit();
}

void Spool::Append(const std::uint8_t* data, std::size_t n) {
  if (fd_ < 0 && memory_.size() + n > memory_limit_) MoveToFile();
  if (fd_ >= 0) {
    WriteAll(fd_, data, n);
  } else {
    memory_.insert(memory_.end(), data, data + n);
  }
  size_ += n;
}

std::size_t Spool::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
  if (fd_ < 0) {
    std::copy_n(memory_.data() + offset, n, out);
    return n;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ThrowErrno("cannot read the request body back from its temporary file");
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

BodySource::Result SpoolSource::ReadSome(std::uint8_t* out, std::size_t n, Clock::time_point) {
  try {
    const std::size_t got = spool_.ReadAt(offset_, out, n);
    offset_ += got;
    if (got == 0) return {Outcome::kEnd};
    return {Outcome::kData, got};
  } catch (const std::system_error& e) {
    return {Outcome::kError, 0, e.what()};
  }
}

}  // namespace corvane::host
