// Every setting of the hosts, in one table: corvane-serve's command-line options and
// corvane-cgi's environment variables are read from it, their help texts are written from it,
// and their defaults are the field initializers of HostSettings below (nowhere else).
//
// To add a setting:
//   1. add its field with its default to HostSettings;
//   2. add its row to kSettings in host_settings.cpp: the option of corvane-serve and the
//      environment variable of corvane-cgi (leave one empty for a setting of one host only),
//      the field, the range of a number, the words of a choice, one line of help.
// The value is then read, range-checked, refused with a clear message and shown in --help by
// both hosts; no host parses a setting by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/settings.hpp"
#include "report/charset.h"
#include "upload_page.h"

namespace corvane::host {

// The system's directory for temporary files: $TMPDIR, else /tmp.
std::string TempDirectory();

struct HostSettings {
  // Listening and threads (corvane-serve).
  std::string host = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: any free port (the one taken is printed)
  unsigned threads = 0;       // page threads; 0: one per core
  unsigned io_threads = 0;    // threads doing the socket work; 0: one per core
  // Bodies.
  std::int64_t max_body = std::int64_t{1} << 30;  // larger bodies are answered 413 unread
  // Deadlines, in seconds.
  int header_timeout = 10;       // the whole header block of a request
  int read_timeout = 30;         // between two reads of a body (and two writes of an answer)
  int keep_alive_timeout = 30;   // idle between two requests on one connection
  std::int64_t min_rate = 1024;  // bytes/s a body must average once `min_rate_grace` is over
  int min_rate_grace = 10;
  std::int32_t script_timeout = -1;  // Tamrel.Timeout for every page, from its start; -1: none
  int drain_timeout = 0;     // how long a stop goes on serving, /healthz 503, before it begins
  int shutdown_timeout = 10;  // how long a stop waits for running requests
  // Caps.
  std::int64_t max_connections = 0;             // 0: 10,000, or what the file limit allows if fewer
  std::int64_t max_connections_per_client = 0;  // 0: a quarter of the connections allowed
  std::int64_t max_queue = 0;                   // pages waiting for a thread; 0: 4 x threads
  // corvane-serve: of one request body kept in memory before it moves to a file.
  std::int64_t spool_memory = static_cast<std::int64_t>(SpoolSettings::kDefaultThreshold);
  std::int64_t max_memory = std::int64_t{256} << 20;  // all bodies in memory together
  // corvane-cgi: of one file's content kept in memory before it moves to a file.
  std::int64_t spool_threshold = static_cast<std::int64_t>(SpoolSettings::kDefaultThreshold);
  std::string spool_dir = TempDirectory();  // where content past those goes
  std::int32_t read_block_size = 0;         // Tamrel.ReadBlockSize; 0: the component's default
  std::string save_dir;                     // also store uploaded files here; empty: don't
  bool log_json = false;                    // access log lines as JSON objects instead of text
  std::string trusted_proxies;  // comma-separated networks whose X-Forwarded-* are believed
  report::Charset charset = report::Charset::kUtf8;  // the form's texts in the JSON result
  HostLimits limits;                                 // what one form may hold
  std::string accept_types;  // the files taken, by type (see accept_types.h); empty: all
  // corvane-serve as a gateway (hosts/gateway): where files go, and the application it asks
  // and tells. None of these holds a secret: those are in the files they name.
  std::string store;        // s3://BUCKET/PREFIX
  std::string s3_endpoint;  // empty: AWS's endpoint of the region
  std::string s3_region = "us-east-1";
  bool s3_path_style = false;
  std::string s3_credentials;  // a shared-credentials file; empty: the AWS_* variables
  std::int64_t s3_multipart_threshold = std::int64_t{16} << 20;
  std::int64_t s3_part_size = std::int64_t{8} << 20;
  int s3_parts_in_flight = 4;
  int store_timeout = 30;
  std::string authorize_url;
  std::string forward_url;
  std::string forward_headers;  // comma-separated header names
  std::string forward_secret_file;
  int forward_timeout = 30;
};

// Where a row's value goes: a field of HostSettings, or of its form limits.
using SettingField = std::variant<std::int64_t HostSettings::*, int HostSettings::*,
                                  unsigned HostSettings::*, std::uint16_t HostSettings::*,
                                  std::int64_t HostLimits::*, std::string HostSettings::*,
                                  bool HostSettings::*, report::Charset HostSettings::*>;

struct SettingWord {
  std::string_view word;  // matched without regard to case
  int value;              // what a choice field gets (a bool: 0 or 1; an enum: its value)
};

enum class SettingKind {
  kNumber,     // a whole decimal number in [low, high]; with `suffixes`, K/M/G/T (binary) too
  kText,       // any text
  kDirectory,  // an existing directory this process can write to (checked at start), or empty
  kChoice,     // one of `words`
};

struct Setting {
  std::string_view option = {};  // corvane-serve's "--name"; empty: not an option of corvane-serve
  std::string_view env = {};     // corvane-cgi's variable; empty: not read by corvane-cgi
  SettingKind kind = SettingKind::kNumber;
  SettingField field = {};
  std::string_view arg = {};  // the value's name in the help texts: BYTES, N, S, DIR...
  std::int64_t low = 0, high = 0;
  bool suffixes = false;
  std::span<const SettingWord> words = {};
  std::string_view help = {};  // one line, wrapped when shown; "{words}": a choice's words
  // Shown instead of the field's default; "{--option}" becomes that row's name for each host.
  std::string_view default_text = {};
  // A choice whose option may stand alone, meaning its word worth 1 ("--name"); a value then
  // comes only as "--name=WORD", never from the next argument.
  bool flag = false;
  // A text that may be given more than once: each value is added to a comma-separated list.
  bool repeats = false;
};

// The rows, in the order the help texts list them.
std::span<const Setting> SettingsTable();

struct SettingsRead {
  HostSettings settings;
  bool help = false;  // --help was asked for
  std::string error;  // what was wrong, naming the option or variable
};

// corvane-serve: "--name VALUE" or "--name=VALUE" for every row with an option; --help.
// Directories are checked once all arguments are read.
SettingsRead ReadArguments(int argc, const char* const* argv);

// corvane-cgi: every row with a variable; unset or empty leaves the default. `get` returns a
// variable's value or nullptr (std::getenv by default).
using EnvironmentGetter = std::function<const char*(const char* name)>;
SettingsRead ReadEnvironment(EnvironmentGetter get = nullptr);

// The rows of one host as help lines: "  --max-body BYTES   largest ... (default 1G)".
std::string OptionsHelp();
std::string EnvironmentHelp();

// "1G", "16K", "1000": a byte count with the largest binary suffix that states it exactly.
std::string FormatSize(std::int64_t bytes);

}  // namespace corvane::host
