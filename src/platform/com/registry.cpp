/*
 * Stores a tree of named keys, each holding string values, in one text file per user or at a path
 * set by the environment. No tree is kept between calls: a lookup loads the file afresh without
 * locking, while a change takes a lock, loads the tree, edits it in memory and replaces the whole
 * file by rename. That rename is what lets lookups go without the lock. Names compare without
 * regard to ASCII case, and failures are thrown as ComError.
 */
#include "registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boundary.h"

namespace corvane::com::registry {
namespace {

// The file begins with this, so that whoever opens it knows what they are looking at.
constexpr std::string_view kFileHeader =
    "; comrt registry: one [key] section per key, then its values, @ being the default value.\n"
    "; Values are \"quoted\", with \\\\ \\\" \\n \\r \\t and \\xHH escapes. Rewritten whole on "
    "every change.\n";

// Folds ASCII letters only, independent of the locale. Names that differ in the case of a
// non-ASCII letter are therefore different names.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Orders children within a key. It must fold case exactly as iequal does, because find_child
// locates a position with this and confirms the match with iequal. Comparing as unsigned keeps the
// order of non-ASCII bytes the same whether or not char is signed.
bool iless(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
  });
}

std::string system_message(int error) {
  return std::strerror(error);
}

// Throws, so code after a call is not reached. Callers that must close a descriptor first do so
// before calling.
[[noreturn]] void fail_read(const std::string& path, const std::string& why) {
  throw ComError(REGDB_E_READREGDB, "cannot read the registry file " + path + ": " + why);
}

[[noreturn]] void fail_write(const std::string& path, const std::string& why) {
  throw ComError(REGDB_E_WRITEREGDB, "cannot write the registry file " + path + ": " + why);
}

// ---- text form -------------------------------------------------------------------------------

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (const char c : text) {
    // The range test below needs the unsigned value: with a signed char, bytes from 0x80 up would
    // be negative and be escaped as control characters. As it is, UTF-8 text is written unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control characters become two hex digits, 0x1B being written as \x1B. Together
        // with the named escapes this keeps each value on a single line, which parse depends on.
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes a key's section and then its children, passing its full path down. A key without values
// still gets its section line, so it survives being written and read back.
void append_key(std::string& out, const Key& key, const std::string& parent_path) {
  const std::string path = parent_path.empty() ? key.name : parent_path + '\\' + key.name;
  out += "\n[";
  out += path;
  out += "]\n";
  for (const auto& [name, value] : key.values) {
    if (name.empty()) {
      out += '@';
    } else {
      append_quoted(out, name);
    }
    out += '=';
    append_quoted(out, value);
    out += '\n';
  }
  for (const auto& child : key.children) append_key(out, *child, path);
}

// Reads a quoted string starting at line[*at] == '"'; leaves *at after the closing quote.
std::optional<std::string> read_quoted(std::string_view line, size_t* at) {
  std::string out;
  size_t i = *at + 1;
  while (i < line.size() && line[i] != '"') {
    if (line[i] != '\\') {
      out += line[i++];
      continue;
    }
    // A backslash that ends the line has nothing to escape, so the string is malformed.
    if (++i >= line.size()) return std::nullopt;
    switch (line[i++]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        const auto hex = [](char c) {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          return -1;
        };
        // Here i is at the first hex digit. The length is tested before either digit is read; "1B"
        // then gives 1 * 16 + 11 = 27.
        if (i + 2 > line.size() || hex(line[i]) < 0 || hex(line[i + 1]) < 0) return std::nullopt;
        out += static_cast<char>(hex(line[i]) * 16 + hex(line[i + 1]));
        i += 2;
        break;
      }
      default:
        // Unknown escapes are an error rather than being taken literally.
        return std::nullopt;
    }
  }
  // The line ended before a closing quote; *at keeps its old value.
  if (i >= line.size()) return std::nullopt;
  *at = i + 1;
  return out;
}

