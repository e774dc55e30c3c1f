#include "safe_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::report {
namespace {

// Leaves room for a "-XXXXXXXXXXXX" suffix within the usual 255-byte name limit.
constexpr std::size_t kMaxNameBytes = 200;
// A taken name gets a random suffix of 48 bits: a second clash is already rare, so a few tries
// settle it whatever the directory holds (trying name-1, name-2, ... in turn cost one attempt
// per file of that name already there).
constexpr int kSuffixedTries = 8;

std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[16];
  std::snprintf(text, sizeof text, "%012llx",
                static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
  return text;
}

bool IsContinuationByte(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool IsSeparator(char16_t c) noexcept {
  return c == u'/' || c == u'\\';
}

// Closes the descriptor on every path out, including the throwing ones.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void WriteAll(int fd, const std::uint8_t* bytes, std::size_t size, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string SafeBaseName(TextView client_file_name) {
  std::size_t cut = client_file_name.find_last_of(u"/\\");
  TextView base = cut == TextView::npos ? client_file_name : client_file_name.substr(cut + 1);
  std::string name;
  for (char16_t c : base) {
    if (c < 0x20 || c == 0x7F || IsSeparator(c)) continue;
    if (name.empty() && c == u'.') continue;
    // Byte text holds one byte per character; anything wider did not come from a body.
    name.push_back(c <= 0xFF ? static_cast<char>(c) : '_');
  }
  if (name.size() > kMaxNameBytes) {
    std::size_t dot = name.rfind('.');
    std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    // The cut goes before a character, never into one: a UTF-8 name stays UTF-8 (a sequence
    // is at most four bytes, so at most three continuation bytes are given up).
    std::size_t cut = kMaxNameBytes - ext.size();
    for (int back = 0; back < 3 && cut > 0 && IsContinuationByte(name[cut]); ++back) --cut;
    name = name.substr(0, cut) + ext;
  }
  return name.empty() ? kDefaultFileName : name;
}

std::string SuffixedName(const std::string& name, const std::string& suffix) {
  std::size_t dot = name.rfind('.');
  // A dot at the start would be a hidden name; SafeBaseName never leaves one there.
  if (dot == std::string::npos || dot == 0) return name + "-" + suffix;
  return name.substr(0, dot) + "-" + suffix + name.substr(dot);
}

namespace {

// A file being written in the save directory before it has its name: one with no name at all
// where the file system makes them (O_TMPFILE), else under a hidden temporary name.
struct Unnamed {
  Descriptor fd{-1};
  std::string temporary;  // the hidden name, or empty
};

Unnamed CreateUnnamed(int dir_fd, const std::string& dir) {
  Unnamed file;
#if defined(O_TMPFILE)
  file.fd = Descriptor(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (file.fd.get() >= 0) return file;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    ThrowErrno("cannot create a file in " + dir);
#endif
  for (int n = 0; n <= kSuffixedTries; ++n) {
    std::string name = ".corvane-" + RandomSuffix() + ".part";
    Descriptor fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
                                                    O_CLOEXEC, 0644));
    if (fd.get() >= 0) {
      file.fd = Descriptor(fd.release());
      file.temporary = std::move(name);
      return file;
    }
    if (errno != EEXIST) ThrowErrno("cannot create a file in " + dir);
  }
  ThrowErrno("no free temporary name in " + dir);
}

// Gives the complete file its name, unless the name is taken (false, errno EEXIST).
bool Name(int dir_fd, const Unnamed& file, const std::string& name) {
  if (file.temporary.empty()) {
    // linkat of the descriptor itself needs a privilege; through /proc it does not.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd.get());
    return ::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  // A link refuses a name that is taken, which a rename would replace.
  if (::linkat(dir_fd, file.temporary.c_str(), dir_fd, name.c_str(), 0) != 0) return false;
  ::unlinkat(dir_fd, file.temporary.c_str(), 0);
  return true;
}

// Saves a file as SaveFile says: `write(fd, path)` fills it while it has no name yet, and only
// the complete file gets its name, so that a saved file is whole under its name or not there.
template <class Write>
std::string SaveWith(const std::string& dir, TextView client_file_name, Write&& write) {
  Descriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) ThrowErrno("cannot open directory " + dir);
  const std::string base = SafeBaseName(client_file_name);
  Unnamed file = CreateUnnamed(dir_fd.get(), dir);
  try {
    write(file.fd.get(), dir);
    for (int n = 0; n <= kSuffixedTries; ++n) {
      const std::string name = n == 0 ? base : SuffixedName(base, RandomSuffix());
      // The name is one component and a link never replaces what is there, links included, so
      // the file is always new and always directly inside dir.
      if (Name(dir_fd.get(), file, name))
        return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
      if (errno != EEXIST) ThrowErrno("cannot name " + name + " in " + dir);
    }
    errno = EEXIST;
    ThrowErrno("no free name for " + base + " in " + dir);
  } catch (...) {
    if (!file.temporary.empty()) ::unlinkat(dir_fd.get(), file.temporary.c_str(), 0);
    throw;
  }
}

}  // namespace

std::string SaveFile(const std::string& dir, TextView client_file_name,
                     const std::vector<std::uint8_t>& bytes) {
  return SaveWith(dir, client_file_name, [&](int fd, const std::string& path) {
    WriteAll(fd, bytes.data(), bytes.size(), path);
  });
}

std::string SaveFile(const std::string& dir, TextView client_file_name, const UploadFile& file) {
  return SaveWith(dir, client_file_name, [&](int fd, const std::string&) {
    // A file in a spool is copied by the kernel, never through this process.
    file.WriteTo(fd);
  });
}

}  // namespace corvane::report
