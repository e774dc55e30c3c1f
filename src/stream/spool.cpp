#include "corvane/spool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif
#endif

namespace corvane {

namespace {
std::atomic<std::uint64_t> in_files{0};

#if defined(_WIN32)
// The last Windows error as the errno value a spool failure carries.
int LastError() {
  switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    default:
      return EIO;
  }
}

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(LastError(), std::generic_category(), what);
}

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}
#else
[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}
#endif
}  // namespace

// The temporary file. It never has a name on Linux (O_TMPFILE), is unlinked at once where that
// is missing, and is deleted on close on Windows.
struct Spool::File {
#if defined(_WIN32)
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
  bool allocate_first = true;  // the file system allocates room ahead of a write (Linux)
#endif

  explicit File(const std::string& dir);
#if !defined(_WIN32)
  struct Adopt {};
  File(Adopt, int descriptor) : fd(descriptor) {}
#endif
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  void WriteAt(std::uint64_t at, const std::uint8_t* data, std::size_t n);
  std::size_t ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) const;
  void Truncate(std::uint64_t size) noexcept;
};

#if defined(_WIN32)

Spool::File::File(const std::string& directory) {
  static std::atomic<unsigned> counter{0};
  std::wstring dir = Widen(directory);
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = dir + L"corvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" +
                              std::to_wstring(GetTickCount64()) + L".tmp";
    // No sharing and delete-on-close: nobody else opens it, and it goes with its handle.
    handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  Fail("cannot create a temporary file for the spool");
}

Spool::File::~File() {
  CloseHandle(handle);
}

void Spool::File::WriteAt(std::uint64_t at, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
    OVERLAPPED where = At(at);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, &where))
      Fail("cannot write the spool's temporary file");
    if (written == 0)
      throw std::system_error(ENOSPC, std::generic_category(), "cannot write the spool's file");
    data += written;
    n -= written;
    at += written;
  }
}

std::size_t Spool::File::ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t left = n - done;
    const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    OVERLAPPED where = At(at + done);
    DWORD got = 0;
    if (!ReadFile(handle, out + done, chunk, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      Fail("cannot read the spool's temporary file");
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void Spool::File::Truncate(std::uint64_t size) noexcept {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN)) SetEndOfFile(handle);
}

std::string Spool::DefaultDirectory() {
  wchar_t path[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);
  return n > 0 && n <= MAX_PATH ? Narrow(std::wstring(path, n)) : std::string(".");
}

#else

Spool::File::File(const std::string& dir) {
#if defined(O_TMPFILE)
  // A file that never has a name: nothing can be left behind, whatever happens next.
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    Fail("cannot create a temporary file for the spool");
#endif
  if (fd < 0) {
    // File systems without unnamed files: a fresh name, unlinked before it is used.
    std::string path = dir + "/corvane-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) Fail("cannot create a temporary file for the spool");
    ::unlink(path.c_str());
  }
}

Spool::File::~File() {
  ::close(fd);
}

void Spool::File::WriteAt(std::uint64_t at, const std::uint8_t* data, std::size_t n) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  // The room for a large write is allocated first, in one piece: writing into allocated room
  // costs the file system less than allocating it page by page as the write goes (on ext4,
  // 100 MiB in 1 MiB writes: 34 ms plain, 29 ms so). Only the room about to be written, and
  // the size stays: a file system that refuses (full, or without it) is left to the write.
  constexpr std::size_t kAllocateFrom = std::size_t{64} << 10;
  if (allocate_first && n >= kAllocateFrom &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n)) != 0)
    allocate_first = errno != EOPNOTSUPP && errno != ENOSYS;
#endif
  while (n > 0) {
    const ssize_t written = ::pwrite(fd, data, n, static_cast<off_t>(at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      Fail("cannot write the spool's temporary file");
    }
    data += written;
    n -= static_cast<std::size_t>(written);
    at += static_cast<std::uint64_t>(written);
  }
}

std::size_t Spool::File::ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("cannot read the spool's temporary file");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void Spool::File::Truncate(std::uint64_t size) noexcept {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // Only the room is not given back; the spool's size is what counts.
  }
}

