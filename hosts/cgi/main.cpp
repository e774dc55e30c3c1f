// corvane-cgi: the upload page as a CGI program. GET shows the upload form; POST reads the
// body from standard input through Corvane and answers the HTML result, or the JSON result
// when the script is reached as .../api/upload or the client prefers application/json.
//
// Settings come from the environment (a web server sets them for its CGI programs):
//   CORVANE_READ_TIMEOUT    seconds the client may stall while sending (default 30)
//   CORVANE_SCRIPT_TIMEOUT  Tamrel.Timeout in seconds (default -1: none)
//   CORVANE_MAX_BODY        largest body in bytes (default 1073741824); larger: 413, unread
//   CORVANE_SAVE_DIR        also store uploaded files in this directory
//   CORVANE_CHARSET         the form's texts in the JSON result: utf-8 (default) or latin1
//   CORVANE_MAX_PARTS, CORVANE_MAX_FILES, CORVANE_MAX_PART_HEADER, CORVANE_MAX_FILE_SIZE,
//   CORVANE_MAX_FIELD_SIZE, CORVANE_MAX_FIELDS_SIZE  what one form may hold (defaults 10000,
//                           1000, 16384, CORVANE_MAX_BODY, 1048576, 8388608; 0: no such
//                           limit); past one: 413
//   CORVANE_SPOOL_THRESHOLD, CORVANE_SPOOL_DIR  where large files wait while the page runs
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "cgi_request.h"
#include "content_type.h"
#include "render.h"
#include "upload_page.h"

