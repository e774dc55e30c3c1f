/*
 * Turns command-line options or environment variables into a HostSettings through one table,
 * kSettings, whose rows tie a name to a field, a kind, a range and a help text. ReadArguments and
 * ReadEnvironment pair each value with its row and hand it to Apply, which parses it by kind and
 * stores it through the row's member pointer. Finish then checks the directories and fills in
 * defaults that depend on the machine or on another setting. The help texts come from the same
 * rows, so a new row is parsed and documented at once. Reading stops at the first error, which is
 * left in the SettingsRead.
 */
#include "host_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "text.h"

namespace corvane::host {

// An empty TMPDIR counts as unset, so the result is never an empty string. Whether the directory
// exists is not checked here.
std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

namespace {

using S = HostSettings;
using L = HostLimits;
using K = SettingKind;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// Shifted as a 64-bit value, because a 32-bit int cannot be shifted by 40.
constexpr std::int64_t kTebi = std::int64_t{1} << 40;
// Sizes of bodies and files: the largest file ext4 holds. Counts and sizes the component keeps
// in memory (parts, header blocks, field values) stay 32-bit.
constexpr std::int64_t kLargestSize = 16 * kTebi;

// The value is stored, not the word, so "off" and "no" mean the same. The order matters too: a
// bare flag takes the first word whose value is 1, here "on".
constexpr SettingWord kOnOff[] = {{"off", 0}, {"on", 1}, {"no", 0}, {"yes", 1}};
constexpr SettingWord kLogFormats[] = {{"text", 0}, {"json", 1}};
// Both spellings of a charset are accepted, but only the first of each value is shown, so help and
// errors read "utf-8 or latin1".
constexpr SettingWord kCharsets[] = {{"utf-8", static_cast<int>(report::Charset::kUtf8)},
                                     {"utf8", static_cast<int>(report::Charset::kUtf8)},
                                     {"latin1", static_cast<int>(report::Charset::kLatin1)},
                                     {"iso-8859-1", static_cast<int>(report::Charset::kLatin1)}};

// clang-format off
const Setting kSettings[] = {
    {.option = "--host", .kind = K::kText, .field = &S::host, .arg = "ADDR",
     .help = "address to listen on, ::1 for IPv6"},
    {.option = "--port", .field = &S::port, .arg = "N", .low = 0, .high = 65535,
     .help = "port; 0 picks a free one, printed at start"},
    {.option = "--threads", .field = &S::threads, .arg = "N", .low = 1, .high = 1024,
     .help = "pages run at the same time", .default_text = "one per core"},
    {.option = "--io-threads", .field = &S::io_threads, .arg = "N", .low = 1, .high = 1024,
     .help = "threads receiving and sending", .default_text = "one per core"},
    {.option = "--max-body", .env = "CORVANE_MAX_BODY", .field = &S::max_body, .arg = "BYTES",
     .low = 0, .high = kLargestSize, .suffixes = true,
     .help = "largest request body on the wire; a larger one is answered 413 unread"},
    {.option = "--header-timeout", .field = &S::header_timeout, .arg = "S", .low = 1,
     .high = kDay, .help = "seconds for a request's whole header block"},
    {.option = "--read-timeout", .env = "CORVANE_READ_TIMEOUT", .field = &S::read_timeout,
     .arg = "S", .low = 1, .high = kDay, .help = "seconds a client may stall while sending"},
    {.option = "--min-rate", .field = &S::min_rate, .arg = "BYTES", .low = 0, .high = kInt32Max,
     .suffixes = true,
     .help = "bytes/s a body must average after the grace period, 0: no minimum; slower "
             "clients are answered 408"},
    {.option = "--min-rate-grace", .field = &S::min_rate_grace, .arg = "S", .low = 0,
     .high = kDay, .help = "seconds of a body before --min-rate applies"},
    {.option = "--keep-alive-timeout", .field = &S::keep_alive_timeout, .arg = "S", .low = 1,
     .high = kDay, .help = "seconds a connection may idle between requests"},
    {.option = "--script-timeout", .env = "CORVANE_SCRIPT_TIMEOUT", .field = &S::script_timeout,
     .arg = "S", .low = -1, .high = kDay,
     .help = "Tamrel.Timeout of every page, in seconds from its start, -1: none; a page past "
             "it is answered 503"},
    {.option = "--drain-timeout", .field = &S::drain_timeout, .arg = "S", .low = 0,
     .high = kDay,
     .help = "seconds a stop first goes on serving while /healthz answers 503, so that a load "
             "balancer sees it before connections are refused"},
    {.option = "--shutdown-timeout", .field = &S::shutdown_timeout, .arg = "S", .low = 0,
     .high = kDay, .help = "seconds a stop waits for running requests"},
    {.option = "--max-connections", .field = &S::max_connections, .arg = "N", .low = 1,
     .high = 10'000'000,
     .help = "open connections, at most what the file limit allows; beyond: 503 with "
             "Retry-After",
     .default_text = "10000, or what the file limit allows"},
    {.option = "--max-connections-per-client", .field = &S::max_connections_per_client,
     .arg = "N", .low = 1, .high = 10'000'000,
     .help = "open connections from one client (its address, or the one --trusted-proxy "
             "proxies name: then its requests in progress); beyond: 503 with Retry-After",
     .default_text = "a quarter of --max-connections"},
    {.option = "--trusted-proxy", .kind = K::kText, .field = &S::trusted_proxies,
     .arg = "CIDR[,CIDR]",
     .help = "proxies in front (networks or addresses, may be repeated): from them, the "
             "right-most address of X-Forwarded-For that is not one of them is the client, and "
             "X-Forwarded-Proto its scheme; from other peers, the peer",
     .repeats = true},
    {.option = "--max-queue", .field = &S::max_queue, .arg = "N", .low = 1, .high = 10'000'000,
     .help = "pages waiting for a thread; beyond: 503 with Retry-After",
     .default_text = "4 x --threads"},
    {.option = "--spool-memory", .field = &S::spool_memory, .arg = "BYTES", .low = 0,
     .high = kTebi, .suffixes = true,
     .help = "bytes of one body kept in memory before it moves to a file"},
    {.option = "--max-memory", .field = &S::max_memory, .arg = "BYTES", .low = 0, .high = kTebi,
     .suffixes = true, .help = "bytes of all bodies kept in memory together"},
    {.env = "CORVANE_SPOOL_THRESHOLD", .field = &S::spool_threshold, .arg = "BYTES", .low = 0,
     .high = kTebi, .suffixes = true,
     .help = "bytes of a file kept in memory before it moves to a temporary file, 0: always "
             "in memory"},
    {.option = "--spool-dir", .env = "CORVANE_SPOOL_DIR", .kind = K::kDirectory,
     .field = &S::spool_dir, .arg = "DIR",
     .help = "where content past that goes, in files with no name that vanish with the request",
     .default_text = "$TMPDIR or /tmp"},
    {.option = "--read-block-size", .field = &S::read_block_size, .arg = "N", .low = 64,
     .high = kInt32Max / 2, .suffixes = true, .help = "Tamrel.ReadBlockSize of every page",
     .default_text = "the component's own"},
    {.option = "--save", .env = "CORVANE_SAVE_DIR", .kind = K::kDirectory, .field = &S::save_dir,
     .arg = "DIR", .help = "also store uploaded files in this directory, under safe unique names"},
    {.option = "--log-format", .kind = K::kChoice, .field = &S::log_json, .arg = "FORMAT",
     .words = kLogFormats, .help = "access log lines on stderr: {words}"},
    {.option = "--charset", .env = "CORVANE_CHARSET", .kind = K::kChoice, .field = &S::charset,
     .arg = "NAME", .words = kCharsets,
     .help = "the form's texts in the JSON result: {words}; latin1 gives each byte as its code "
             "point"},
    {.option = "--max-parts", .env = "CORVANE_MAX_PARTS", .field = &L::max_parts, .arg = "N",
     .low = 0, .high = kInt32Max, .suffixes = true,
     .help = "most parts one form may have, 0: no limit; past it: 413"},
    {.option = "--max-files", .env = "CORVANE_MAX_FILES", .field = &L::max_files, .arg = "N",
     .low = 0, .high = kInt32Max, .suffixes = true,
     .help = "most files one form may have, 0: no limit; past it: 413"},
    {.option = "--max-part-header", .env = "CORVANE_MAX_PART_HEADER", .field = &L::max_part_header,
     .arg = "BYTES", .low = 0, .high = kInt32Max, .suffixes = true,
     .help = "largest header block of one part, 0: no limit; past it: 413"},
    {.option = "--max-file-size", .env = "CORVANE_MAX_FILE_SIZE", .field = &L::max_file_size,
     .arg = "BYTES", .low = 0, .high = kLargestSize, .suffixes = true,
     .help = "largest file, 0: no limit; past it: 413", .default_text = "{--max-body}"},
    {.option = "--max-field-size", .env = "CORVANE_MAX_FIELD_SIZE", .field = &L::max_field_size,
     .arg = "BYTES", .low = 0, .high = kInt32Max, .suffixes = true,
     .help = "largest field value, 0: no limit; past it: 413"},
    {.option = "--max-fields-size", .env = "CORVANE_MAX_FIELDS_SIZE",
     .field = &L::max_fields_size, .arg = "BYTES", .low = 0, .high = kInt32Max, .suffixes = true,
     .help = "all field values and part names of one form together (corvane-serve holds them "
             "from its memory cap while the page runs), 0: no limit; past it: 413"},
    {.option = "--accept-types", .env = "CORVANE_ACCEPT_TYPES", .kind = K::kText,
     .field = &S::accept_types, .arg = "LIST",
     .help = "take only files of these types: MIME types, patterns and extensions "
             "(image/*,.pdf), checked against each file's declared type, its name and its "
             "content (libmagic); another file: 415 (may be repeated)",
     .repeats = true},
    // The gateway: object storage, and the application behind corvane-serve.
    {.option = "--store", .kind = K::kText, .field = &S::store, .arg = "s3://BUCKET/PREFIX",
     .help = "keep uploaded files in this S3 bucket (under PREFIX/DATE/REQUEST-ID/NAME); a "
             "request whose files cannot all be stored is answered 502 and keeps none"},
    {.option = "--s3-endpoint", .kind = K::kText, .field = &S::s3_endpoint, .arg = "URL",
     .help = "the S3 service's address", .default_text = "AWS's endpoint of --s3-region"},
    {.option = "--s3-region", .kind = K::kText, .field = &S::s3_region, .arg = "NAME",
     .help = "the region requests are signed for"},
    {.option = "--s3-path-style", .kind = K::kChoice, .field = &S::s3_path_style, .arg = "[=on|off]",
     .words = kOnOff, .help = "name the bucket in the path, not the host name (for stores that need it)",
     .flag = true},
    {.option = "--s3-credentials", .kind = K::kText, .field = &S::s3_credentials, .arg = "FILE",
     .help = "an AWS shared-credentials file (profile [default] or $AWS_PROFILE's)",
     .default_text = "$AWS_ACCESS_KEY_ID, $AWS_SECRET_ACCESS_KEY, $AWS_SESSION_TOKEN"},
    {.option = "--s3-multipart-threshold", .field = &S::s3_multipart_threshold, .arg = "BYTES",
     .low = 0, .high = kLargestSize, .suffixes = true,
     .help = "files larger than this go up as multipart uploads, read from the request's spool"},
    {.option = "--s3-part-size", .field = &S::s3_part_size, .arg = "BYTES", .low = 5 << 20,
     .high = std::int64_t{5} << 30, .suffixes = true, .help = "bytes of each part"},
    {.option = "--s3-parts-in-flight", .field = &S::s3_parts_in_flight, .arg = "N", .low = 1,
     .high = 64, .help = "parts of one file sent at the same time"},
    {.option = "--store-timeout", .field = &S::store_timeout, .arg = "S", .low = 1, .high = kDay,
     .help = "seconds a request to the store may stall, or wait for its answer (plus a second "
             "per MiB it sends), before it fails"},
    {.option = "--authorize", .kind = K::kText, .field = &S::authorize_url, .arg = "URL",
     .help = "ask this address of the application before reading a body (the client's method, "
             "path, query and headers, no body): a 2xx lets the upload go on, any other answer is "
             "relayed to the client"},
    {.option = "--forward", .kind = K::kText, .field = &S::forward_url, .arg = "URL",
     .help = "once the form is read and its files stored, POST it to this address of the "
             "application as JSON and relay the answer; on 4xx, 5xx or no answer the stored "
             "files are deleted"},
    {.option = "--forward-header", .kind = K::kText, .field = &S::forward_headers, .arg = "NAME",
     .help = "a client header passed on to the application besides Cookie and Authorization "
             "(may be repeated)",
     .repeats = true},
    {.option = "--forward-secret-file", .kind = K::kText, .field = &S::forward_secret_file,
     .arg = "FILE",
     .help = "sign what is forwarded with HMAC-SHA256 under the secret in FILE "
             "(X-Corvane-Signature: sha256=HEX)"},
    {.option = "--forward-timeout", .field = &S::forward_timeout, .arg = "S", .low = 1,
     .high = kDay, .help = "seconds each call to the application may take; past it: 504"},
};
// clang-format on

// The value of a number field, widened.
std::int64_t NumberOf(const HostSettings& s, const SettingField& field) {
  // std::visit compiles the lambda for each type the field can have, including those that hold no
  // number. The if constexpr drops the branches that would not compile for a given type.
  return std::visit(
      [&](auto member) -> std::int64_t {
        using Member = decltype(member);
        // Limits sit in the nested limits struct, so their member pointers apply to s.limits, not
        // to s.
        if constexpr (std::is_same_v<Member, std::int64_t HostLimits::*>) {
          return s.limits.*member;
        } else {
          using T = std::remove_cvref_t<decltype(s.*member)>;
          // A bool is an integral type to the language but a choice in this table, so it is kept
          // out here and gives 0, as a text field does.
          if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
            return static_cast<std::int64_t>(s.*member);
          else
            return 0;
        }
      },
      field);
}

// Stores a number already checked against the row's range (which the table test keeps within
// the field's type).
void SetNumber(HostSettings& s, const SettingField& field, std::int64_t value) {
  // Mirrors NumberOf, branch for branch. A field that holds no number is left unchanged, without
  // an error.
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, std::int64_t HostLimits::*>) {
          s.limits.*member = value;
        } else {
          using T = std::remove_cvref_t<decltype(s.*member)>;
          if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
            s.*member = static_cast<T>(value);
        }
      },
      field);
}

