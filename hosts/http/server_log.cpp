/*
 * Holds one process-wide choice of format and stream in two atomics and writes the server's log
 * lines by it. LogEvent builds a finished line, stamped by Rfc3339Now when JSON is on, and hands
 * it to WriteLogLine, which picks the stream and makes one fputs call.
 */
#include "server_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvane::serve {
namespace {

std::atomic<bool> json_log{false};
std::atomic<std::FILE*> log_stream{nullptr};  // null: stderr

}  // namespace

void SetJsonLog(bool json) noexcept {
  json_log.store(json, std::memory_order_relaxed);
}

bool JsonLog() noexcept {
  return json_log.load(std::memory_order_relaxed);
}

void SetLogStream(std::FILE* out) noexcept {
  log_stream.store(out, std::memory_order_relaxed);
}

void WriteLogLine(const std::string& line) {
  std::FILE* out = log_stream.load(std::memory_order_relaxed);
  std::fputs(line.c_str(), out ? out : stderr);
}

std::string Rfc3339Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps the part below a second: 1769903999123 ms since the epoch leaves 123.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];  // room for any int the format could meet
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms));
  return text;
}

void LogEvent(std::string_view event, const std::string& message, nlohmann::ordered_json fields) {
  std::string line;
  if (JsonLog()) {
    nlohmann::ordered_json entry = {{"time", Rfc3339Now()}, {"event", event}, {"message", message}};
    // A field named like one of the three above replaces its value; new names follow in the order
    // given.
    for (auto& [key, value] : fields.items()) entry[key] = std::move(value);
    // Bytes that are not UTF-8 become U+FFFD; the default handler would throw out of the log call.
    line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    line = "corvane-serve: " + message + "\n";
  }
  WriteLogLine(line);
}

}  // namespace corvane::serve