namespace {

using namespace corvane;

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A whole number from the environment, or `fallback` when unset; nullopt when malformed.
std::optional<std::int64_t> EnvNumber(const char* name, std::int64_t fallback, std::int64_t low,
                                      std::int64_t high) {
  const std::string_view text = Env(name);
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

int Answer(int status, std::string_view type, const std::string& body,
           std::string_view extra_headers = "") {
  std::string head =
      "Status: " + std::to_string(status) + " " + std::string(host::ReasonPhrase(status)) +
      "\r\nContent-Type: " + std::string(type) +
      "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
      std::string(extra_headers) + "\r\n";
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(body.data(), 1, body.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int Message(int status, std::string_view message, bool json, std::string_view home,
            std::string_view extra_headers = "") {
  return json
             ? Answer(status, "application/json", host::MessageJson(status, message), extra_headers)
             : Answer(status, "text/html; charset=utf-8", host::MessageHtml(status, message, home),
                      extra_headers);
}

int Run() {
  const std::string_view method = Env("REQUEST_METHOD");
  const std::string_view script = Env("SCRIPT_NAME");
  const std::string_view path_info = Env("PATH_INFO");
  const std::string home = script.empty() ? "/" : std::string(script);
  const bool json = path_info.ends_with("/api/upload") || script.ends_with("/api/upload") ||
                    cgi::PrefersJson(Env("HTTP_ACCEPT"));

  const auto read_timeout = EnvNumber("CORVANE_READ_TIMEOUT", 30, 1, 86400);
  const auto script_timeout = EnvNumber("CORVANE_SCRIPT_TIMEOUT", -1, -1, 86400);
  const auto max_body = EnvNumber("CORVANE_MAX_BODY", std::int64_t{1} << 30, 0,
                                  std::numeric_limits<std::int32_t>::max());
  const std::string_view charset_name = Env("CORVANE_CHARSET");
  const std::optional<report::Charset> charset =
      charset_name.empty() ? report::Charset::kUtf8 : report::CharsetNamed(charset_name);
  host::HostLimits limits;
  bool limits_read = true;
  for (auto [name, limit] : {std::pair{"CORVANE_MAX_PARTS", &limits.max_parts},
                             {"CORVANE_MAX_FILES", &limits.max_files},
                             {"CORVANE_MAX_PART_HEADER", &limits.max_part_header},
                             {"CORVANE_MAX_FILE_SIZE", &limits.max_file_size},
                             {"CORVANE_MAX_FIELD_SIZE", &limits.max_field_size},
                             {"CORVANE_MAX_FIELDS_SIZE", &limits.max_fields_size}}) {
    const auto value =
        EnvNumber(name, *limit, *limit < 0 ? -1 : 0, std::numeric_limits<std::int32_t>::max());
    limits_read = limits_read && value;
    if (value) *limit = *value;
  }
  if (!read_timeout || !script_timeout || !max_body || !charset || !limits_read)
    return Message(500,
                   "corvane-cgi is misconfigured: a CORVANE_* setting is out of range "
                   "(numbers; CORVANE_CHARSET utf-8 or latin1).",
                   json, home);

  if (method == "GET" && !json)
    return Answer(200, "text/html; charset=utf-8", host::DemoPageHtml(home));
  if (method != "POST")
    return Message(405, "This page answers GET and POST only.", json, home, "Allow: GET, POST\r\n");

  const std::string_view length_text = Env("CONTENT_LENGTH");
  std::int64_t length = 0;
  if (!length_text.empty()) {
    const auto [end, ec] =
        std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (ec != std::errc() || end != length_text.data() + length_text.size() || length < 0)
      return Message(400, "CONTENT_LENGTH is not a byte count.", json, home);
  }
  if (length > *max_body)
    return Message(413, host::TooLargeText(*max_body, length) + " Nothing was read.", json, home);

  if (const auto why = host::NotAnUpload(Env("CONTENT_TYPE")))
    return Message(415, *why, json, home);
  cgi::DescriptorSource stdin_source(STDIN_FILENO);
  host::HeadFirstSource input(
      stdin_source,
      std::min<std::size_t>(host::kBoundaryHeadBytes, static_cast<std::size_t>(length)),
      host::Clock::now() + std::chrono::seconds(*read_timeout));
  if (const auto why = host::BoundaryMismatch(Env("CONTENT_TYPE"), input.head()))
    return Message(400, *why, json, home);
  auto state = std::make_shared<host::PageState>();
  host::BodyRequest request(static_cast<std::int32_t>(length), input, state,
                            std::chrono::seconds(*read_timeout));
  const host::PageSettings settings{0, static_cast<std::int32_t>(*script_timeout),
                                    limits.ToFormLimits(*max_body)};
  const host::PageRun run = host::RunUploadPage(request, state, settings);
  const host::ResultOptions options{std::string(Env("CORVANE_SAVE_DIR")), home, *charset};
  const int status = host::HttpStatusFor(run);
  if (!json) return Answer(status, "text/html; charset=utf-8", host::ResultHtml(run, options));
  // A file that cannot be saved is reported in the answer itself, beside the others.
  return Answer(status, "application/json", host::ResultJson(run, options));
}

}  // namespace

constexpr char kUsage[] =
    "Usage: corvane-cgi (run by a web server as a CGI program)\n"
    "GET shows the upload form; POST reads the multipart/form-data body from standard input\n"
    "(CONTENT_LENGTH bytes) and answers the HTML result, or the JSON result when PATH_INFO or\n"
    "SCRIPT_NAME ends in /api/upload or the Accept header prefers application/json.\n"
    "\n"
    "Environment:\n"
    "  CORVANE_READ_TIMEOUT    seconds the client may stall while sending (default 30)\n"
    "  CORVANE_SCRIPT_TIMEOUT  Tamrel.Timeout in seconds (default -1: none)\n"
    "  CORVANE_MAX_BODY        largest body in bytes (default 1073741824); larger: 413\n"
    "  CORVANE_SAVE_DIR        also store uploaded files in this directory\n"
    "  CORVANE_CHARSET         the form's texts in the JSON result: utf-8 (default) or latin1\n"
    "  CORVANE_MAX_PARTS       most parts one form may have (default 10000)\n"
    "  CORVANE_MAX_FILES       most files one form may have (default 1000)\n"
    "  CORVANE_MAX_PART_HEADER largest header block of one part in bytes (default 16384)\n"
    "  CORVANE_MAX_FILE_SIZE   largest file in bytes (default CORVANE_MAX_BODY)\n"
    "  CORVANE_MAX_FIELD_SIZE  largest field value in bytes (default 1048576)\n"
    "  CORVANE_MAX_FIELDS_SIZE all field values and part names of one form in bytes\n"
    "                          (default 8388608)\n"
    "                          a form past one is answered 413; 0: no such limit\n"
    "  CORVANE_SPOOL_THRESHOLD bytes of a file kept in memory before it moves to a temporary\n"
    "                          file (default 1048576; 0: always in memory)\n"
    "  CORVANE_SPOOL_DIR       where those temporary files go (default $TMPDIR or /tmp)\n";

int main(int argc, char** argv) {
  // Only outside a web server: under one, arguments can come from the query string.
  if (argc > 1 && std::getenv("REQUEST_METHOD") == nullptr) {
    const bool help = std::string_view(argv[1]) == "--help";
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-cgi: %s\n", e.what());
    return Message(500, "The page failed; the web server's error log says why.", false, "/");
  }
}