// The index of a choice field's value (a bool or an enum), or the text of a text field.
int ChoiceOf(const HostSettings& s, const SettingField& field) {
  // get_if returns a pointer to the member pointer held in the variant, hence two stars: one
  // reaches the member pointer, the other applies it to s.
  if (const auto* b = std::get_if<bool HostSettings::*>(&field)) return (s.**b) ? 1 : 0;
  if (const auto* c = std::get_if<report::Charset HostSettings::*>(&field))
    return static_cast<int>(s.**c);
  return 0;
}

// The counterpart of ChoiceOf. A field that is neither a bool nor a charset is left as it was, so
// a choice row over another enum needs a branch in both functions.
void SetChoice(HostSettings& s, const SettingField& field, int value) {
  if (const auto* b = std::get_if<bool HostSettings::*>(&field)) s.** b = value != 0;
  if (const auto* c = std::get_if<report::Charset HostSettings::*>(&field))
    s.** c = static_cast<report::Charset>(value);
}

// Only for text and directory rows: std::get throws std::bad_variant_access when the field is not
// a string.
std::string& TextOf(HostSettings& s, const SettingField& field) {
  return s.*std::get<std::string HostSettings::*>(field);
}

const std::string& TextOf(const HostSettings& s, const SettingField& field) {
  return s.*std::get<std::string HostSettings::*>(field);
}

