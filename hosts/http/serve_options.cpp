#include "serve_options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <thread>

namespace corvane::serve {
namespace {

// A whole decimal number in [low, high], with an optional K, M or G (binary) suffix.
bool ParseNumber(std::string_view text, std::int64_t low, std::int64_t high, bool suffixes,
                 std::int64_t& out) {
  std::int64_t scale = 1;
  if (suffixes && !text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        scale = std::int64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        scale = std::int64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        scale = std::int64_t{1} << 30;
        break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  if (value > std::numeric_limits<std::int64_t>::max() / scale) return false;
  value *= scale;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

std::string ServeUsage() {
  return "Usage: corvane-serve [options]\n"
         "Serves the Corvane upload page over HTTP/1.1: GET / is the upload form, POST /upload\n"
         "answers an HTML result and POST /api/upload the JSON result.\n"
         "\n"
         "  --host ADDR              address to listen on (default 127.0.0.1; ::1 for IPv6)\n"
         "  --port N                 port (default 8080; 0 picks a free one, printed at start)\n"
         "  --threads N              pages run at the same time (default: one per core)\n"
         "  --io-threads N           threads receiving and sending (default: one per core)\n"
         "  --max-body BYTES         largest request body on the wire, suffix K/M/G allowed\n"
         "                           (default 1G, at most 2147483647); larger ones: 413\n"
         "  --header-timeout S       seconds for a request's whole header block (default 10)\n"
         "  --read-timeout S         seconds a client may stall while sending (default 30)\n"
         "  --min-rate BYTES         bytes/s a body must average after the grace period\n"
         "                           (default 1024; 0: no minimum); slower clients: 408\n"
         "  --min-rate-grace S       seconds of a body before --min-rate applies (default 10)\n"
         "  --keep-alive-timeout S   seconds a connection may idle between requests (default 30)\n"
         "  --script-timeout S       Tamrel.Timeout of every page, in seconds from its start\n"
         "                           (default -1: none); a page past it is answered 503\n"
         "  --shutdown-timeout S     seconds a stop waits for running requests (default 10)\n"
         "  --max-connections N      open connections (default 10000, at most what the file\n"
         "                           limit allows); beyond: 503 with Retry-After\n"
         "  --max-queue N            pages waiting for a thread (default 4 x --threads);\n"
         "                           beyond: 503 with Retry-After\n"
         "  --spool-memory BYTES     of one body kept in memory, then in a file (default 1M)\n"
         "  --max-memory BYTES       of all bodies kept in memory together (default 256M)\n"
         "  --spool-dir DIR          where bodies go past that (default $TMPDIR or /tmp;\n"
         "                           the files have no name and vanish with the request)\n"
         "  --read-block-size N      Tamrel.ReadBlockSize of every page (default: 524288)\n"
         "  --save DIR               also store uploaded files in DIR (safe unique names)\n"
         "  --log-format FORMAT      access log lines on stderr: text (default) or json\n"
         "  --charset NAME           the form's texts in the JSON result: utf-8 (default) or\n"
         "                           latin1 (each byte as its code point)\n"
         "  --max-parts N            most parts one form may have (default 10000)\n"
         "  --max-files N            most files one form may have (default 1000)\n"
         "  --max-part-header BYTES  largest header block of one part (default 16K)\n"
         "  --max-file-size BYTES    largest file (default: --max-body)\n"
         "  --max-field-size BYTES   largest field value (default 1M)\n"
         "  --max-fields-size BYTES  all field values and part names of one form together\n"
         "                           (default 8M; counted in --max-memory while a page runs)\n"
         "                           a form past one is answered 413; 0: no such limit\n"
         "  --help                   show this text\n"
         "\n"
         "Stops on SIGINT or SIGTERM: new connections are refused, running requests have\n"
         "--shutdown-timeout seconds to finish, then the rest are answered 503 or closed.\n"
         "A second signal stops at once.\n";
}

ParsedOptions ParseServeOptions(int argc, char** argv) {
  ParsedOptions parsed;
  ServeOptions& o = parsed.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    if (i + 1 >= argc) {
      parsed.error = std::string(arg.starts_with("--") ? "missing value for " : "unknown option ") +
                     std::string(arg);
      return parsed;
    }
    const std::string_view value = argv[++i];
    std::int64_t n = 0;
    auto number = [&](std::int64_t low, std::int64_t high, bool suffixes = false) {
      if (ParseNumber(value, low, high, suffixes, n)) return true;
      parsed.error = std::string(arg) + " takes a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + std::string(value) + "'";
      return false;
    };
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    // Options that are a plain number in a range, and where each goes.
    const struct {
      std::string_view name;
      std::int64_t low, high;
      bool suffixes;
      std::int64_t* wide;
      int* seconds;
      unsigned* count;
    } numbers[] = {
        {"--threads", 1, 1024, false, nullptr, nullptr, &o.threads},
        {"--io-threads", 1, 1024, false, nullptr, nullptr, &o.io_threads},
        // TotalBytes is a 32-bit signed count.
        {"--max-body", 0, kInt32Max, true, &o.max_body, nullptr, nullptr},
        {"--header-timeout", 1, kDay, false, nullptr, &o.header_timeout, nullptr},
        {"--read-timeout", 1, kDay, false, nullptr, &o.read_timeout, nullptr},
        {"--keep-alive-timeout", 1, kDay, false, nullptr, &o.keep_alive_timeout, nullptr},
        {"--min-rate", 0, kInt32Max, true, &o.min_rate, nullptr, nullptr},
        {"--min-rate-grace", 0, kDay, false, nullptr, &o.min_rate_grace, nullptr},
        {"--shutdown-timeout", 0, kDay, false, nullptr, &o.shutdown_timeout, nullptr},
        {"--max-connections", 1, 10'000'000, false, &o.max_connections, nullptr, nullptr},
        {"--max-queue", 1, 10'000'000, false, &o.max_queue, nullptr, nullptr},
        {"--spool-memory", 0, kInt32Max, true, &o.spool_memory, nullptr, nullptr},
        {"--max-memory", 0, std::int64_t{1} << 40, true, &o.max_memory, nullptr, nullptr},
        {"--max-parts", 0, kInt32Max, true, &o.limits.max_parts, nullptr, nullptr},
        {"--max-files", 0, kInt32Max, true, &o.limits.max_files, nullptr, nullptr},
        {"--max-part-header", 0, kInt32Max, true, &o.limits.max_part_header, nullptr, nullptr},
        {"--max-file-size", 0, kInt32Max, true, &o.limits.max_file_size, nullptr, nullptr},
        {"--max-field-size", 0, kInt32Max, true, &o.limits.max_field_size, nullptr, nullptr},
        {"--max-fields-size", 0, kInt32Max, true, &o.limits.max_fields_size, nullptr, nullptr},
    };
    bool matched = false;
    for (const auto& option : numbers) {
      if (arg != option.name) continue;
      if (!number(option.low, option.high, option.suffixes)) return parsed;
      if (option.wide) *option.wide = n;
      if (option.seconds) *option.seconds = static_cast<int>(n);
      if (option.count) *option.count = static_cast<unsigned>(n);
      matched = true;
    }
    if (matched) continue;
    if (arg == "--host") {
      o.host = value;
    } else if (arg == "--port") {
      if (!number(0, 65535)) return parsed;
      o.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--script-timeout") {
      if (!number(-1, kDay)) return parsed;
      o.script_timeout = static_cast<std::int32_t>(n);
    } else if (arg == "--read-block-size") {
      if (!number(64, kInt32Max / 2, true)) return parsed;
      o.read_block_size = static_cast<std::int32_t>(n);
    } else if (arg == "--save") {
      o.save_dir = value;
    } else if (arg == "--log-format") {
      if (value != "text" && value != "json") {
        parsed.error = "--log-format takes text or json, not " + std::string(value);
        return parsed;
      }
      o.log_json = value == "json";
    } else if (arg == "--charset") {
      const std::optional<report::Charset> charset = report::CharsetNamed(value);
      if (!charset) {
        parsed.error = "--charset takes utf-8 or latin1, not " + std::string(value);
        return parsed;
      }
      o.charset = *charset;
    } else if (arg == "--spool-dir") {
      o.spool_dir = value;
    } else {
      parsed.error = "unknown option " + std::string(arg);
      return parsed;
    }
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (o.threads == 0) o.threads = cores;
  if (o.io_threads == 0) o.io_threads = cores;
  if (o.max_queue == 0) o.max_queue = std::int64_t{4} * o.threads;
  if (o.spool_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    o.spool_dir = tmp && *tmp ? tmp : "/tmp";
  }
  return parsed;
}

}  // namespace corvane::serve
