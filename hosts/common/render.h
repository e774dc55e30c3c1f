// What the hosts answer: the demo upload form, the readable HTML result of an upload, its
// JSON result (the same object as corvane-inspect's), and short pages for refused requests.
// Everything a client sent is escaped before it reaches a page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corvane/corvane.hpp"
#include "report/charset.h"
#include "report/upload_report.h"
#include "upload_page.h"

namespace corvane::host {

struct ResultOptions {
  std::string save_dir;        // also store every file here (safe unique names); empty: don't
  std::string home_url = "/";  // where "Upload more" leads
  report::Charset charset = report::Charset::kUtf8;  // how the JSON result decodes texts
  // Per file, where the gateway stored it, as a JSON object ("": not stored), and the same
  // for people ("s3://BUCKET/KEY").
  std::vector<std::string> stored = {};
  std::vector<std::string> stored_shown = {};
};

// The demo form, posting multipart/form-data to `action`.
std::string DemoPageHtml(std::string_view action);

// The result of a run as a page, written as it is made (a large form costs the writer's
// buffer, not the page's size). Saving problems are shown on the page, not raised; a run that
// failed saves none of its files.
void WriteResultHtml(report::SinkWriter& out, const PageRun& run, const ResultOptions& options);
std::string ResultHtml(const PageRun& run, const ResultOptions& options);

// The result of a run as corvane-inspect's JSON object, written as it is made. A file that
// cannot be saved is reported in the object itself (its "save_error"), not raised; a run that
// failed saves none of its files.
void WriteResultJson(report::SinkWriter& out, const PageRun& run, const ResultOptions& options);
std::string ResultJson(const PageRun& run, const ResultOptions& options);

// What kind of failure a run that failed had, as a word clients can test: "too_many_files",
// "file_too_large", "malformed_body", "read_timeout", ...; empty for a run that did not fail.
std::string_view FailureKind(const PageRun& run);

// The headline of a failed run, for people: for a crossed limit, the limit and its value
// ("This upload has more than 1 file; this server takes at most 1.").
std::string FailureHeadline(const PageRun& run);

// What more there is to say of a failed run, in words: the part that crossed a limit ("It was
// the file "a.jpg" (field "photo")."), or what was wrong with a malformed body ("The body ended
// before its closing boundary line."); empty when there is nothing more.
std::string FailureExplanation(const PageRun& run);

// The words for a run that failed through the server's own trouble (a spool directory full or
// unusable, memory run out), with the system's reason; empty for any other run.
std::string ServerTroubleText(const PageRun& run);

// A short page (or JSON object) for a request that was answered without running the page.
// The JSON object has the upload result's shape for a failure, "error": {"kind", "message"}
// (`kind` such as "body_too_large"; empty: a kind by the status), beside "http_status" and
// "message".
std::string MessageHtml(int status, std::string_view message, std::string_view home_url = "/");
std::string MessageJson(int status, std::string_view message, std::string_view kind = {});

// The words of a 413: "This upload is larger than the server accepts (limit 1 GiB; this
// upload: 1.4 GiB)." `size` is 0 when the body declared none (chunked).
std::string TooLargeText(std::int64_t limit, std::int64_t size);

// A size as people read it: "900 bytes", "12 KiB", "1.4 GiB".
std::string HumanSize(std::int64_t bytes);

// The reason phrase of the statuses the hosts answer with.
std::string_view ReasonPhrase(int status);

// Byte text (one character per byte) for display, as UTF-8: the bytes themselves when they are
// valid UTF-8, otherwise each byte read as Latin-1.
std::string DisplayText(TextView byte_text);

// Escapes & < > " ' and replaces control characters other than tab, CR and LF with U+FFFD.
std::string HtmlEscape(std::string_view utf8);

}  // namespace corvane::host