// A whole decimal number, optionally negative, with a binary K/M/G/T suffix when `suffixes`;
// nullopt when it is not one or its value does not fit in 64 bits.
std::optional<std::int64_t> ParseNumber(std::string_view text, bool suffixes) {
  // The suffix becomes a shift: with suffixes allowed, "16k" gives a shift of 10 and the digits
  // "16", so the result is 16 * 1024 = 16384.
  int shift = 0;
  if (suffixes && !text.empty()) {
    switch (std::tolower(static_cast<unsigned char>(text.back()))) {
      case 'k':
        shift = 10;
        break;
      case 'm':
        shift = 20;
        break;
      case 'g':
        shift = 30;
        break;
      case 't':
        shift = 40;
        break;
    }
    // Only a known suffix is cut off. Another letter stays in the text, stops from_chars before
    // the end and so makes the number invalid.
    if (shift != 0) text.remove_suffix(1);
  }
  std::int64_t value = 0;
  // from_chars needs no terminating zero, which suits a string_view, and takes neither leading
  // spaces nor a plus sign. An end short of the text's end means something follows the digits, as
  // in "10s"; a lone "K" has become empty by now and is refused as well.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The scale is applied only when the product fits: no signed overflow either way.
  const std::int64_t scale = std::int64_t{1} << shift;
  // With T the scale is 2^40, so the largest number let through is 8388607: 8388608T would be
  // 2^63, one more than 64 signed bits hold.
  if (value > std::numeric_limits<std::int64_t>::max() / scale ||
      value < std::numeric_limits<std::int64_t>::min() / scale)
    return std::nullopt;
  return value * scale;
}

