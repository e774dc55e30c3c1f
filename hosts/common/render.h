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

// The words for a run that failed through the server's own trouble (a spool directory full or
// unusable, memory run out), with the system's reason; empty for any other run.
std::string ServerTroubleText(const PageRun& run);

// A short page (or JSON object) for a request that was answered without running the page.
std::string MessageHtml(int status, std::string_view message, std::string_view home_url = "/");
std::string MessageJson(int status, std::string_view message);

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
