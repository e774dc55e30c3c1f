/*
 * Turns the outcome of an upload into what the client receives: the form page, the result as HTML
 * or JSON, and short messages for refused requests. A PageRun is read but not changed. Its failure
 * is first put into words (kind, headline, explanation, advice) by helpers that the HTML and JSON
 * writers share, so both tell the same story. The HTML writer then streams fields and files
 * through a SinkWriter, and text from the client is escaped at the moment it is written. With a
 * save directory set, writing the HTML result also saves the files, so a second rendering of the
 * same run would save them again.
 */
#include "render.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "report/upload_report.h"

namespace corvane::host {
namespace {

// One stylesheet for every page, so the result view can replace the form's body in place.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light; --ink: #1d2430; --muted: #5b6676; --line: #dde3ea; --accent: #2f6fdb;
        --ok: #1e7b45; --bad: #b3261e; --paper: #ffffff; --ground: #f3f5f8; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--ground); color: var(--ink);
       font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { max-width: 880px; margin: 32px auto; padding: 28px 32px; background: var(--paper);
       border: 1px solid var(--line); border-radius: 10px; box-shadow: 0 2px 10px rgba(0,0,0,.05); }
h1 { margin: 0 0 4px; font-size: 24px; }
h2 { margin: 28px 0 10px; font-size: 18px; border-bottom: 1px solid var(--line); padding-bottom: 4px; }
h3 { margin: 0 0 8px; font-size: 16px; word-break: break-all; }
p.lead, p.none { color: var(--muted); margin-top: 0; }
form { display: grid; gap: 14px; margin-top: 18px; }
label { display: grid; gap: 4px; font-weight: 600; }
input[type=text], textarea { font: inherit; padding: 7px 9px; border: 1px solid #c5ced9;
       border-radius: 6px; font-weight: normal; }
input[type=file] { font: inherit; font-weight: normal; }
button { justify-self: start; font: inherit; font-weight: 600; padding: 8px 22px; border: 0;
         border-radius: 6px; background: var(--accent); color: #fff; cursor: pointer; }
button:disabled { opacity: .6; cursor: default; }
#progress { display: flex; align-items: center; gap: 10px; }
#progress[hidden] { display: none; }
progress { flex: 1; height: 14px; }
.summary { display: flex; flex-wrap: wrap; gap: 8px 18px; align-items: center; margin: 12px 0 0; }
.badge { display: inline-block; padding: 2px 10px; border-radius: 999px; color: #fff; font-weight: 600; }
.badge.ok { background: var(--ok); }
.badge.bad { background: var(--bad); }
h1 .badge { font-size: 14px; vertical-align: middle; }
details { margin-top: 18px; color: var(--muted); }
summary { cursor: pointer; }
details dl { margin-top: 8px; }
code, .mono { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-size: 13px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: top; padding: 6px 8px; border-bottom: 1px solid var(--line); }
th { color: var(--muted); font-weight: 600; font-size: 13px; }
td.value { white-space: pre-wrap; word-break: break-word; }
.error { border: 1px solid #f0b8b3; background: #fdf1f0; border-radius: 8px; padding: 12px 16px; margin-top: 18px; }
.error h2 { border: 0; margin: 0 0 6px; color: var(--bad); }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 14px; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; word-break: break-all; }
.file { border: 1px solid var(--line); border-radius: 8px; padding: 14px 16px; margin: 12px 0; }
.file img { display: block; max-width: 100%; max-height: 240px; margin-top: 10px;
            border: 1px solid var(--line); border-radius: 4px; }
.file pre { margin: 10px 0 0; padding: 8px 10px; background: var(--ground); border-radius: 4px;
            white-space: pre-wrap; word-break: break-word; max-height: 220px; overflow: auto; }
a { color: var(--accent); }
)css";

// Falls back to a plain form post when scripts are off; with them, shows upload progress and
// puts the result page in place of the form.
constexpr std::string_view kScript = R"js(
(function () {
  var form = document.getElementById('upload');
  if (!form || !window.FormData || !window.XMLHttpRequest || !window.DOMParser) return;
  form.addEventListener('submit', function (event) {
    event.preventDefault();
    var button = form.querySelector('button');
    var box = document.getElementById('progress');
    var bar = document.getElementById('bar');
    var note = document.getElementById('percent');
    var xhr = new XMLHttpRequest();
    box.hidden = false;
    button.disabled = true;
    xhr.upload.addEventListener('progress', function (e) {
      if (!e.lengthComputable) return;
      var p = Math.floor(e.loaded * 100 / e.total);
      bar.value = p;
      note.textContent = p + ' %';
    });
    xhr.addEventListener('load', function () {
      var doc = new DOMParser().parseFromString(xhr.responseText, 'text/html');
      document.title = doc.title;
      document.body.replaceWith(document.adoptNode(doc.body));
    });
    xhr.addEventListener('error', function () {
      note.textContent = 'The upload did not get through (connection lost). Try again.';
      button.disabled = false;
    });
    xhr.open('POST', form.action);
    xhr.send(new FormData(form));
  });
})();
)js";

// Compared with the size of the whole file, since an image is embedded in the page in full. As
// base64, a file right at the limit of 262,144 bytes adds 349,528 characters to the page.
constexpr std::size_t kImagePreviewLimit = 256 * 1024;
// Must stay below kProbeBytes: TextPreview gets only that much of a file and cuts its preview out
// of it.
constexpr std::size_t kTextPreviewBytes = 2048;
// The preview ends at whichever comes first, this many lines or kTextPreviewBytes.
constexpr int kTextPreviewLines = 8;

// Leaves the html element open: the caller adds the body and the closing tags. The title is
// escaped here, so callers pass it raw; escaping it beforehand would show "&amp;" as text.
std::string PageHead(std::string_view title) {
  std::string out =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += HtmlEscape(title);
  out += "</title>\n<style>";
  // Goes in unescaped, which is right for a constant stylesheet but would not be for text from
  // outside.
  out += kStyle;
  out += "</style>\n</head>\n";
  return out;
}

// Takes each byte as the code point of the same number, so no input can fail. The result grows to
// at most twice the length; the reserve covers the pure ASCII case.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // Two bytes are enough for 0x80 to 0xFF. 0xE9 (é) gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29
      // = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// The choice is made for the text as a whole: one invalid byte makes all of it Latin-1. Either way
// the result is valid UTF-8, but it is not escaped for HTML.
std::string DisplayBytes(std::string_view bytes) {
  return report::IsValidUtf8(bytes) ? std::string(bytes) : Latin1ToUtf8(bytes);
}

// Works on the digits without the sign, so that "-" never counts towards a group of three.
std::string WithThousands(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three. For 1234567 that holds at i = 1 (six left) and i = 4 (three left), giving 1,234,567;
    // i > 0 prevents a leading comma in 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

// Gives the exact count first and a rounded size from 1024 bytes on: 1536 becomes "1,536 bytes
// (1.5 KiB)". MiB is the largest unit here, unlike in HumanSize.
std::string SizeText(std::int64_t n) {
  std::string out = WithThousands(n) + (n == 1 ? " byte" : " bytes");
  if (n >= 1024) {
    char buf[32];
    const char* unit = n >= (1 << 20) ? "MiB" : "KiB";
    // The divisors are doubles so that the division keeps its fraction; with integers 1536 / 1024
    // would be 1.
    std::snprintf(buf, sizeof buf, " (%.1f %s)", n / (n >= (1 << 20) ? 1048576.0 : 1024.0), unit);
    out += buf;
  }
  return out;
}

// The component's code of a failure number: the number itself, or the code its report holds.
std::int64_t ComponentCode(std::int32_t number) {
  constexpr std::int64_t kReportBase = static_cast<std::int32_t>(0x80040000u);
  return number > 0 ? number : kReportBase - number;
}

// Only exactly 1 takes the singular, so 0 gives "0 parts".
std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A limit's size as people read it: "16 KiB", "900 bytes".
std::string LimitSize(const std::optional<std::uint64_t>& limit) {
  // An unset limit reads as "0 bytes" instead of throwing.
  return HumanSize(static_cast<std::int64_t>(limit.value_or(0)));
}

// The headline of a crossed form limit: the limit and its value; empty for another failure.
std::string LimitHeadline(const PageRun& run) {
  // The caller must have checked that run.failure is set, because it is dereferenced without a
  // test. FailureHeadline does so.
  const FormLimits& l = run.limits;
  switch (ComponentCode(run.failure->number())) {
    // The count limits name the noun once and then repeat the bare number: with max_parts at 100,
    // "more than 100 parts; this server takes at most 100."
    case 1100:
      return "This upload has more than " + Plural(l.max_parts.value_or(0), "part", "parts") +
             "; this server takes at most " + std::to_string(l.max_parts.value_or(0)) + ".";
    case 1110:
      return "This upload has more than " + Plural(l.max_files.value_or(0), "file", "files") +
             "; this server takes at most " + std::to_string(l.max_files.value_or(0)) + ".";
    // From here on the limits are sizes, except that 1130 and 1140 concern a single file or field
    // and 1150 the sum of all fields.
    case 1120:
      return "A part of this upload has a header block larger than " +
             LimitSize(l.max_part_header) + "; this server takes at most " +
             LimitSize(l.max_part_header) + ".";
    case 1130:
      return "This upload has a file larger than " + LimitSize(l.max_file_size) +
             "; this server takes files of at most " + LimitSize(l.max_file_size) + ".";
    case 1140:
      return "This upload has a field larger than " + LimitSize(l.max_field_size) +
             "; this server takes fields of at most " + LimitSize(l.max_field_size) + ".";
    case 1150:
      return "The fields of this upload take more than " + LimitSize(l.max_fields_size) +
             " together; this server takes at most " + LimitSize(l.max_fields_size) + ".";
    // The empty string tells FailureHeadline to fall back on the general words of WordsFor.
    default:
      return {};
  }
}

// What was wrong with a body the component could not read as a form, in words.
std::string_view MalformedWords(const PageRun& run) {
  // The fault found in the body's framing says more than the component's number, so it is asked
  // first; the number decides only when there is none. run.failure must be set by then.
  switch (run.body_fault) {
    case BodyFault::kNoBoundaryLine:
      return "The body does not begin with a boundary line.";
    case BodyFault::kNoClosingBoundary:
      return "The body ended before its closing boundary line.";
    case BodyFault::kTextAfterClose:
      return "Something follows the body's closing boundary line.";
    case BodyFault::kNone:
      break;
  }
  switch (ComponentCode(run.failure->number())) {
    case 1030:
      return "A parameter of a part's header could not be kept.";
    case 1040:
      return "The header lines of a part could not be read.";
    case 1050:
      return "A parameter of a part's header is malformed.";
    case 1060:
      return "The body does not end as a form must.";
    case 1070:
      return "A read asked for more than can be held at once.";
    case 1090:
      return "The body's data is missing.";
    // No words for this number: FailureExplanation then leaves the explanation out altogether.
    default:
      return {};
  }
}

// What went wrong, in a person's words, and what to do, by what the host knows of the failure.
struct FailureWords {
  // Both views must point to string literals, as they do in WordsFor, since the struct is returned
  // by value and owns no text.
  std::string_view headline, advice;
};
// `failure` may be null: ServerTroubleText has none to give, and WriteResultHtml calls this for a
// successful run too. A fault of the host takes precedence, so the form limits are looked at only
// when the fault is kNone.
FailureWords WordsFor(HostFault fault, const Failure* failure) {
  // A form past one of the server's limits is complete and well formed, only too much.
  if (fault == HostFault::kNone && failure && IsFormLimitFailure(failure->number()))
    return {"The upload holds more than this server takes",
            "Send fewer or smaller fields and files at a time."};
  switch (fault) {
    // A read that timed out and a client that left look the same to the person at the browser, so
    // they share one text; FailureKind keeps them apart for programs.
    case HostFault::kReadTimedOut:
    case HostFault::kClientGone:
      return {"The upload was cut short: the browser stopped sending before the end",
              "Check the connection and send the form again."};
    case HostFault::kScriptTimedOut:
      return {"The upload took longer than the server allows",
              "Try fewer or smaller files at a time."};
    case HostFault::kHostFailed:
      return {"The server could not read the upload",
              "Try again later; if it keeps failing, tell the site's administrator."};
    case HostFault::kStorageFull:
      return {"The server has no room left to store this upload",
              "Try again later; if it keeps failing, tell the site's administrator: the "
              "directory for uploads in progress is full."};
    case HostFault::kStorageFailed:
      return {"The server could not store this upload",
              "Try again later; if it keeps failing, tell the site's administrator: the "
              "directory for uploads in progress cannot be used."};
    case HostFault::kOutOfMemory:
      return {"The server ran out of memory while reading this upload",
              "Try again later, or send fewer or smaller fields and files at a time."};
    case HostFault::kTypeRefused:
      return {"This upload has a file of a type this server does not take",
              "Send only files of the types it takes."};
    // Reached with kNone as well, so a failure of the component that is not a form limit is
    // described as a malformed form.
    default:
      return {
          "The upload could not be read: the form data the browser sent is incomplete or "
          "malformed",
          "Send the form again from the upload page."};
  }
}

// The names are shown beside the number in the details of the result page; a status not listed
// appears as "?".
std::string StatusName(std::int32_t status) {
  switch (status) {
    case tmUnknown:
      return "tmUnknown";
    case tmInitialized:
      return "tmInitialized";
    case tmDone:
      return "tmDone";
    default:
      return "?";
  }
}

// The cast makes %X print the 32-bit pattern of a negative number: -1 becomes 0xFFFFFFFF. That is
// ten characters and the terminator, within the 16 of the buffer.
std::string Hex32(std::int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(n));
  return buf;
}

// The MIME type a preview may use: one of a few raster formats, never the client's own text.
std::string_view PreviewImageType(TextView mime) {
  // The type is normalised only for the comparison: "Image/PNG; x=1" becomes "image/png".
  // Parameters end it at the semicolon and spaces are dropped.
  std::string type;
  for (char16_t c : mime) {
    if (c == u';') break;
    if (c == u' ') continue;
    // A character beyond ASCII becomes "?", which occurs in none of the known types, so narrowing
    // it can never produce a match. It also keeps the argument of tolower in its valid range.
    type.push_back(c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?');
  }
  // Returns the literal from the list and not `type`: the view would outlive the local string, and
  // the result goes straight into an attribute of the page.
  for (std::string_view known : {"image/png", "image/jpeg", "image/gif", "image/webp"})
    if (type == known) return known;
  return {};
}

// What the previews look at: the first bytes of a file.
constexpr std::size_t kProbeBytes = 4096;

// A zero byte in the probed part settles it as binary before the declared type is asked, so UTF-16
// text with Latin letters gets no preview even as text/plain.
bool LooksLikeText(TextView mime, const std::vector<std::uint8_t>& data) {
  // The data may be shorter than the probe; without the minimum the iterators below would run past
  // its end.
  const std::size_t probe = std::min<std::size_t>(data.size(), kProbeBytes);
  if (std::find(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(probe), 0) !=
      data.begin() + static_cast<std::ptrdiff_t>(probe))
    return false;
  const std::string type = ToUtf8(mime);
  // The searches for json and xml catch types such as application/json and image/svg+xml. An SVG
  // is not among the raster previews, so it is shown as escaped source instead.
  if (type.starts_with("text/") || type.find("json") != std::string::npos ||
      type.find("xml") != std::string::npos)
    return true;
  // Untyped or generic data: text when the first bytes hold no control characters.
  return std::none_of(
      data.begin(), data.begin() + static_cast<std::ptrdiff_t>(probe),
      [](std::uint8_t b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; });
}

// `data` is the head of a file of `size` bytes.
std::string TextPreview(const std::vector<std::uint8_t>& data, std::size_t size) {
  // `end` is the number of bytes shown. It starts at the byte limit and the loop can only shorten
  // it.
  std::size_t end = std::min(data.size(), kTextPreviewBytes);
  int lines = 0;
  for (std::size_t i = 0; i < end; ++i) {
    // The counter moves only on a newline, because && skips the increment otherwise. At the eighth
    // one the preview stops just before it, so the newline itself is not shown.
    if (data[i] == '\n' && ++lines == kTextPreviewLines) {
      end = i;
      break;
    }
  }
  // A view into `data`, which shortening below leaves untouched; the text is copied only once it
  // is converted for display.
  std::string_view head(reinterpret_cast<const char*>(data.data()), end);
  // A multi-byte character cut at the end of the preview must not turn UTF-8 text into Latin-1.
  if (end < size && !report::IsValidUtf8(head)) {
    // A UTF-8 character has at most four bytes, so a cut leaves at most three of an unfinished
    // one. If "€" (E2 82 AC) is cut after E2 82, dropping two bytes makes the head valid again. If
    // no cut helps, the text was not UTF-8 and DisplayBytes shows it as Latin-1.
    for (std::size_t cut = 1; cut <= 3 && cut < head.size(); ++cut) {
      if (report::IsValidUtf8(head.substr(0, head.size() - cut))) {
        head.remove_suffix(cut);
        break;
      }
    }
  }
  std::string out = HtmlEscape(DisplayBytes(head));
  // Compared with the size of the file, not of `data`, so the mark also appears when the rest of
  // the file was never read into the head.
  if (end < size) out += "\n…";
  return out;
}

// Writes HTML-escaped UTF-8 as HtmlEscape does, a character at a time.
void AddHtmlChar(report::SinkWriter& out, char ch) {
  // Bytes from 0x80 up pass unchanged, so a multi-byte character sent one byte at a time arrives
  // whole. Keep the cases in step with HtmlEscape, or the same name would look different in two
  // places of the page.
  const unsigned char c = static_cast<unsigned char>(ch);
  switch (c) {
    case '&':
      return out.Add("&amp;");
    case '<':
      return out.Add("&lt;");
    case '>':
      return out.Add("&gt;");
    case '"':
      return out.Add("&quot;");
    case '\'':
      return out.Add("&#39;");
    default:
      // Control characters other than tab, line feed and carriage return are replaced by U+FFFD,
      // whose UTF-8 form is these three bytes.
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
        return out.Add("\xEF\xBF\xBD");
      out.Add(ch);
  }
}

// Takes text that is already UTF-8; byte text from the form goes through AddDisplay, which settles
// its encoding first.
void AddHtml(report::SinkWriter& out, std::string_view utf8) {
  for (char ch : utf8) AddHtmlChar(out, ch);
}

// Byte text shown as DisplayText shows it, escaped for HTML, without a copy of the text.
void AddDisplay(report::SinkWriter& out, TextView byte_text) {
  // The text carries one byte in each 16-bit unit, so valid UTF-8 can be passed on unit by unit as
  // plain bytes. The encoding has to be settled before anything is written, since output cannot be
  // taken back.
  if (report::IsValidUtf8(byte_text)) {
    for (char16_t c : byte_text) AddHtmlChar(out, static_cast<char>(c));
    return;
  }
  bool bytes = true;
  // A unit above 0xFF cannot be a byte, so such text is real UTF-16 and is converted as a whole.
  for (char16_t c : byte_text) bytes = bytes && c <= 0xFF;
  if (!bytes) return AddHtml(out, ToUtf8(byte_text));
  for (char16_t c : byte_text) {
    if (c < 0x80) {
      AddHtmlChar(out, static_cast<char>(c));
    } else {
      // `c` is between 0x80 and 0xFF here, so the first byte is 0xC2 or 0xC3. Neither byte can be
      // a character that HTML treats specially, so they skip the escaping.
      out.Add(static_cast<char>(0xC0 | (c >> 6)));
      out.Add(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Does more than show the file: with a save directory it stores the file on the way. `index` is
// the file's position in the upload and selects its entry in options.stored_shown.
void AddFile(report::SinkWriter& out, const UploadFile& file, std::size_t index,
             const ResultOptions& options, bool failed) {
  const std::size_t size = static_cast<std::size_t>(file.Size());
  out.Add("<article class=\"file\">\n<h3>");
  // A file input left blank still arrives as a part; it is listed, but never saved.
  const bool empty = report::IsEmptyFileInput(file);
  if (empty)
    out.Add("(no file chosen)");
  else if (file.FileName().empty())
    out.Add("(no file name)");
  else
    AddDisplay(out, file.FileName());
  out.Add("</h3>\n<dl>\n<dt>Element</dt><dd class=\"name\">");
  AddDisplay(out, file.Name());
  out.Add("</dd>\n<dt>File name</dt><dd class=\"filename\">");
  AddDisplay(out, file.FileName());
  out.Add("</dd>\n<dt>MIME type</dt><dd class=\"mimetype\">");
  AddDisplay(out, file.MimeType());
  // The plain number in data-bytes is for programs reading the page; the text beside it is grouped
  // and rounded for people.
  out.Add("</dd>\n<dt>Size</dt><dd class=\"size\" data-bytes=\"" + std::to_string(file.Size()) +
          "\">" + SizeText(file.Size()) + "</dd>\n");
  out.Add("<dt>SHA-256</dt><dd class=\"sha256 mono\">" + report::FileSha256(file) + "</dd>\n");
  // The order of these tests matters: a blank input is reported as such even in a failed upload,
  // and saving is reached only for a real file of an upload that succeeded.
  if (!options.save_dir.empty() && empty) {
    out.Add("<dt>Saved as</dt><dd class=\"saved\">not saved: no file chosen</dd>\n");
  } else if (!options.save_dir.empty() && failed) {
    // A form that failed is not taken in part: none of its files is kept.
    out.Add("<dt>Saved as</dt><dd class=\"saved\">not saved: the upload failed</dd>\n");
  } else if (!options.save_dir.empty()) {
    // A file that cannot be saved costs only its own row: the reason is shown and the page goes on
    // with the next file. SaveFile runs before the row is begun, so its exception finds no
    // half-written row and the handler can write a complete one.
    try {
      // The name only: where the server keeps its files is not the browser's business.
      const std::string name =
          report::SavedName(report::SaveFile(options.save_dir, file.FileName(), file));
      out.Add("<dt>Saved as</dt><dd class=\"saved mono\">");
      AddHtml(out, DisplayBytes(name));
      out.Add("</dd>\n");
    } catch (const std::system_error& e) {
      out.Add("<dt>Saved as</dt><dd class=\"saved\">not saved: ");
      AddHtml(out, e.code().message());
      out.Add("</dd>\n");
    }
  }
  // The list may be empty or shorter than the files, and an entry may be blank; in each case the
  // row is left out.
  if (index < options.stored_shown.size() && !options.stored_shown[index].empty()) {
    out.Add("<dt>Stored as</dt><dd class=\"stored mono\">");
    AddHtml(out, options.stored_shown[index]);
    out.Add("</dd>\n");
  }
  out.Add("</dl>\n");
  const std::string_view image = PreviewImageType(file.MimeType());
  // An image above the limit takes the other branch, where the text test looks at it. For a PNG
  // the zero bytes near its start end that, so no preview is shown.
  if (!image.empty() && size > 0 && size <= kImagePreviewLimit) {
    out.Add("<img alt=\"preview\" src=\"data:");
    out.Add(image);
    out.Add(";base64,");
    // Needs the whole content, as a part of an image would not display; this is why the size was
    // checked first.
    report::WriteFileBase64(out, file);
    out.Add("\">\n");
  } else if (size > 0) {
    // One read serves both steps: the first 4096 bytes decide whether the file is text, and at
    // most 2048 of them are shown. The real size goes along so that TextPreview can tell whether
    // something was left out.
    const std::vector<std::uint8_t> head = report::FileHead(file, kProbeBytes);
    if (LooksLikeText(file.MimeType(), head))
      out.Add("<pre class=\"text-preview\">" + TextPreview(head, size) + "</pre>\n");
  }
  out.Add("</article>\n");
}

}  // namespace

// Makes the same choice as AddDisplay but returns a string, for use in sentences. AsBytes gives
// nothing when a unit is no byte, and the text is then converted as UTF-16. The result is not
// escaped; whoever puts it into a page must do that.
std::string DisplayText(TextView byte_text) {
  std::optional<std::string> bytes = report::AsBytes(byte_text);
  if (!bytes) return ToUtf8(byte_text);
  return DisplayBytes(*bytes);
}

// Both kinds of quotes are escaped, so the result fits element text and quoted attributes alike.
// Escaping twice would show the entities themselves, so it belongs at the point of output.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  // Leaves an eighth more room for entities; text with many of them merely makes the string grow
  // again.
  out.reserve(s.size() + s.size() / 8);
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // The same rule as in AddHtmlChar: tab and line ends stay, other control characters become
        // U+FFFD.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

// The ids upload, progress, bar and percent are looked up by kScript; renaming one here without
// the script breaks the progress display.
std::string DemoPageHtml(std::string_view action) {
  std::string out = PageHead("Corvane upload");
  out +=
      "<body>\n<main id=\"demo\">\n<h1>Corvane upload</h1>\n"
      "<p class=\"lead\">Send a few fields and files as <code>multipart/form-data</code>; the "
      "result shows what Corvane read from the request.</p>\n";
  // The action is escaped because it stands in a quoted attribute: a "&" in a query string becomes
  // "&amp;", which the browser turns back.
  out += "<form id=\"upload\" method=\"post\" enctype=\"multipart/form-data\" action=\"" +
         HtmlEscape(action) + "\">\n";
  out +=
      "<label>Title <input type=\"text\" name=\"title\" placeholder=\"Holiday photos\"></label>\n"
      "<label>Author <input type=\"text\" name=\"author\"></label>\n"
      "<label>Notes <textarea name=\"notes\" rows=\"3\"></textarea></label>\n"
      "<label>Files <input type=\"file\" name=\"files\" multiple></label>\n"
      "<button type=\"submit\">Upload</button>\n"
      "<div id=\"progress\" hidden><progress id=\"bar\" max=\"100\" value=\"0\"></progress>"
      "<span id=\"percent\">0 %</span></div>\n</form>\n</main>\n<script>";
  // Stands after the form because the script looks for the form as soon as it runs. It is inserted
  // as it is, so the script must not contain a closing script tag.
  out += kScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

// The parts are written in page order as they are produced, so an error later on cannot change
// what went out before. Status, counts and headline are therefore fetched first.
void WriteResultHtml(report::SinkWriter& out, const PageRun& run, const ResultOptions& options) {
  const Upload& upload = run.upload;
  const std::int32_t status = upload.Status();
  const std::int32_t field_count = upload.FieldCount();
  const std::vector<UploadFile> files = upload.Files();

  const std::int64_t size = upload.Size();
  // Also computed for a successful run, where the words are not used; the null pointer stands for
  // the missing failure.
  const FailureWords words = WordsFor(run.fault, run.failure ? &*run.failure : nullptr);
  const std::string headline = run.failure ? FailureHeadline(run) : "Upload complete";
  out.Add(PageHead(headline));
  out.Add("<body>\n<main id=\"result\">\n<h1 id=\"headline\">");
  out.Add(run.failure ? "<span class=\"badge bad\">Failed</span> "
                      : "<span class=\"badge ok\">Done</span> ");
  // Escaped here for the heading, while PageHead received the raw headline and escaped its own
  // copy for the title.
  out.Add(HtmlEscape(headline) + "</h1>\n<p class=\"summary\"><span>" +
          std::to_string(field_count) + (field_count == 1 ? " field" : " fields") + ", " +
          std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") + ", " +
          SizeText(size) + "</span></p>\n");

  if (run.failure) {
    out.Add("<section class=\"error\" id=\"error\">\n");
    if (const std::string explanation = FailureExplanation(run); !explanation.empty())
      out.Add("<p id=\"explanation\">" + HtmlEscape(explanation) + "</p>\n");
    out.Add("<p>");
    // A failed run may still have fields and files from before the failure. They are listed
    // further down, so this sentence has to agree with the same two counts.
    out.Add(field_count == 0 && files.empty()
                ? "Nothing was read before the failure."
                : "What was read before the failure is listed below.");
    out.Add(" " + std::string(words.advice));
    // Zero means that no system error was recorded. Otherwise the value is an errno code, put into
    // words by the generic category.
    if (run.storage_error != 0)
      out.Add(" (" +
              HtmlEscape(std::error_code(run.storage_error, std::generic_category()).message()) +
              ")");
    out.Add("</p>\n</section>\n");
  }
  // The component's own account, for whoever looks after the site.
  out.Add("<details id=\"details\"><summary>Details</summary>\n<dl>\n");
  // The data-value attributes here carry the bare numbers, so a program need not take the readable
  // text apart.
  out.Add("<dt>Status</dt><dd><code id=\"status\" data-value=\"" + std::to_string(status) + "\">" +
          std::to_string(status) + " (" + StatusName(status) + ")</code></dd>\n");
  out.Add("<dt>Form.Size</dt><dd><code id=\"size\" data-value=\"" + std::to_string(size) + "\">" +
          SizeText(size) + "</code></dd>\n");
  if (run.failure) {
    const Failure& f = *run.failure;
    // Shown in decimal and in hexadecimal, as the negative numbers are hard to recognise in
    // decimal.
    out.Add("<dt>Number</dt><dd class=\"number\" data-value=\"" + std::to_string(f.number()) +
            "\">" + std::to_string(f.number()) + " (" + Hex32(f.number()) + ")</dd>\n");
    out.Add("<dt>Source</dt><dd class=\"source\">" + HtmlEscape(ToUtf8(f.source())) + "</dd>\n");
    out.Add("<dt>Description</dt><dd class=\"description\">" + HtmlEscape(ToUtf8(f.description())) +
            "</dd>\n");
  }
  out.Add("</dl>\n</details>\n");

  out.Add("<h2>Fields</h2>\n");
  if (field_count == 0) {
    out.Add("<p class=\"none\">No fields.</p>\n");
  } else {
    out.Add(
        "<table id=\"fields\">\n<thead><tr><th>#</th><th>Name</th><th>Value</th></tr></thead>\n"
        "<tbody>\n");
    // Counts up inside the callback, which holds it by reference, so the rows are numbered from 1.
    int position = 0;
    upload.ForEachField([&](TextView name, TextView value) {
      out.Add("<tr class=\"field\"><td>" + std::to_string(++position) + "</td><td class=\"name\">");
      AddDisplay(out, name);
      out.Add("</td><td class=\"value\">");
      AddDisplay(out, value);
      out.Add("</td></tr>\n");
    });
    out.Add("</tbody>\n</table>\n");
  }

  out.Add("<h2>Files</h2>\n<section id=\"files\">\n");
  if (files.empty()) out.Add("<p class=\"none\">No files.</p>\n");
  // Must advance for blank file inputs too, since it pairs the files with the entries of
  // options.stored_shown by position.
  std::size_t index = 0;
  for (const UploadFile& file : files) AddFile(out, file, index++, options, run.failure.has_value());
  out.Add("</section>\n<p><a href=\"" + HtmlEscape(options.home_url) +
          "\">Upload more</a></p>\n</main>\n</body>\n</html>\n");
}

// For callers that want the page in one string. It saves files just as WriteResultHtml does,
// because it is only a wrapper around it.
std::string ResultHtml(const PageRun& run, const ResultOptions& options) {
  report::StringSink sink;
  report::SinkWriter out(sink);
  WriteResultHtml(out, run, options);
  // Hands on what the writer still holds; the text of the sink is complete only after this.
  out.Flush();
  // The sink is local and ends here, so its text is moved out and not copied.
  return std::move(sink.text());
}

// Gives the fixed word by which programs tell failures apart, and nothing for a successful run. As
// in WordsFor the host's fault comes first; the component's number counts only when there is none.
// Clients may compare these words, so treat them as part of the interface.
std::string_view FailureKind(const PageRun& run) {
  if (!run.failure) return {};
  switch (run.fault) {
    case HostFault::kReadTimedOut:
      return "read_timeout";
    case HostFault::kClientGone:
      return "client_gone";
    case HostFault::kScriptTimedOut:
      return "script_timeout";
    case HostFault::kHostFailed:
      return "server_failed";
    case HostFault::kStorageFull:
      return "storage_full";
    case HostFault::kStorageFailed:
      return "storage_failed";
    case HostFault::kOutOfMemory:
      return "out_of_memory";
    case HostFault::kTypeRefused:
      return "unsupported_file_type";
    case HostFault::kNone:
      break;
  }
  switch (ComponentCode(run.failure->number())) {
    case 1100:
      return "too_many_parts";
    case 1110:
      return "too_many_files";
    case 1120:
      return "part_header_too_large";
    case 1130:
      return "file_too_large";
    case 1140:
      return "field_too_large";
    case 1150:
      return "fields_too_large";
    // Any other number of the component ends up here, in line with the general text that WordsFor
    // gives for it.
    default:
      return "malformed_body";
  }
}

// Goes from the most specific text to the most general: the refusal's own headline, then the
// crossed limit with its value, then the words for the fault.
std::string FailureHeadline(const PageRun& run) {
  if (!run.failure) return {};
  if (run.type_refusal) return run.type_refusal->headline;
  // A limit failure without a headline of its own falls through to the general words below, so a
  // failed run is never left without a headline.
  if (run.fault == HostFault::kNone && IsFormLimitFailure(run.failure->number()))
    if (std::string limit = LimitHeadline(run); !limit.empty()) return limit;
  return std::string(WordsFor(run.fault, &*run.failure).headline);
}

std::string FailureExplanation(const PageRun& run) {
  // Has to come before the next test, which returns nothing for a run with a host fault and would
  // swallow the reason of the refusal.
  if (run.failure && run.type_refusal) return run.type_refusal->reason;
  // The headline and advice of a host fault already say what can be said; an explanation concerns
  // the form itself.
  if (!run.failure || run.fault != HostFault::kNone) return {};
  if (IsFormLimitFailure(run.failure->number())) {
    // The part that crossed the limit is not always known; the headline then stands alone.
    if (!run.limit_part) return {};
    // The names are the client's own text, made readable but not escaped. A result reads: It was
    // the file "a.jpg" (field "photos").
    const std::string field = "\"" + DisplayText(run.limit_part->field) + "\"";
    if (run.limit_part->file)
      return "It was the file \"" + DisplayText(*run.limit_part->file) + "\" (field " + field + ").";
    return "It was the field " + field + ".";
  }
  const std::string_view words = MalformedWords(run);
  return words.empty() ? std::string() : "What was wrong: " + std::string(words);
}

// Speaks only for the storage and memory faults, where the server and not the upload is to blame,
// and is empty for others. These faults are never kNone, so WordsFor can be given a null failure.
std::string ServerTroubleText(const PageRun& run) {
  switch (run.fault) {
    case HostFault::kStorageFull:
    case HostFault::kStorageFailed:
    case HostFault::kOutOfMemory: {
      const FailureWords words = WordsFor(run.fault, nullptr);
      std::string text = std::string(words.headline);
      // Adds the system's reason in brackets before the full stop, for example "(No space left on
      // device)" on Linux.
      if (run.storage_error != 0)
        text += " (" + std::error_code(run.storage_error, std::generic_category()).message() + ")";
      return text + ". " + std::string(words.advice);
    }
    default:
      return {};
  }
}

void WriteResultJson(report::SinkWriter& out, const PageRun& run, const ResultOptions& options) {
  report::Options report_options;
  report_options.save_dir = options.save_dir;
  report_options.charset = options.charset;
  // Set apart from the failure: it depends on the fault alone and is empty unless the server
  // itself was in trouble.
  report_options.message = ServerTroubleText(run);
  report_options.stored = options.stored;
  if (run.failure) {
    report_options.error_kind = FailureKind(run);
    const std::string explanation = FailureExplanation(run);
    std::string message = FailureHeadline(run);
    // The limit headlines end with a full stop and those of WordsFor do not. Adding it only where
    // it is missing lets the explanation follow as a new sentence.
    if (!message.empty() && message.back() != '.') message += '.';
    report_options.error_message = explanation.empty() ? message : message + " " + explanation;
    report_options.limit_part = run.limit_part;
    // A refused file was not stopped by a limit, but it is reported through the same field, so a
    // program finds the part at fault in one place.
    if (run.type_refusal)
      report_options.limit_part = FormLimitPart{run.type_refusal->field, run.type_refusal->filename};
  }
  report::WriteUploadJson(out, run.upload, run.failure ? &*run.failure : nullptr, report_options);
  out.Add("\n");
}

std::string ResultJson(const PageRun& run, const ResultOptions& options) {
  report::StringSink sink;
  report::SinkWriter out(sink);
  WriteResultJson(out, run, options);
  // As in ResultHtml, the text must not be taken from the sink before the writer has been flushed.
  out.Flush();
  return std::move(sink.text());
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 507:
      return "Insufficient Storage";
    default:
      return "Unknown";
  }
}

// For answers without an upload result. Callers pass the message and the address raw, since both
// are escaped here; the title becomes, for example, "404 Not Found".
std::string MessageHtml(int status, std::string_view message, std::string_view home_url) {
  const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  std::string out = PageHead(title);
  out += "<body>\n<main>\n<h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(message) +
         "</p>\n<p><a href=\"" + HtmlEscape(home_url) +
         "\">Back to the upload form</a></p>\n</main>\n</body>\n</html>\n";
  return out;
}

// Rounded text for messages, where SizeText gives the exact count. 1,073,741,824 is divided by
// 1024 three times in all, which leaves 1 and the unit GiB.
std::string HumanSize(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1024;
  // Indexes kUnits, and the first division has already been made, so 0 means KiB. The loop stops
  // at 3, the last entry: larger sizes stay in TiB with a bigger number.
  int unit = 0;
  while (value >= 1024 && unit < 3) value /= 1024, ++unit;
  char text[32];
  // Whole numbers without a decimal: "1 GiB", not "1.0 GiB".
  if (value >= 100 || value == static_cast<double>(static_cast<std::int64_t>(value))) {
    // From 100 up the decimal is dropped even if there is one: 153,900 bytes are 150.29 KiB and
    // read "150 KiB".
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

// A size of zero or less means that it is not known, and that part is left out. With both given it
// reads "(limit 1 GiB; this upload: 1.5 GiB)".
std::string TooLargeText(std::int64_t limit, std::int64_t size) {
  return "This upload is larger than the server accepts (limit " + HumanSize(limit) +
         (size > 0 ? "; this upload: " + HumanSize(size) : std::string()) + ").";
}

namespace {
// A refusal's kind when its host named none: by its status.
std::string_view KindOfStatus(int status) {
  // Two words, server_failed and storage_full, are the same as in FailureKind, so a program can
  // treat them alike wherever the failure arose.
  switch (status) {
    case 400:
      return "bad_request";
    case 404:
      return "not_found";
    case 405:
      return "method_not_allowed";
    case 408:
      return "timeout";
    case 413:
      return "too_large";
    case 415:
      return "unsupported_media_type";
    case 431:
      return "header_too_large";
    case 500:
      return "server_failed";
    case 501:
      return "not_implemented";
    case 502:
      return "bad_gateway";
    case 503:
      return "unavailable";
    case 504:
      return "gateway_timeout";
    case 507:
      return "storage_full";
    default:
      return "http_error";
  }
}
}  // namespace

// The error object has the shape of a kind and a message, with the message also given at the top
// level. A `kind` from the caller wins over the one derived from the status.
std::string MessageJson(int status, std::string_view message, std::string_view kind) {
  // Already includes its quotation marks, which is why none are written around it below.
  const std::string text = report::JsonString(FromUtf8(message));
  // The kind is put between quotes without escaping, so it must be a plain word such as those of
  // KindOfStatus.
  return "{\"http_status\": " + std::to_string(status) + ", \"message\": " + text +
         ", \"error\": {\"kind\": \"" + std::string(kind.empty() ? KindOfStatus(status) : kind) +
         "\", \"message\": " + text + "}}\n";
}

}  // namespace corvane::host