// Rows that take suffixes show numbers in a form that can be typed back: 65536 appears as 64K.
std::string ShownNumber(const Setting& row, std::int64_t n) {
  return row.suffixes ? FormatSize(n) : std::to_string(n);
}

// Gives one word for each distinct value, the first in the row's order: kOnOff reads "off or on",
// because "no" and "yes" repeat values already listed.
std::string WordsText(const Setting& row) {
  std::string out;
  std::vector<int> listed;
  for (const SettingWord& w : row.words) {
    if (std::find(listed.begin(), listed.end(), w.value) != listed.end()) continue;
    listed.push_back(w.value);
    if (!out.empty()) out += " or ";
    out += w.word;
  }
  return out;
}

// What a row takes, for its error message.
std::string Takes(const Setting& row) {
  switch (row.kind) {
    case K::kNumber:
      return "a whole number from " + ShownNumber(row, row.low) + " to " +
             ShownNumber(row, row.high) + (row.suffixes ? " (suffix K, M, G or T allowed)" : "");
    case K::kChoice:
      return WordsText(row);
    default:
      return "a value";
  }
}

// Reads one value into the settings; the error names the option or variable as `name`.
bool Apply(const Setting& row, std::string_view name, std::string_view value, SettingsRead& read) {
  HostSettings& s = read.settings;
  switch (row.kind) {
    case K::kNumber: {
      const std::optional<std::int64_t> n = ParseNumber(value, row.suffixes);
      // Both bounds are allowed values. A number outside them and a text that is no number leave
      // the switch the same way, and the message after it names the range for both.
      if (n && *n >= row.low && *n <= row.high) {
        SetNumber(s, row.field, *n);
        return true;
      }
      break;
    }
    case K::kChoice:
      for (const SettingWord& w : row.words) {
        // Case is ignored, so "JSON" selects the same value as "json".
        if (!IEquals(w.word, value)) continue;
        SetChoice(s, row.field, w.value);
        return true;
      }
      break;
    case K::kText:
    case K::kDirectory:
      if (row.repeats && !TextOf(s, row.field).empty()) {
        TextOf(s, row.field) += "," + std::string(value);
      } else {
        TextOf(s, row.field) = value;
      }
      return true;
  }
  // Reached when a number or choice did not fit, for example "--port takes a whole number from 0
  // to 65535, not '70000'".
  read.error = std::string(name) + " takes " + Takes(row) + ", not '" + std::string(value) + "'";
  return false;
}

