#include "spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "host_settings.h"

namespace corvane::host {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A file with no name, so nothing is left behind when the process dies.
int OpenAnonymousFile(const std::string& dir) {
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

bool MemoryBudget::Take(std::size_t n) noexcept {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

Spool::Spool(std::size_t memory_limit, std::string dir, MemoryBudget* budget)
    : memory_limit_(memory_limit),
      dir_(dir.empty() ? TempDirectory() : std::move(dir)),
      budget_(budget) {}

Spool::~Spool() {
  if (fd_ >= 0) {
    ::close(fd_);
    in_files_.fetch_sub(size_, std::memory_order_relaxed);
  }
  if (budget_) budget_->Give(taken_);
}

void Spool::MoveToFile() {
  fd_ = OpenAnonymousFile(dir_);
  in_files_.fetch_add(size_, std::memory_order_relaxed);
  WriteAll(fd_, memory_.data(), memory_.size());
  std::vector<std::uint8_t>().swap(memory_);
  if (budget_) budget_->Give(taken_);
  taken_ = 0;
}

bool Spool::Grow(std::size_t needed) {
  if (needed > memory_limit_) return false;
  if (needed <= memory_.capacity()) return true;
  // Doubling, so that a body arriving in small pieces is copied a few times only, and a
  // trickling one holds little more than it has sent.
  const std::size_t capacity =
      std::min(memory_limit_, std::max({needed, memory_.capacity() * 2, std::size_t{4096}}));
  if (budget_ && !budget_->Take(capacity - taken_)) return false;
  if (budget_) taken_ = capacity;
  memory_.reserve(capacity);
  return true;
}

void Spool::Expect(std::uint64_t size) {
  if (fd_ < 0 && size > memory_limit_) MoveToFile();
}

void Spool::Append(const std::uint8_t* data, std::size_t n) {
  if (fd_ < 0 && !Grow(memory_.size() + n)) MoveToFile();
  if (fd_ >= 0) {
    WriteAll(fd_, data, n);
    in_files_.fetch_add(n, std::memory_order_relaxed);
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

const std::uint8_t* Spool::ViewAt(std::uint64_t offset, std::size_t& n) const noexcept {
  if (fd_ >= 0) return nullptr;
  if (offset >= size_) {
    n = 0;
    return memory_.data();
  }
  if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
  return memory_.data() + offset;
}

BodySource::Result SpoolSource::LendSome(std::uint8_t* room, std::size_t n,
                                         Clock::time_point until, const std::uint8_t*& data) {
  std::size_t got = n;
  const std::uint8_t* view = spool_.ViewAt(offset_, got);
  if (!view) {
    data = room;
    return ReadSome(room, n, until);
  }
  data = view;
  offset_ += got;
  if (got == 0) return {Outcome::kEnd};
  return {Outcome::kData, got};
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