std::shared_ptr<const Spool> Spool::OfFile(int fd, std::uint64_t size) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) Fail("cannot use the body file");
  auto spool = std::make_shared<Spool>(0);
  spool->file_ = std::make_unique<File>(File::Adopt{}, own);
  spool->size_ = size;
  // Not counted among the spool files: nothing of it was written.
  spool->adopted_ = true;
  return spool;
}

std::string Spool::DefaultDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

void Spool::CopyTo(std::uint64_t offset, std::uint64_t n, int out) const {
  if (offset > size_) offset = size_;
  n = std::min(n, size_ - offset);
  auto write_all = [&](const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
      const ssize_t w = ::write(out, data, count);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) Fail("cannot write the copy of the spool");
      data += w;
      count -= static_cast<std::size_t>(w);
    }
  };
  if (!file_) {
    write_all(memory_.data() + offset, static_cast<std::size_t>(n));
    return;
  }
#if defined(__linux__)
  off_t from = static_cast<off_t>(offset);
  while (n > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30));
    const ssize_t copied = ::copy_file_range(file_->fd, &from, out, nullptr, piece, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      break;  // across file systems on older kernels: through a buffer below
    if (copied < 0) Fail("cannot copy the spool");
    if (copied == 0) {
      errno = EIO;  // the spool is shorter than its size: never so
      Fail("cannot copy the spool");
    }
    n -= static_cast<std::uint64_t>(copied);
  }
  offset = static_cast<std::uint64_t>(from);
#endif
  std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(n, std::uint64_t{1} << 20));
  while (n > 0) {
    const std::size_t got = file_->ReadAt(
        offset, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size())));
    if (got == 0) {
      errno = EIO;
      Fail("cannot copy the spool");
    }
    write_all(buffer.data(), got);
    offset += got;
    n -= got;
  }
}

#endif

Spool::Spool(std::size_t memory_limit, std::string dir, MemoryBudget* budget)
    : memory_limit_(memory_limit),
      dir_(dir.empty() ? DefaultDirectory() : std::move(dir)),
      budget_(budget) {}

Spool::~Spool() {
  if (file_ && !adopted_) in_files.fetch_sub(size_, std::memory_order_relaxed);
  if (budget_) budget_->Give(taken_);
}

std::uint64_t Spool::BytesInFiles() noexcept {
  return in_files.load(std::memory_order_relaxed);
}

void Spool::MoveToFile() {
  auto file = std::make_unique<File>(dir_);
  file->WriteAt(0, memory_.data(), memory_.size());
  // Only now, with the file complete, does the memory go: a failure above leaves the spool as
  // it was.
  file_ = std::move(file);
  in_files.fetch_add(size_, std::memory_order_relaxed);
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
  if (!file_ && size > memory_limit_) MoveToFile();
}

void Spool::Append(const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  if (!file_ && !Grow(memory_.size() + n)) MoveToFile();
  if (file_) {
    try {
      file_->WriteAt(size_, data, n);
    } catch (...) {
      file_->Truncate(size_);  // what was written past the old size goes again
      throw;
    }
    in_files.fetch_add(n, std::memory_order_relaxed);
  } else {
    memory_.insert(memory_.end(), data, data + n);
  }
  size_ += n;
}

std::size_t Spool::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
  if (!file_) {
    std::copy_n(memory_.data() + offset, n, out);
    return n;
  }
  return file_->ReadAt(offset, out, n);
}

const std::uint8_t* Spool::ViewAt(std::uint64_t offset, std::size_t& n) const noexcept {
  if (file_) return nullptr;
  if (offset >= size_) {
    n = 0;
    return memory_.data();
  }
  if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
  return memory_.data() + offset;
}

void Spool::Truncate(std::uint64_t size) noexcept {
  if (size >= size_) return;
  if (file_) {
    in_files.fetch_sub(size_ - size, std::memory_order_relaxed);
    file_->Truncate(size);
  } else {
    memory_.resize(static_cast<std::size_t>(size));
  }
  size_ = size;
}

}  // namespace corvane
