#include "corvane/settings.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "base/error_handling.h"

namespace corvane {

namespace {

// The process-wide values, and a generation that tells threads when their copies are stale:
// reading the settings on every content costs one atomic load, not a lock.
struct ProcessValues {
  std::mutex mutex;
  std::optional<SpoolSettings> spool;  // unset until first read or set
  FormLimits limits;
  std::atomic<std::uint64_t> generation{1};
};

ProcessValues& Process() {
  static ProcessValues values;
  return values;
}

struct ThreadValues {
  std::optional<SpoolSettings> own_spool;
  std::optional<FormLimits> own_limits;
  std::uint64_t generation = 0;  // of the copies below
  SpoolSettings spool;
  FormLimits limits;
};

thread_local ThreadValues thread_values;

void Refresh(ThreadValues& t) {
  ProcessValues& p = Process();
  const std::uint64_t now = p.generation.load(std::memory_order_acquire);
  if (t.generation == now) return;
  std::lock_guard lock(p.mutex);
  if (!p.spool) p.spool = SpoolSettingsFromEnvironment();
  t.spool = *p.spool;
  t.limits = p.limits;
  t.generation = p.generation.load(std::memory_order_relaxed);
}

}  // namespace

SpoolSettings SpoolSettingsFromEnvironment() {
  SpoolSettings settings;
  if (const char* text = std::getenv("CORVANE_SPOOL_THRESHOLD"); text && *text) {
    std::uint64_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    auto [stop, ec] = std::from_chars(text, end, value);
    if (ec == std::errc() && stop == end) settings.threshold = value;
  }
  if (const char* dir = std::getenv("CORVANE_SPOOL_DIR"); dir && *dir) settings.directory = dir;
  return settings;
}

std::optional<FormLimit> FormLimitOf(std::int32_t number) noexcept {
  static constexpr struct {
    std::int32_t code;
    FormLimit limit;
  } kLimits[] = {{kErrTooManyParts, FormLimit::kParts},
                 {kErrTooManyFiles, FormLimit::kFiles},
                 {kErrPartHeaderTooLarge, FormLimit::kPartHeader},
                 {kErrFileTooLarge, FormLimit::kFileSize},
                 {kErrFieldTooLarge, FormLimit::kFieldSize},
                 {kErrFieldsTooLarge, FormLimit::kFieldsSize}};
  for (const auto& [code, limit] : kLimits) {
    // The number is the code or its report, depending on how many handlers it passed.
    if (number == code || number == kReportBase - code) return limit;
  }
  return std::nullopt;
}

bool IsFormLimitFailure(std::int32_t number) noexcept {
  return FormLimitOf(number).has_value();
}

namespace {
// Changes the process-wide values under the lock and tells every thread its copy is stale.
template <class Change>
void ChangeProcess(Change&& change) {
  ProcessValues& p = Process();
  std::lock_guard lock(p.mutex);
  change(p);
  p.generation.fetch_add(1, std::memory_order_release);
}
}  // namespace

void SetProcessSpoolSettings(const SpoolSettings& settings) {
  ChangeProcess([&](ProcessValues& p) { p.spool = settings; });
}

SpoolSettings ProcessSpoolSettings() {
  ProcessValues& p = Process();
  std::lock_guard lock(p.mutex);
  if (!p.spool) p.spool = SpoolSettingsFromEnvironment();
  return *p.spool;
}

void SetProcessFormLimits(const FormLimits& limits) {
  ChangeProcess([&](ProcessValues& p) { p.limits = limits; });
}

FormLimits ProcessFormLimits() {
  ProcessValues& p = Process();
  std::lock_guard lock(p.mutex);
  return p.limits;
}

void SetThreadSpoolSettings(std::optional<SpoolSettings> settings) {
  thread_values.own_spool = std::move(settings);
}

void SetThreadFormLimits(std::optional<FormLimits> limits) {
  thread_values.own_limits = std::move(limits);
}

const SpoolSettings& CurrentSpoolSettings() {
  ThreadValues& t = thread_values;
  if (t.own_spool) return *t.own_spool;
  Refresh(t);
  return t.spool;
}

const FormLimits& CurrentFormLimits() {
  ThreadValues& t = thread_values;
  if (t.own_limits) return *t.own_limits;
  Refresh(t);
  return t.limits;
}

}  // namespace corvane
