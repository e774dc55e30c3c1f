// One run of the upload page, as both hosts perform it: a Tamrel inside an object-context
// scope on the calling thread, its Form read once, and what came of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "body_request.h"
#include "corvane/corvane.hpp"

namespace corvane::host {

struct PageSettings {
  std::int32_t read_block_size = 0;  // Tamrel.ReadBlockSize; 0 leaves the component's default
  std::int32_t timeout = -1;         // Tamrel.Timeout: the script time-out the page asks for
};

struct PageRun {
  Upload upload;
  std::optional<Failure> failure;  // reading Form failed with this
  HostFault fault = HostFault::kNone;
};

// Runs the page with `request` and a DeadlineServer over `state` as its object context.
PageRun RunUploadPage(HostRequest& request, const std::shared_ptr<PageState>& state,
                      const PageSettings& settings);

// The HTTP status that answers a run: 200 when the form was read; otherwise what kept it
// from being read: 408 when the client stopped sending, 503 past the script time-out, 500 when
// the host failed itself, 400 when the body was not a readable upload.
int HttpStatusFor(const PageRun& run);

}  // namespace corvane::host
