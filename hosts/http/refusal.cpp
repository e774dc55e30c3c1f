/*
 * Turns a RefusalKind into what the answer, the log and the metrics need, through one constant
 * table indexed by the enum's value. A stage calls Refusal::Of, which copies status, closes and
 * retry out of the row, so a caller may then change them for its own case, as Route does with
 * closes. The name and the metric kind are not copied but looked up again from the kind on each
 * call. Nothing here is written after compilation, so threads can share it without a lock.
 */
#include "refusal.h"

#include <array>
#include <cerrno>
#include <utility>

namespace corvane::serve {
namespace {

struct Row {
  RefusalKind kind;
  int status;
  std::string_view name;
  std::string_view metric;  // empty: not a limit
  bool closes;
  bool retry;
};

// One row per kind, in the order of RefusalKind.
constexpr Row kRows[] = {
    {RefusalKind::kBadRequest, 400, "bad_request", "", true, false},
    {RefusalKind::kHeaderTooLarge, 431, "header_too_large", "header_too_large", true, false},
    {RefusalKind::kHeaderTimeout, 408, "header_timeout", "too_slow", true, false},
    {RefusalKind::kReadTimeout, 408, "read_timeout", "too_slow", true, false},
    {RefusalKind::kTooSlow, 408, "too_slow", "too_slow", true, false},
    {RefusalKind::kBodyTooLarge, 413, "body_too_large", "body_too_large", true, false},
    {RefusalKind::kTrailerTooLarge, 431, "trailer_too_large", "header_too_large", true, false},
    {RefusalKind::kChunkLineTooLong, 400, "chunk_line_too_long", "", true, false},
    {RefusalKind::kMalformedBody, 400, "malformed_body", "", true, false},
    {RefusalKind::kClientGone, 400, "client_gone", "", true, false},
    {RefusalKind::kNotImplemented, 501, "not_implemented", "", true, false},
    {RefusalKind::kUnsupportedMediaType, 415, "unsupported_media_type", "", true, false},
    {RefusalKind::kBoundaryMismatch, 400, "boundary_mismatch", "", false, false},
    {RefusalKind::kNotFound, 404, "not_found", "", false, false},
    {RefusalKind::kMethodNotAllowed, 405, "method_not_allowed", "", false, false},
    {RefusalKind::kTooManyConnections, 503, "too_many_connections", "busy", true, true},
    {RefusalKind::kQueueFull, 503, "queue_full", "busy", false, true},
    {RefusalKind::kSpoolFailed, 503, "spool_failed", "busy", true, true},
    {RefusalKind::kShuttingDown, 503, "shutting_down", "shutting_down", true, true},
    {RefusalKind::kServerFailed, 500, "server_failed", "", true, false},
    {RefusalKind::kPageFailed, 500, "page_failed", "", false, false},
    {RefusalKind::kScriptTimeout, 503, "script_timeout", "script_timeout", false, false},
    {RefusalKind::kTooManyParts, 413, "too_many_parts", "too_many_parts", false, false},
    {RefusalKind::kTooManyFiles, 413, "too_many_files", "too_many_files", false, false},
    {RefusalKind::kPartHeaderTooLarge, 413, "part_header_too_large", "part_header_too_large", false,
     false},
    {RefusalKind::kFileTooLarge, 413, "file_too_large", "file_too_large", false, false},
    {RefusalKind::kFieldTooLarge, 413, "field_too_large", "field_too_large", false, false},
    {RefusalKind::kFormMemoryFull, 503, "form_memory_full", "busy", false, true},
    {RefusalKind::kFieldsTooLarge, 413, "fields_too_large", "fields_too_large", false, false},
    {RefusalKind::kSpoolFull, 507, "spool_full", "", true, false},
    {RefusalKind::kTooManyFromClient, 503, "too_many_from_client", "busy", true, true},
};

// Compares each row's kind with its position, at compile time. kNotFound has the value 13, so its
// row must be the fourteenth; a row inserted or swapped above it stops the build instead of giving
// later kinds a neighbour's status.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  return true;
}
static_assert(RowsInOrder(), "one row per RefusalKind, in its order");

// A plain index with no bounds check: the kind must be an enumerator that has a row.
const Row& RowOf(RefusalKind kind) noexcept {
  return kRows[static_cast<std::size_t>(kind)];
}

// Every metric kind of the table, once.
constexpr std::array<std::string_view, 12> kMetricKinds = {
    "too_slow",       "body_too_large",  "header_too_large",
    "busy",           "script_timeout",  "shutting_down",
    "too_many_parts", "too_many_files",  "part_header_too_large",
    "file_too_large", "field_too_large", "fields_too_large"};

}  // namespace

Refusal Refusal::Of(RefusalKind kind, std::string message) {
  const Row& row = RowOf(kind);
  // The last two members, allow and detail, start empty; a caller that has them fills them in
  // afterwards, as NotAllowed does with allow.
  return Refusal{kind, row.status, std::move(message), row.closes, row.retry, {}, {}};
}

// The message is glued together without a separator, so `what` must end with its own space or
// punctuation. The system's error text is included only when the cause is something other than a
// full directory.
Refusal SpoolRefusal(const std::system_error& e, std::string_view what) {
  // std::errc has no name for EDQUOT, hence the comparison by number, which means something only
  // within the generic category.
  const bool full = e.code() == std::errc::no_space_on_device ||
                    (e.code().category() == std::generic_category() && e.code().value() == EDQUOT);
  // The choice changes more than the words: kSpoolFull gives 507 with no retry and no metric kind,
  // kSpoolFailed gives 503 with retry set and counts as "busy".
  Refusal refusal = Refusal::Of(
      full ? RefusalKind::kSpoolFull : RefusalKind::kSpoolFailed,
      std::string(what) + (full ? "the server has no room left to store it" : e.what()) +
          ". Try again later; if it keeps failing, tell the site's administrator.");
  return refusal;
}

std::string_view Refusal::name() const noexcept {
  return RowOf(kind).name;
}

// Several kinds can share a word: kQueueFull and kFormMemoryFull both give "busy". The view points
// at a literal in the table, so it stays valid for the whole run.
std::string_view Refusal::metric() const noexcept {
  return RowOf(kind).metric;
}

std::string_view MetricKindOf(RefusalKind kind) noexcept {
  return RowOf(kind).metric;
}

// The list is kept by hand beside the table, so a row that brings in a new metric word needs an
// entry there too, and a larger array size.
std::span<const std::string_view> LimitMetricKinds() noexcept {
  return kMetricKinds;
}

}  // namespace corvane::serve
