#include "upload_page.h"

#include <cerrno>

namespace corvane::host {

FormLimits HostLimits::ToFormLimits(std::int64_t max_body) const {
  auto limit = [](std::int64_t n) -> std::optional<std::uint64_t> {
    if (n <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  };
  return {limit(max_parts),       limit(max_files),
          limit(max_part_header), limit(max_file_size < 0 ? max_body : max_file_size),
          limit(max_field_size),  limit(max_fields_size)};
}

PageRun RunUploadPage(HostRequest& request, const std::shared_ptr<PageState>& state,
                      const PageSettings& settings) {
  PageRun run;
  struct ThreadLimits {
    explicit ThreadLimits(const FormLimits& limits) { SetThreadFormLimits(limits); }
    ~ThreadLimits() { SetThreadFormLimits(std::nullopt); }
  } limits(settings.limits);
  DeadlineServer server(state);
  if (settings.read_block_size > 0) run.upload.SetReadBlockSize(settings.read_block_size);
  run.upload.SetTimeout(settings.timeout);
  run.limits = settings.limits;
  // What an earlier run on this thread left.
  TakeSpoolError();
  TakeFormLimitPart();
  TakeBodyFault();
  try {
    run.upload.Read(request, &server);
  } catch (const Failure& f) {
    run.failure = f;
    if (IsFormLimitFailure(f.number())) run.limit_part = TakeFormLimitPart();
    run.body_fault = TakeBodyFault();
  }
  run.fault = state->fault;
  // A form read whole is taken only when each of its files is of a type the host takes.
  if (!run.failure && settings.accept_types) {
    if (std::optional<TypeRefusal> refusal = settings.accept_types->Check(run.upload)) {
      run.failure = Failure(kTypeRefusedNumber, kAcceptTypesSource, FromUtf8(refusal->message));
      run.fault = HostFault::kTypeRefused;
      run.type_refusal = std::move(refusal);
    }
  }
  // The component reports a spool it could not use as out of memory; the host knows better.
  if (run.failure && run.fault == HostFault::kNone && IsOutOfMemoryFailure(run.failure->number())) {
    run.storage_error = TakeSpoolError();
    run.fault = run.storage_error == ENOSPC || run.storage_error == EDQUOT ? HostFault::kStorageFull
                : run.storage_error != 0 ? HostFault::kStorageFailed
                                         : HostFault::kOutOfMemory;
  }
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
    case HostFault::kStorageFull:
      return 507;
    case HostFault::kStorageFailed:
    case HostFault::kOutOfMemory:
      return 503;
    case HostFault::kTypeRefused:
      return 415;
    default:
      return IsFormLimitFailure(run.failure->number()) ? 413 : 400;
  }
}

}  // namespace corvane::host