// A directory the host will write to: it must be one, and writable, before the first request.
std::string DirectoryProblem(const std::string& dir) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is accepted as one.
  if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  // Creating a file in a directory needs search permission (X_OK) as well as write permission.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

// What every host does once the values are read: directories checked, derived defaults filled
// in.
void Finish(SettingsRead& read, bool arguments) {
  HostSettings& s = read.settings;
  for (const Setting& row : kSettings) {
    if (row.kind != K::kDirectory) continue;
    // Errors use the name the user knows, the option or the variable. A row without a name in this
    // mode could not have been set by the user and is passed over.
    const std::string_view name = arguments ? row.option : row.env;
    if (name.empty()) continue;
    const std::string& dir = TextOf(s, row.field);
    // An empty text names no directory, so there is nothing to check.
    if (dir.empty()) continue;
    const std::string problem = DirectoryProblem(dir);
    if (problem.empty()) continue;
    read.error = std::string(name) + " " + dir + ": " + problem + "; it must be a directory " +
                 "this user can write to (create it first)";
    // The derived defaults below are not filled in on this path, so settings that come with an
    // error are incomplete.
    return;
  }
  // hardware_concurrency returns 0 when the number of cores is unknown; the maximum turns that
  // into one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The rows for these three fields start at 1, so a 0 here cannot have been entered by the user
  // and stands for "not given".
  if (s.threads == 0) s.threads = cores;
  if (s.io_threads == 0) s.io_threads = cores;
  // Has to follow the line that settles threads: with 8 cores and neither option given, threads
  // becomes 8 and max_queue 32.
  if (s.max_queue == 0) s.max_queue = std::int64_t{4} * s.threads;
}

