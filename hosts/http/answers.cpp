/*
 * Builds the server's answers and its access log lines from plain values, without touching a
 * connection. A refusal becomes a message, and a message becomes a response with the common
 * headers, each step adding its own part. Nothing is shared between calls except a random
 * generator per thread, used for request ids.
 */
#include "answers.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "render.h"
#include "server_log.h"

namespace corvane::serve {
namespace {

// The Date of an answer (RFC 9110 5.6.7): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate() {
  // Fixed English names, since strftime would follow the locale. The order matches tm: tm_wday 0
  // is Sunday and tm_mon 0 is January, so Sunday 6 November 1994 has 0, 10 and a tm_year of 94.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[64];
  // The remainders keep the indexes inside the tables whatever the fields hold.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

}  // namespace

Response MakeResponse(unsigned version, int status, std::string body, std::string_view type) {
  Response res{static_cast<http::status>(status), version};
  res.set(http::field::server, "corvane-serve");
  res.set(http::field::date, HttpDate());
  res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

// `kind` reaches only the JSON body; the HTML page is made without it.
Response Message(unsigned version, bool json, int status, std::string_view message,
                 std::string_view kind) {
  return json
             ? MakeResponse(version, status, host::MessageJson(status, message, kind),
                            "application/json")
             : MakeResponse(version, status, host::MessageHtml(status, message),
                            "text/html; charset=utf-8");
}

Response RefusalResponse(unsigned version, bool json, const Refusal& refusal) {
  Response res = Message(version, json, refusal.status, refusal.message, refusal.name());
  // Asks the client to wait one second before trying again.
  if (refusal.retry) res.set(http::field::retry_after, "1");
  if (!refusal.allow.empty()) res.set(http::field::allow, refusal.allow);
  return res;
}

std::string NewRequestId() {
  // Seeded once per thread, so calls need no lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Both formats end in a newline, so the result can be written as it is.
std::string AccessLogLine(const LogEntry& e, bool json) {
  if (json) {
    nlohmann::ordered_json entry = {{"time", Rfc3339Now()},    {"request_id", e.request_id},
                                    {"peer", e.peer},          {"method", e.method},
                                    {"path", e.path},          {"status", e.status},
                                    {"received", e.received},  {"sent", e.sent},
                                    {"completed", e.completed}};
    // The sign of `parts` decides for both counts; `files` is not checked on its own.
    if (e.parts >= 0) entry["parts"] = e.parts, entry["files"] = e.files;
    entry["ms"] = e.ms;
    if (!e.reason.empty()) entry["reason"] = e.reason;
    // Invalid UTF-8 in a field is replaced instead of making dump throw.
    return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  const auto count = [](int n) { return n < 0 ? std::string("-") : std::to_string(n); };
  // The JSON always carries `completed`, but the text line mentions it only when it is false, and
  // the reason only when there is one.
  return "corvane-serve: " + Rfc3339Now() + " " + std::string(e.request_id) + " " +
         std::string(e.peer) + " " + std::string(e.method) + " " + std::string(e.path) + " " +
         std::to_string(e.status) + " received=" + std::to_string(e.received) +
         " sent=" + std::to_string(e.sent) + (e.completed ? "" : " completed=false") +
         " parts=" + count(e.parts) + " files=" + count(e.files) + " " + std::to_string(e.ms) +
         " ms" + (e.reason.empty() ? "" : " reason=" + std::string(e.reason)) + "\n";
}

}  // namespace corvane::serve
