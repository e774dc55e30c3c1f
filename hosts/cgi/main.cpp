// corvane-cgi: the upload page as a CGI program. GET shows the upload form; POST reads the
// body from standard input through Corvane and answers the HTML result, or the JSON result
// when the script is reached as .../api/upload or the client prefers application/json.
//
// Settings come from the environment (a web server sets them for its CGI programs): the
// CORVANE_* variables of the hosts' settings table (host_settings.h); --help lists them.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "cgi_request.h"
#include "content_type.h"
#include "host_settings.h"
#include "render.h"
#include "upload_page.h"

namespace {

using namespace corvane;

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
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

// Once an answer's head is out, a failure can only end it, not answer again.
bool answer_started = false;

// Standard output as the answer's body: written as the result is made, so that a large
// result costs a buffer, never its size. The web server frames it (no Content-Length).
class StdoutSink : public report::Sink {
 public:
  void Write(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
      throw std::runtime_error("cannot write the answer to the web server");
  }
};

// Answers with the result of a run, written while it is made.
template <class WriteResult>
int StreamedAnswer(int status, std::string_view type, WriteResult&& write) {
  const std::string head =
      "Status: " + std::to_string(status) + " " + std::string(host::ReasonPhrase(status)) +
      "\r\nContent-Type: " + std::string(type) + "\r\nCache-Control: no-store\r\n\r\n";
  StdoutSink sink;
  answer_started = true;
  sink.Write(head);
  report::SinkWriter out(sink);
  write(out);
  out.Flush();
  std::fflush(stdout);
  return 0;
}

// `kind`: the JSON answer's "error"."kind", as corvane-serve names the same refusal.
int Message(int status, std::string_view kind, std::string_view message, bool json,
            std::string_view home, std::string_view extra_headers = "") {
  return json
             ? Answer(status, "application/json", host::MessageJson(status, message, kind),
                      extra_headers)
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

  const host::SettingsRead read = host::ReadEnvironment();
  if (!read.error.empty()) {
    // The details (paths among them) go to the web server's error log, not to the client.
    std::fprintf(stderr, "corvane-cgi: %s\n", read.error.c_str());
    const std::string_view name = std::string_view(read.error).substr(0, read.error.find(' '));
    return Message(500, "misconfigured",
                   "corvane-cgi is misconfigured: " + std::string(name) +
                       " is not usable; the web server's error log says why.",
                   json, home);
  }
  const host::HostSettings& s = read.settings;
  SetProcessSpoolSettings({static_cast<std::uint64_t>(s.spool_threshold), s.spool_dir});

  if (method == "GET" && !json)
    return Answer(200, "text/html; charset=utf-8", host::DemoPageHtml(home));
  if (method != "POST") {
    // The JSON answer is for programs: they are told what to send, and where the form is.
    if (json)
      return Message(405, "method_not_allowed",
                     "This address takes uploads: POST a multipart/form-data body to it. The "
                     "upload form is at " +
                         home + ".",
                     json, home, "Allow: POST\r\n");
    return Message(405, "method_not_allowed", "This page answers GET and POST only.", json, home, "Allow: GET, POST\r\n");
  }

  const std::string_view length_text = Env("CONTENT_LENGTH");
  std::int64_t length = 0;
  if (!length_text.empty()) {
    const auto [end, ec] =
        std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (ec != std::errc() || end != length_text.data() + length_text.size() || length < 0)
      return Message(400, "bad_request", "CONTENT_LENGTH is not a byte count.", json, home);
  }
  if (length > s.max_body)
    return Message(413, "body_too_large", host::TooLargeText(s.max_body, length) + " Nothing was read.", json, home);

  if (const auto why = host::NotAnUpload(Env("CONTENT_TYPE")))
    return Message(415, "unsupported_media_type", *why, json, home);
  cgi::DescriptorSource stdin_source(STDIN_FILENO);
  host::HeadFirstSource input(
      stdin_source,
      std::min<std::size_t>(host::kBoundaryHeadBytes, static_cast<std::size_t>(length)),
      host::Clock::now() + std::chrono::seconds(s.read_timeout));
  if (const auto why = host::BoundaryMismatch(Env("CONTENT_TYPE"), input.head()))
    return Message(400, "boundary_mismatch", *why, json, home);
  auto state = std::make_shared<host::PageState>();
  host::BodyRequest request(length, input, state, std::chrono::seconds(s.read_timeout));
  std::string types_error;
  const std::optional<host::AcceptTypes> accept = host::AcceptTypes::Parse(s.accept_types, types_error);
  if (!accept || (!accept->takes_all() && !host::AcceptTypes::MagicWorks(types_error))) {
    std::fprintf(stderr, "corvane-cgi: CORVANE_ACCEPT_TYPES: %s\n", types_error.c_str());
    return Message(500, "misconfigured",
                   "corvane-cgi is misconfigured: CORVANE_ACCEPT_TYPES is not usable; the web "
                   "server's error log says why.",
                   json, home);
  }
  const host::PageSettings settings{0, s.script_timeout, s.limits.ToFormLimits(s.max_body),
                                    accept->takes_all() ? nullptr : &*accept};
  const host::PageRun run = host::RunUploadPage(request, state, settings);
  const host::ResultOptions options{s.save_dir, home, s.charset};
  const int status = host::HttpStatusFor(run);
  if (!json)
    return StreamedAnswer(status, "text/html; charset=utf-8", [&](report::SinkWriter& out) {
      host::WriteResultHtml(out, run, options);
    });
  // A file that cannot be saved is reported in the answer itself, beside the others.
  return StreamedAnswer(status, "application/json",
                        [&](report::SinkWriter& out) { host::WriteResultJson(out, run, options); });
}

std::string Usage() {
  return "Usage: corvane-cgi (run by a web server as a CGI program)\n"
         "GET shows the upload form; POST reads the multipart/form-data body from standard input\n"
         "(CONTENT_LENGTH bytes) and answers the HTML result, or the JSON result when PATH_INFO "
         "or\n"
         "SCRIPT_NAME ends in /api/upload or the Accept header prefers application/json.\n"
         "\n"
         "Environment (sizes take a binary suffix K, M, G or T; a value malformed or out of\n"
         "range, or a directory that is missing or not writable is answered 500 and logged):\n" +
         host::EnvironmentHelp();
}

}  // namespace

int main(int argc, char** argv) {
  // Only outside a web server: under one, arguments can come from the query string.
  if (argc > 1 && std::getenv("REQUEST_METHOD") == nullptr) {
    const bool help = std::string_view(argv[1]) == "--help";
    std::fputs(Usage().c_str(), help ? stdout : stderr);
    return help ? 0 : 2;
  }
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-cgi: %s\n", e.what());
    if (answer_started) return 1;
    return Message(500, "page_failed", "The page failed; the web server's error log says why.",
                   false, "/");
  }
}
