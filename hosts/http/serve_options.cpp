#include "serve_options.h"

#include <algorithm>
#include <charconv>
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
         "  --host ADDR            address to listen on (default 127.0.0.1; ::1 for IPv6)\n"
         "  --port N               port (default 8080; 0 picks a free one, printed at start)\n"
         "  --threads N            pages run at the same time (default: one per core)\n"
         "  --max-body BYTES       largest request body, suffix K/M/G allowed (default 1G,\n"
         "                         at most 2147483647); larger ones are answered 413\n"
         "  --read-timeout S       seconds a client may stall while sending (default 30)\n"
         "  --script-timeout S     Tamrel.Timeout of every page, in seconds (default -1: none)\n"
         "  --read-block-size N    Tamrel.ReadBlockSize of every page (default: 524288)\n"
         "  --save DIR             also store uploaded files in DIR (safe unique names)\n"
         "  --help                 show this text\n"
         "\n"
         "Stops on SIGINT or SIGTERM after the running requests are answered.\n";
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
    if (arg == "--host") {
      o.host = value;
    } else if (arg == "--port") {
      if (!number(0, 65535)) return parsed;
      o.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--threads") {
      if (!number(1, 1024)) return parsed;
      o.threads = static_cast<unsigned>(n);
    } else if (arg == "--max-body") {
      // TotalBytes is a 32-bit signed count.
      if (!number(0, std::numeric_limits<std::int32_t>::max(), true)) return parsed;
      o.max_body = n;
    } else if (arg == "--read-timeout") {
      if (!number(1, 86400)) return parsed;
      o.read_timeout = static_cast<int>(n);
    } else if (arg == "--script-timeout") {
      if (!number(-1, 86400)) return parsed;
      o.script_timeout = static_cast<std::int32_t>(n);
    } else if (arg == "--read-block-size") {
      if (!number(64, std::numeric_limits<std::int32_t>::max() / 2, true)) return parsed;
      o.read_block_size = static_cast<std::int32_t>(n);
    } else if (arg == "--save") {
      o.save_dir = value;
    } else {
      parsed.error = "unknown option " + std::string(arg);
      return parsed;
    }
  }
  if (o.threads == 0) o.threads = std::max(1u, std::thread::hardware_concurrency());
  return parsed;
}

}  // namespace corvane::serve