// "  NAME ARG" then the help and the default, wrapped at kWidth columns from column kIndent.
void AppendHelp(std::string& out, std::string head, const Setting& row, bool arguments) {
  std::string text(row.help);
  // The default as people read it. A row's default_text comes first, for defaults that no fixed
  // value can express; otherwise the value is taken from the settings themselves.
  std::string shown;
  if (!row.default_text.empty()) {
    shown = row.default_text;
    // "{--option}": that row's name for this host.
    if (const auto open = shown.find('{'); open != std::string::npos) {
      const auto close = shown.find('}', open);
      const std::string_view option = std::string_view(shown).substr(open + 1, close - open - 1);
      for (const Setting& other : kSettings)
        if (other.option == option)
          shown.replace(open, close - open + 1, arguments ? other.option : other.env);
    }
  } else {
    // A freshly constructed HostSettings supplies the defaults, so the help follows the struct's
    // initial values and needs no second list.
    const HostSettings defaults;
    switch (row.kind) {
      case K::kNumber:
        shown = ShownNumber(row, NumberOf(defaults, row.field));
        break;
      case K::kChoice:
        for (const SettingWord& w : row.words)
          if (w.value == ChoiceOf(defaults, row.field)) {
            // Stops at the first word with the default's value, the same one that WordsText lists.
            shown = w.word;
            break;
          }
        break;
      default:
        shown = TextOf(defaults, row.field);
    }
  }
  // The 7 is the length of "{words}". Only the first such mark in a help text is replaced.
  if (const auto at = text.find("{words}"); at != std::string::npos)
    text.replace(at, 7, WordsText(row));
  // A text row whose default is empty gets no "(default ...)" part.
  if (!shown.empty()) text += " (default " + shown + ")";
  constexpr std::size_t kIndent = 28, kWidth = 92;
  std::string line = std::move(head);
  // The extra 1 keeps a space between head and help. "  --threads N" has 13 characters and shares
  // its line with the help, while "  --max-connections-per-client N" has 32 and stands alone, with
  // its help starting on the next line.
  if (line.size() + 1 > kIndent) {
    out += line + "\n";
    line.clear();
  }
  // Pads a short head to the help column; after a long head, whose line was just cleared, it makes
  // the whole indent.
  line.resize(kIndent, ' ');
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view word = std::string_view(text).substr(at, end - at);
    // The first test is true once a word stands on the line. Without it, a word wider than the 64
    // columns between kIndent and kWidth would first push out a line of spaces; as it is, such a
    // word overruns the width unbroken.
    if (line.size() > kIndent && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.assign(kIndent, ' ');
    }
    if (line.size() > kIndent) line += ' ';
    line += word;
    // Steps over the space. After the last word this lies past the end of the text, which ends the
    // loop.
    at = end + 1;
  }
  out += line + "\n";
}

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Setting> SettingsTable() {
  return kSettings;
}

