// One run of the upload page, as both hosts perform it: a Tamrel inside an object-context
// scope on the calling thread, its Form read once, and what came of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "accept_types.h"
#include "body_request.h"
#include "corvane/corvane.hpp"

namespace corvane::host {

struct PageSettings {
  std::int32_t read_block_size = 0;  // Tamrel.ReadBlockSize; 0 leaves the component's default
  std::int32_t timeout = -1;         // Tamrel.Timeout: the script time-out the page asks for
  FormLimits limits;                 // in force on the page's thread while it runs
  const AcceptTypes* accept_types = nullptr;  // the files taken; null: all
};

// The limits a host puts on every page unless told otherwise; a form past one is answered 413.
struct HostLimits {
  std::int64_t max_parts = 10000;
  std::int64_t max_files = 1000;
  std::int64_t max_part_header = 16 * 1024;
  std::int64_t max_file_size = -1;  // -1: the host's largest body
  std::int64_t max_field_size = 1024 * 1024;
  // All field values and part names of one form: what the page's result is built from.
  std::int64_t max_fields_size = 8 * 1024 * 1024;
  // As the component takes them; 0 is no limit.
  FormLimits ToFormLimits(std::int64_t max_body) const;
};

struct PageRun {
  Upload upload;
  std::optional<Failure> failure;  // reading Form failed with this
  HostFault fault = HostFault::kNone;
  int storage_error = 0;  // the errno of a spool file that failed the run (kStorage*)
  FormLimits limits;      // what the form was allowed to hold
  // When it crossed a limit: the part that did, when the component could name it.
  std::optional<FormLimitPart> limit_part;
  // When the body did not end as a form must: how (error 1060).
  BodyFault body_fault = BodyFault::kNone;
  // When a file is not of a type the host takes (fault kTypeRefused): which, and why.
  std::optional<TypeRefusal> type_refusal;
};

// Runs the page with `request` and a DeadlineServer over `state` as its object context.
PageRun RunUploadPage(HostRequest& request, const std::shared_ptr<PageState>& state,
                      const PageSettings& settings);

// The HTTP status that answers a run: 200 when the form was read; otherwise what kept it
// from being read: 408 when the client stopped sending, 503 past the script time-out, 500 when
// the host failed itself, 507 when a spool directory was full, 503 when a spool file could
// not be used otherwise or memory ran out (the server's trouble, never the client's), 413 when
// the form crossed a limit, 415 when a file is not of a type it takes, 400 when the body was not
// a readable upload.
int HttpStatusFor(const PageRun& run);

}  // namespace corvane::host
