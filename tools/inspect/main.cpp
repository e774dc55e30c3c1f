// corvane-inspect: runs a captured multipart/form-data body through Tamrel, as a page would
// receive it, and prints what the run filed as the JSON result the hosts also produce.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "file_request.h"
#include "report/upload_report.h"

namespace corvane::inspect {
namespace {

// kUsageError is also returned when the JSON was printed but some file could not be saved, so 2
// does not mean that there was no output.
constexpr int kFinished = 0;
constexpr int kRunFailed = 1;
constexpr int kUsageError = 2;

constexpr char kUsage[] =
    "usage: corvane-inspect [options] BODY\n"
    "Runs a captured multipart/form-data body (a file, or - for standard input) through\n"
    "Tamrel and prints the fields and files it filed as one JSON object.\n"
    "\n"
    "  --block-size N   set ReadBlockSize (values below 64 leave the component's own)\n"
    "  --timeout N      set Timeout (the script time-out the host is given)\n"
    "  --debug N        set DebugMode after creating the Tamrel\n"
    "  --replay         replay the body through DebugInput instead of a host request\n"
    "                   (no request, so \"size\" is 0)\n"
    "  --content        add each file's bytes as base64 (\"content\")\n"
    "  --extract DIR    save each file in DIR under a safe name (\"saved_as\")\n"
    "  --charset NAME   read the form's texts as utf-8 (default; text that is not valid\n"
    "                   UTF-8 also comes as base64 under \"<key>_bytes\") or latin1\n"
    "                   (each byte as its code point, for byte-exact comparisons)\n"
    "  --max-parts N, --max-files N, --max-part-header BYTES, --max-file-size BYTES,\n"
    "  --max-field-size BYTES, --max-fields-size BYTES\n"
    "                   what the form may hold (default: no limit); a run past one fails\n"
    "  --help           print this and exit\n"
    "\n"
    "Exit status: 0 the run finished, 1 the run failed (the JSON has the error),\n"
    "2 bad usage, an unreadable body or a file that could not be saved.\n";

// What the command line asked for. An optional stays empty when its option is absent, and Run then
// leaves the component's own setting alone, which a default of 0 could not express.
struct Settings {
  std::string body_path;
  std::optional<std::int32_t> block_size;
  std::optional<std::int32_t> timeout;
  std::optional<std::int32_t> debug;
  bool replay = false;
  report::Options report;
  FormLimits limits;
};

// A failure the user can fix: says what happened; main prints it and exits with 2.
struct UsageError {
  std::string message;
  bool about_usage = true;  // the command line was wrong, so point at --help
};

// Accepts a whole decimal number and nothing else: 12x stops early and fails the end test,
// 2147483648 is out of range, and an empty text, a leading plus sign or a leading space is refused
// too.
std::int32_t ParseInt(std::string_view option, std::string_view text) {
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError{std::string(option) + " needs a 32-bit integer, not '" + std::string(text) +
                     "'"};
  }
  return value;
}

// A count or size of 0 or more, 64-bit (a file past 2 GiB may be limited).
std::uint64_t ParseCount(std::string_view option, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw UsageError{std::string(option) + " needs a number of 0 or more, not '" +
                     std::string(text) + "'"};
  }
  return value;
}

// Returns nullopt for --help.
std::optional<Settings> ParseArgs(int argc, char** argv) {
  Settings settings;
  std::vector<std::string_view> bodies;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_done || arg == "-" || !arg.starts_with("--")) {
      bodies.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    auto value = [&]() -> std::string_view {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) throw UsageError{std::string(name) + " needs a value"};
      return argv[++i];
    };
    auto no_value = [&] {
      if (inline_value) throw UsageError{std::string(name) + " takes no value"};
    };
    if (name == "--help") {
      return std::nullopt;
    } else if (name == "--block-size") {
      settings.block_size = ParseInt(name, value());
    } else if (name == "--timeout") {
      settings.timeout = ParseInt(name, value());
    } else if (name == "--debug") {
      settings.debug = ParseInt(name, value());
    } else if (name == "--replay") {
      no_value();
      settings.replay = true;
    } else if (name == "--content") {
      no_value();
      settings.report.include_content = true;
    } else if (name == "--charset") {
      const std::string_view charset = value();
      const std::optional<report::Charset> named = report::CharsetNamed(charset);
      if (!named) {
        throw UsageError{"--charset takes utf-8 or latin1, not '" + std::string(charset) + "'"};
      }
      settings.report.charset = *named;
    } else if (name == "--max-parts" || name == "--max-files" || name == "--max-part-header" ||
               name == "--max-file-size" || name == "--max-field-size" ||
               name == "--max-fields-size") {
      const std::uint64_t n = ParseCount(name, value());
      FormLimits& l = settings.limits;
      (name == "--max-parts"         ? l.max_parts
       : name == "--max-files"       ? l.max_files
       : name == "--max-part-header" ? l.max_part_header
       : name == "--max-file-size"   ? l.max_file_size
       : name == "--max-field-size"  ? l.max_field_size
                                     : l.max_fields_size) = n;
    } else if (name == "--extract") {
      settings.report.save_dir = value();
      if (settings.report.save_dir.empty()) throw UsageError{"--extract needs a directory"};
    } else {
      throw UsageError{"unknown option " + std::string(name)};
    }
  }
  if (bodies.size() != 1) {
    throw UsageError{bodies.empty() ? "no body file given" : "give exactly one body file"};
  }
  settings.body_path = bodies.front();
  // Replay happens only while the debug level is positive; a level that switches it off
  // would silently run an empty upload instead.
  if (settings.replay && settings.debug && *settings.debug <= 0) {
    throw UsageError{"--replay needs a --debug level above 0"};
  }
  return settings;
}

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void ThrowUnreadable(const std::string& path) {
  throw UsageError{"cannot read " + path + ": " + std::strerror(errno), false};
}