std::string FormatSize(std::int64_t bytes) {
  // Units are tried from the largest down, and the first that divides the size exactly is used, so
  // nothing is rounded: 1048576 is "1M", 1572864 is "1536K" and 1000 stays "1000".
  for (const auto& [shift, suffix] : {std::pair{40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}}) {
    const std::int64_t unit = std::int64_t{1} << shift;
    // Zero is a multiple of each unit and would come out as "0T" without the first test.
    if (bytes != 0 && bytes % unit == 0) return std::to_string(bytes / unit) + suffix;
  }
  return std::to_string(bytes);
}

SettingsRead ReadArguments(int argc, const char* const* argv) {
  SettingsRead read;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Help ends the reading at once: options after it are not looked at and Finish does not run,
    // so a bad directory does not stand in the way of the help text. An error in an earlier option
    // has already returned by then.
    if (arg == "--help" || arg == "-h") {
      read.help = true;
      return read;
    }
    // Keeps "--host=", which gives an empty value, apart from "--host", which takes its value from
    // the next argument.
    std::optional<std::string_view> value;
    // Only the first '=' separates name and value, so a value may contain more of them. The name
    // is cut down to the part before it, which is also what error messages show.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const Setting* row = nullptr;
    // Names must match in full; abbreviations are not recognised. Rows that have only a variable,
    // such as CORVANE_SPOOL_THRESHOLD, have an empty option that an empty argument would otherwise
    // match.
    for (const Setting& r : kSettings)
      if (!r.option.empty() && r.option == arg) row = &r;
    if (!row) {
      read.error = "unknown option " + std::string(arg);
      return read;
    }
    // A bare --s3-path-style is read as "on", and the argument after it is left to be read as an
    // option of its own.
    if (!value && row->flag) {
      // A flag stands alone; "--name=WORD" is how it takes a value.
      for (const SettingWord& w : row->words)
        if (w.value == 1) {
          value = w.word;
          break;
        }
    }
    if (!value) {
      if (i + 1 >= argc) {
        read.error = "missing value for " + std::string(arg);
        return read;
      }
      // The next argument is taken whatever it looks like, which lets "--script-timeout -1" work.
      // It also means that "--port --threads" fails with --port refusing the text '--threads'. The
      // increment keeps the loop from reading the value again as an option.
      value = argv[++i];
    }
    if (!Apply(*row, arg, *value, read)) return read;
  }
  // Runs once the last argument is read, because a later option may replace an earlier directory
  // or thread count.
  Finish(read, true);
  return read;
}

SettingsRead ReadEnvironment(EnvironmentGetter get) {
  // Without a getter from the caller, the process environment is read.
  if (!get) get = [](const char* name) -> const char* { return std::getenv(name); };
  SettingsRead read;
  // The table decides which variables are looked up, so a misspelt one goes unnoticed, whereas an
  // unknown option is an error.
  for (const Setting& row : kSettings) {
    if (row.env.empty()) continue;
    // The getter takes a C string, and a string_view does not promise a terminating zero, hence
    // the copy.
    const std::string name(row.env);
    const char* value = get(name.c_str());
    // A variable set to nothing counts as unset and leaves the default in place, unlike "--name="
    // on the command line, which passes an empty value to Apply.
    if (!value || !*value) continue;
    if (!Apply(row, row.env, value, read)) return read;
  }
  Finish(read, false);
  return read;
}

// Lists the rows in table order. A flag's arg is joined to its name without a space, giving
// "--s3-path-style[=on|off]", the form in which it takes a value.
std::string OptionsHelp() {
  std::string out;
  for (const Setting& row : kSettings)
    if (!row.option.empty())
      AppendHelp(out, "  " + std::string(row.option) + (row.flag ? "" : " ") + std::string(row.arg),
                 row, true);
  // ReadArguments handles --help itself, outside the table, so its line is written by hand and
  // lined up with the help column.
  out += "  --help                    show this text\n";
  return out;
}

// Passing false makes AppendHelp name another row by its variable, so a default that refers to
// --max-body reads CORVANE_MAX_BODY here.
std::string EnvironmentHelp() {
  std::string out;
  for (const Setting& row : kSettings)
    if (!row.env.empty()) AppendHelp(out, "  " + std::string(row.env), row, false);
  return out;
}

}  // namespace corvane::host