std::string_view trim(std::string_view s) {
  // Counting '\r' as blank lets files with CRLF line ends parse the same way.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// ---- files -----------------------------------------------------------------------------------

std::string directory_of(const std::string& path) {
  // A bare file name lies in ".", and "/name" lies in "/"; otherwise everything before the last
  // slash is returned.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The registry's directory, created (0700, as for per-user data) when missing.
void make_directories(const std::string& path) {
  const std::string dir = directory_of(path);
  // Creates each prefix that ends at a slash or at the end of dir, parents first: "/a/b" gives
  // "/a", then "/a/b". Starting at 1 skips the empty prefix before a leading slash.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string prefix = dir.substr(0, at);
    // EEXIST covers both a directory that was already there and one that another process has just
    // made.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      fail_write(path, "cannot create directory " + prefix + ": " + system_message(errno));
    }
  }
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is reported as nullopt, distinct from an empty one; any other failure to open
    // throws.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail_read(path, system_message(errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      ::close(fd);
      fail_read(path, system_message(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Key load(const std::string& path) {
  const auto text = read_file(path);
  // A registry that does not exist yet reads as an empty tree.
  return text ? parse(*text, path) : Key{};
}

void write_all(int fd, std::string_view text, const std::string& path) {
  // A single write may accept only part of the text, so the loop goes on with the rest and retries
  // after a signal.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_write(path, system_message(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A new file next to the old one, flushed to disk, then renamed over it: a reader sees the old
// registry or the new one, never a part of either, and a crash leaves one of the two.
void replace_file(const std::string& path, std::string_view text) {
  const std::string dir = directory_of(path);
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file shares the target's directory because rename is atomic only within one file
  // system. mkstemp replaces the X's with a unique suffix.
  std::string temp = dir + "/." + base + ".new.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail_write(path, "cannot create a file in " + dir + ": " + system_message(errno));
  bool closed = false;
  try {
    struct stat old;
    // mkstemp creates the file readable by its owner only, so the permissions of the old registry
    // are copied over, or 0644 is used for a first one.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) fail_write(path, system_message(errno));
    write_all(fd, text, path);
    // Must come before the rename; otherwise a crash could leave the registry's name on a file
    // whose contents never reached the disk.
    if (::fsync(fd) != 0) fail_write(path, system_message(errno));
    // Set before the call because a failing close may already have released the descriptor.
    // Closing it again in the handler could hit a descriptor opened by another thread.
    closed = true;
    if (::close(fd) != 0) fail_write(path, system_message(errno));
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail_write(path, system_message(error));
  }
  // The rename itself must reach the disk too.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures from here on are not reported, as the new file is already in place.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

// Holds the exclusive advisory lock that serialises read-modify-write cycles between processes.
class FileLock {
 public:
  explicit FileLock(const std::string& registry_path) {
    // The lock lives in a file of its own because replace_file puts a new file under the
    // registry's name. A lock on the registry itself would stay with the replaced file and not
    // exclude a process that opened the new one.
    const std::string path = registry_path + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) fail_write(registry_path, "cannot open the lock file: " + system_message(errno));
    // Waits without a time limit until the lock is free. A change callback must not start another
    // modify on the same registry, since that would open the lock file again and wait for itself.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      fail_write(registry_path, "cannot lock: " + system_message(error));
    }
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock
  // A copy would close the same descriptor twice.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Tells modify what a missing registry file means: start from an empty tree, or return false at
// once.
enum class Absent { create, nothing_to_do };

// One locked read-modify-write; change returns whether it changed anything worth writing. A
// removal from a registry that does not exist yet creates nothing, not even its directory.
template <class Change>
bool modify(Absent if_absent, Change&& change) {
  const std::string path = file_path();
  struct stat info;
  // Only ENOENT ends the call early. Other errors go on to the steps below, which report them.
  if (if_absent == Absent::nothing_to_do && ::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
    return false;
  }
  make_directories(path);
  FileLock lock(path);
  // Loading has to happen under the lock; a tree read earlier could lack another process's change,
  // and writing it back would erase that change.
  Key root = load(path);
  const bool changed = change(root);
  // Without a change the file is left alone. If the callback throws, nothing is written and the
  // lock is released on the way out.
  if (changed) replace_file(path, serialize(root));
  return changed;
}

// Walks down one name at a time and gives nullptr at the first missing one. The result points into
// root and is valid only while that tree lives.
const Key* find_key(const Key& root, std::string_view path) {
  const Key* key = &root;
  for (const auto name : split_key(path)) {
    key = key->find_child(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

}  // namespace

// ---- Key -------------------------------------------------------------------------------------

Key* Key::find_child(std::string_view child_name) const {
  // A binary search, which needs children sorted by iless; child() keeps them so by inserting at
  // the position found this way.
  const auto at = std::lower_bound(
      children.begin(), children.end(), child_name,
      [](const std::unique_ptr<Key>& k, std::string_view n) { return iless(k->name, n); });
  return at != children.end() && iequal((*at)->name, child_name) ? at->get() : nullptr;
}

// Finds or creates the child. An existing one keeps its spelling, so asking for "clsid" returns a
// key stored as "CLSID". The returned reference survives later insertions, because the vector
// holds pointers and the keys themselves do not move.
Key& Key::child(std::string_view child_name) {
  const auto at = std::lower_bound(
      children.begin(), children.end(), child_name,
      [](const std::unique_ptr<Key>& k, std::string_view n) { return iless(k->name, n); });
  if (at != children.end() && iequal((*at)->name, child_name)) return **at;
  auto fresh = std::make_unique<Key>();
  fresh->name = std::string(child_name);
  return **children.insert(at, std::move(fresh));
}

// Removes the child with everything below it; the remaining children stay sorted.
bool Key::erase_child(std::string_view child_name) {
  const auto at = std::find_if(children.begin(), children.end(),
                               [&](const auto& k) { return iequal(k->name, child_name); });
  if (at == children.end()) return false;
  children.erase(at);
  return true;
}

// Values are kept unsorted, hence the linear search. The default value is the one with the empty
// name.
const std::string* Key::find_value(std::string_view value_name) const {
  for (const auto& [name, value] : values) {
    if (iequal(name, value_name)) return &value;
  }
  return nullptr;
}

// Returns whether anything changed, which decides if modify rewrites the file. Names match in any
// case, but the value is compared exactly, and an existing name keeps its spelling.
bool Key::set_value(std::string_view value_name, std::string_view value) {
  for (auto& [name, existing] : values) {
    if (!iequal(name, value_name)) continue;
    if (existing == value) return false;
    existing = std::string(value);
    return true;
  }
  // The default value reads first, as the key's own.
  const auto at = value_name.empty() ? values.begin() : values.end();
  values.emplace(at, std::string(value_name), std::string(value));
  return true;
}

bool Key::erase_value(std::string_view value_name) {
  const auto at = std::find_if(values.begin(), values.end(),
                               [&](const auto& v) { return iequal(v.first, value_name); });
  if (at == values.end()) return false;
  values.erase(at);
  return true;
}

// ---- paths -----------------------------------------------------------------------------------

std::vector<std::string_view> split_key(std::string_view path) {
  // The names are views into path, so its storage must outlive the result.
  std::vector<std::string_view> names;
  if (path.empty()) throw ComError(E_INVALIDARG, "a registry key needs a name");
  // append_key writes paths without escapes, so a newline in a name would break the key's line in
  // the file.
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw ComError(E_INVALIDARG,
                     "registry key \"" + std::string(path) + "\" holds a control character");
    }
  }
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end - start);
    // Catches a leading, trailing or doubled backslash: "A\" yields "A" and then an empty name.
    if (name.empty()) {
      throw ComError(E_INVALIDARG,
                     "registry key \"" + std::string(path) + "\" has an empty name in it");
    }
    names.push_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

// Evaluated anew on each operation. The explicit path wins, then the XDG data directory, then the
// home directory; an empty variable counts as unset.
std::string file_path() {
  const auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  if (std::string explicit_path = env("CORVANE_COM_REGISTRY"); !explicit_path.empty()) {
    return explicit_path;
  }
  // A relative XDG_DATA_HOME is to be ignored.
  if (std::string data = env("XDG_DATA_HOME"); !data.empty() && data.front() == '/') {
    return data + "/corvane/registry";
  }
  std::string home = env("HOME");
  if (home.empty()) {
    // Without HOME, the user database supplies the home directory.
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
      home = user->pw_dir;
    }
  }
  if (home.empty()) {
    throw ComError(REGDB_E_READREGDB,
                   "no home directory to keep the registry in; set CORVANE_COM_REGISTRY");
  }
  return home + "/.local/share/corvane/registry";
}

// ---- text ------------------------------------------------------------------------------------

std::string serialize(const Key& root) {
  std::string out(kFileHeader);
  // The root has no name and gets no section, so output starts with its children.
  for (const auto& key : root.children) append_key(out, *key, "");
  return out;
}

// Rebuilds the tree that serialize wrote, also accepting hand-edited text with extra blanks or
// comments. The second argument is used only in error messages.
Key parse(std::string_view text, const std::string& where) {
  Key root;
  Key* current = nullptr;
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Ends in a throw, so the code after each check may rely on the condition it tested, such as
    // dereferencing quoted.
    const auto fail = [&](const std::string& why) {
      fail_read(where, "line " + std::to_string(line_number) + ": " + why);
    };
    // Comments are not stored in the tree, so the next rewrite drops them.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, so the substr below has at least two characters to work with.
      if (line.back() != ']') fail("a key line must end with ]");
      current = &root;
      try {
        for (const auto name : split_key(line.substr(1, line.size() - 2))) {
          // Creates missing parents on the way, so sections may come in any order, and a repeated
          // section adds to the same key.
          current = &current->child(name);
        }
      } catch (const ComError& e) {
        // Turns the caller-style error of split_key into a read error with the line number.
        fail(e.what());
      }
      continue;
    }
    if (current == nullptr) fail("a value before the first [key]");
    std::string name;
    size_t at = 0;
    if (line.front() == '@') {
      at = 1;
    } else if (line.front() == '"') {
      auto quoted = read_quoted(line, &at);
      if (!quoted) fail("an unterminated or badly escaped value name");
      name = std::move(*quoted);
      if (name.empty()) fail("the default value is written @, not \"\"");
    } else {
      fail("expected [key], @=\"value\" or \"name\"=\"value\"");
    }
    const std::string_view rest = trim(line.substr(at));
    if (rest.empty() || rest.front() != '=') fail("expected = after the value name");
    const std::string_view quoted_value = trim(rest.substr(1));
    size_t value_at = 0;
    if (quoted_value.empty() || quoted_value.front() != '"') fail("a value must be \"quoted\"");
    auto value = read_quoted(quoted_value, &value_at);
    if (!value) fail("an unterminated or badly escaped value");
    // value_at is just past the closing quote, so even a comment after the value is rejected.
    if (value_at != quoted_value.size()) fail("text after the value");
    // When a name occurs twice in a key, the later line wins.
    current->set_value(name, *value);
  }
  return root;
}

// ---- operations ------------------------------------------------------------------------------

std::optional<std::string> get_value(std::string_view key, std::string_view name) {
  split_key(key);  // a malformed key is the caller's error even when the file is absent
  const Key root = load(file_path());
  const Key* found = find_key(root, key);
  if (found == nullptr) return std::nullopt;
  const std::string* value = found->find_value(name);
  // Copies the value out, because the tree it points into is destroyed on return.
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

bool key_exists(std::string_view key) {
  split_key(key);
  const Key root = load(file_path());
  return find_key(root, key) != nullptr;
}

// Creates the key and its missing parents as needed. Storing a value that is already there does
// not rewrite the file.
void set_value(std::string_view key, std::string_view name, std::string_view value) {
  const auto names = split_key(key);
  modify(Absent::create, [&](Key& root) {
    Key* at = &root;
    bool created = false;
    for (const auto n : names) {
      // Has to be asked before child(), which creates the key and would hide that it was missing.
      created = created || at->find_child(n) == nullptr;
      at = &at->child(n);
    }
    const bool changed = at->set_value(name, value);
    return created || changed;
  });
}

// Returns false when the key or the value is missing. The key stays even after losing its last
// value.
bool delete_value(std::string_view key, std::string_view name) {
  split_key(key);
  return modify(Absent::nothing_to_do, [&](Key& root) {
    // The cast is valid because root itself is not const here; find_key merely returns a const
    // view of it.
    Key* found = const_cast<Key*>(find_key(root, key));
    return found != nullptr && found->erase_value(name);
  });
}

bool delete_tree(std::string_view key) {
  const auto names = split_key(key);
  return modify(Absent::nothing_to_do, [&](Key& root) {
    Key* parent = &root;
    // Stops one name short, as the parent does the erasing: for A\B\C it walks to B and removes C.
    // With a single name the loop does not run and the root is the parent.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      parent = parent->find_child(names[i]);
      if (parent == nullptr) return false;
    }
    return parent->erase_child(names.back());
  });
}

}  // namespace corvane::com::registry