// `replay`: the body becomes DebugInput, a text of at most 2147483647 characters.
std::vector<std::uint8_t> ReadWhole(int fd, const std::string& path, bool replay) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowUnreadable(path);
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (replay &&
        bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw UsageError{path + " is larger than the 2147483647 bytes a replay can hold", false};
    }
  }
}

// A server that only remembers the script time-out the page set (-1 when none).
struct RecordingServer : HostServer {
  void SetScriptTimeout(std::int32_t seconds) override { timeout = seconds; }
  std::int32_t timeout = -1;
};

// What a capture begins with, for telling a user why a body was refused.
constexpr std::size_t kHeadBytes = 64;

// The body as a host request: a regular file is read on demand; standard input and other
// streams have no size up front, so they are read whole first. `head` gets the first bytes.
std::unique_ptr<HostRequest> OpenBody(const std::string& path, std::vector<std::uint8_t>* whole,
                                      std::string& head) {
  int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowUnreadable(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    ThrowUnreadable(path);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw UsageError{path + " is a directory, not a body file", false};
  }
  if (S_ISREG(st.st_mode) && !whole) {
    head.resize(kHeadBytes);
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return std::make_unique<FileRequest>(fd, static_cast<std::int64_t>(st.st_size), path);
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = ReadWhole(fd, path, whole != nullptr);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  head.assign(bytes.begin(), bytes.begin() + std::min(bytes.size(), kHeadBytes));
  if (whole) {
    *whole = std::move(bytes);
    return nullptr;
  }
  return std::make_unique<BufferRequest>(std::move(bytes));
}

// Creates one directory level; a missing parent is an error. An existing directory is used as it
// is, and so is a link to one, because stat follows links.
void PrepareSaveDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      throw UsageError{"--extract: " + dir + " is not a directory", false};
    }
    return;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    throw UsageError{"--extract: cannot create " + dir + ": " + std::strerror(errno), false};
  }
}

// The usual ways a hand-made capture goes wrong, said in words: the component itself only
// reports that the body did not end with its closing delimiter.
void HintAtBody(const std::string& head) {
  if (head.empty()) return;
  std::size_t line_end = head.find("\r\n");
  if (!head.starts_with("--")) {
    std::cerr << "corvane-inspect: hint: the body does not begin with a boundary line (\"--...\");"
                 " give the request body only, without the request line and headers\n";
  } else if (line_end == std::string::npos) {
    std::cerr << "corvane-inspect: hint: the first line does not end with CR LF within 64 bytes;"
                 " multipart bodies need CR LF line ends (was the capture saved with LF only?)\n";
  }
}

int Run(const Settings& settings) {
  if (!settings.report.save_dir.empty()) PrepareSaveDir(settings.report.save_dir);

  std::vector<std::uint8_t> replay_body;
  std::string head;
  std::unique_ptr<HostRequest> request =
      OpenBody(settings.body_path, settings.replay ? &replay_body : nullptr, head);
  RecordingServer server;

  SetProcessFormLimits(settings.limits);
  Upload upload;
  if (settings.block_size) upload.SetReadBlockSize(*settings.block_size);
  if (settings.timeout) upload.SetTimeout(*settings.timeout);
  if (settings.replay) {
    upload.SetDebugMode(settings.debug.value_or(1));
    upload.SetDebugInput(Text(replay_body.begin(), replay_body.end()));
    replay_body = {};
  } else if (settings.debug) {
    upload.SetDebugMode(*settings.debug);
  }

  std::optional<Failure> failure;
  report::Options report_options = settings.report;
  TakeFormLimitPart();  // what an earlier run left
  try {
    // Replay runs with no host at all: that is what makes the component read DebugInput.
    if (settings.replay) {
      upload.ReadWithoutHost();
    } else {
      upload.Read(*request, &server);
    }
  } catch (const Failure& f) {
    failure = f;
    // The part that crossed a form limit, beside the number.
    if (IsFormLimitFailure(f.number())) report_options.limit_part = TakeFormLimitPart();
  }
  std::size_t unsaved = 0;
  const std::string json =
      report::UploadJson(upload, failure ? &*failure : nullptr, report_options, &unsaved);
  std::cout << json << '\n' << std::flush;
  if (unsaved > 0) {
    std::cerr << "corvane-inspect: " << unsaved
              << " file(s) could not be saved (see \"save_error\")\n";
    return kUsageError;
  }
  if (server.timeout >= 0) {
    std::cerr << "corvane-inspect: the host's script time-out was set to " << server.timeout
              << " s\n";
  }
  if (failure) HintAtBody(head);
  return failure ? kRunFailed : kFinished;
}

}  // namespace
}  // namespace corvane::inspect

int main(int argc, char** argv) {
  using namespace corvane::inspect;
  try {
    std::optional<Settings> settings = ParseArgs(argc, argv);
    if (!settings) {
      std::cout << kUsage;
      return kFinished;
    }
    return Run(*settings);
  } catch (const UsageError& e) {
    std::cerr << "corvane-inspect: " << e.message
              << (e.about_usage ? " (see corvane-inspect --help)\n" : "\n");
    // A UsageError is thrown before Run prints its JSON, so standard output stays empty here,
    // unlike the unsaved files that share this status.
    return kUsageError;
  } catch (const corvane::Failure& f) {
    // Only reading the results can get here (a content that does not narrow to bytes).
    std::cerr << "corvane-inspect: " << corvane::ToUtf8(f.description()) << '\n';
    return kRunFailed;
  }
}
