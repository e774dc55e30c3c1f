// corvane-serve's own lines on stderr (listening, a signal, the stop, notices and failures),
// beside the access log: "corvane-serve: <words>" as text, or with --log-format json one JSON
// object a line, as the access log's lines are, so that every line a collector reads parses.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane::serve {

// Set once at start, from --log-format.
void SetJsonLog(bool json) noexcept;
bool JsonLog() noexcept;
// Where the lines go: stderr unless a test or a fuzz target says otherwise.
void SetLogStream(std::FILE* out) noexcept;
// Writes one whole line (the access log's too) in one call, so that the lines of several
// threads do not interleave.
void WriteLogLine(const std::string& line);

// One line about the server itself: `event` names it ("listening", "signal", "stopped",
// "notice", "error", ...), `message` says it in words, `fields` add what a program would read.
void LogEvent(std::string_view event, const std::string& message,
              nlohmann::ordered_json fields = nlohmann::ordered_json::object());

// RFC 3339 in UTC with milliseconds: 2026-01-31T23:59:59.123Z.
std::string Rfc3339Now();

}  // namespace corvane::serve
