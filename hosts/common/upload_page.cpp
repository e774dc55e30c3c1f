#include "upload_page.h"

namespace corvane::host {

PageRun RunUploadPage(HostRequest& request, const std::shared_ptr<PageState>& state,
                      const PageSettings& settings) {
  PageRun run;
  DeadlineServer server(state);
  if (settings.read_block_size > 0) run.upload.SetReadBlockSize(settings.read_block_size);
  run.upload.SetTimeout(settings.timeout);
  try {
    run.upload.Read(request, &server);
  } catch (const Failure& f) {
    run.failure = f;
  }
  run.fault = state->fault;
  return run;
}

int HttpStatusFor(const PageRun& run) {
  if (!run.failure) return 200;
  switch (run.fault) {
    case HostFault::kReadTimedOut:
      return 408;
    case HostFault::kScriptTimedOut:
      return 503;
    case HostFault::kHostFailed:
      return 500;
    default:
      return 400;
  }
}

}  // namespace corvane::host
