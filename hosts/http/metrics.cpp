/*
 * Keeps the server's running counts as Prometheus metrics and renders them as text for a scrape.
 * Events elsewhere in the server add to counters and histograms as they happen, while uploads and
 * queued pages are kept in two atomics that Scrape copies into gauges. Scrape also takes in the
 * caller's ScrapeState and fresh figures from /proc, then serializes the whole registry. The
 * metrics live in Families, which the constructor builds before any event can be recorded.
 */
#include "metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "refusal.h"

#ifndef CORVANE_SERVE_VERSION
// Stands in when the build defines no version; the value becomes the version label of
// corvane_build_info.
#define CORVANE_SERVE_VERSION "unknown"
#endif

namespace corvane::serve {
namespace {

// What the kernel says of this process (Linux /proc), as Prometheus's process collectors name
// it; zeros where it cannot be read.
struct ProcessFigures {
  double cpu_seconds = 0;  // user and system time
  double resident_bytes = 0;
  double start_time = 0;  // seconds since the epoch
  double open_fds = 0;
};

// Parses one line of /proc/self/stat and counts the entries of /proc/self/fd. The two parts are
// independent, so failing to read one leaves only its own figures at zero.
ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  std::ifstream stat("/proc/self/stat");
  std::string line;
  // sysconf gives -1 on failure, and ticks is a divisor below, so nothing is computed without a
  // positive tick rate.
  if (std::getline(stat, line) && ticks > 0) {
    // The name (field 2) is in parentheses and may hold spaces: fields are counted after it.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0, start = 0, rss = 0;
    // Numbering starts at 3 because the text after the name begins with the state field: "42 (a b)
    // S 1" leaves "S 1", so S is field 3 and 1 is field 4. The search for the last ')' matters
    // since the name may itself contain one.
    for (int n = 3; rest >> field; ++n) {
      if (n == 14) utime = std::stod(field);
      if (n == 15) stime = std::stod(field);
      if (n == 22) start = std::stod(field);
      if (n == 24) rss = std::stod(field);
    }
    // Both times are in clock ticks: 250 user and 50 system at 100 ticks a second make 3 seconds.
    // The resident size is in pages, hence the factor on the next line.
    f.cpu_seconds = (utime + stime) / ticks;
    f.resident_bytes = rss * page;
    // The start is counted from boot: now, less the time since then. (Not from /proc/stat's
    // btime, which the service's unit hides with ProcSubset=pid.)
    timespec boot{}, wall{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) == 0 && ::clock_gettime(CLOCK_REALTIME, &wall) == 0) {
      // Time since boot less the start offset is the process's age, and the wall clock less that
      // age is its start. With 1000 s since boot and a start of 90000 ticks at 100 a second, the
      // age is 100 s.
      const double since_boot = static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9;
      const double now = static_cast<double>(wall.tv_sec) + wall.tv_nsec / 1e9;
      f.start_time = now - (since_boot - start / ticks);
    }
  }
  std::error_code ec;
  // Counts entries without resolving them. The total includes the descriptors this function holds
  // meanwhile, for the stat stream and for the directory being listed. An error ends the loop with
  // what was counted so far.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++f.open_fds;
  return f;
}

// Label values stay few whatever clients ask for: the server's own pages, else "other".
std::string PathLabel(std::string_view path) {
  // The match is exact, so "/upload/" is counted as "other". A page added to the server needs an
  // entry here to get a label of its own.
  for (std::string_view known : {"/", "/upload", "/api/upload", "/healthz", "/metrics"}) {
    if (path == known) return std::string(known);
  }
  return "other";
}

}  // namespace

// The registry must stay the first member: the references below are initialized in declaration
// order by registering into it, and it owns what they refer to. A metric given its labels here
// shows from the first scrape; a bare family shows no series until one is added.
struct ServeMetrics::Families {
  prometheus::Registry registry;
  prometheus::Gauge& build_info = prometheus::BuildGauge()
                                      .Name("corvane_build_info")
                                      .Help("The corvane-serve that answers, by version (always 1)")
                                      .Register(registry)
                                      .Add({{"version", CORVANE_SERVE_VERSION}});
  prometheus::Counter& cpu = prometheus::BuildCounter()
                                 .Name("process_cpu_seconds_total")
                                 .Help("User and system CPU time spent in seconds")
                                 .Register(registry)
                                 .Add({});
  prometheus::Gauge& resident = prometheus::BuildGauge()
                                    .Name("process_resident_memory_bytes")
                                    .Help("Resident memory size in bytes")
                                    .Register(registry)
                                    .Add({});
  prometheus::Gauge& open_fds = prometheus::BuildGauge()
                                    .Name("process_open_fds")
                                    .Help("Number of open file descriptors")
                                    .Register(registry)
                                    .Add({});
  prometheus::Gauge& start_time = prometheus::BuildGauge()
                                      .Name("process_start_time_seconds")
                                      .Help("Start time of the process since the epoch in seconds")
                                      .Register(registry)
                                      .Add({});
  std::mutex process_mutex;  // the CPU counter goes up by what changed since the last scrape
  // CPU seconds already added to the counter; read and written under process_mutex.
  double cpu_counted = 0;
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("corvane_http_requests_total")
          .Help("Requests answered, by path and status")
          .Register(registry);
  prometheus::Counter& received = prometheus::BuildCounter()
                                      .Name("corvane_http_received_bytes_total")
                                      .Help("Request body bytes received")
                                      .Register(registry)
                                      .Add({});
  prometheus::Family<prometheus::Counter>& rejections =
      prometheus::BuildCounter()
          .Name("corvane_limit_rejections_total")
          .Help("Requests refused by a limit, by kind")
          .Register(registry);
  prometheus::Gauge& uploads = prometheus::BuildGauge()
                                   .Name("corvane_uploads_in_progress")
                                   .Help("Uploads whose body is arriving or whose page runs")
                                   .Register(registry)
                                   .Add({});
  prometheus::Family<prometheus::Gauge>& spool =
      prometheus::BuildGauge()
          .Name("corvane_spool_bytes")
          .Help("Bytes of request bodies held before their page, by where")
          .Register(registry);
  prometheus::Gauge& spool_memory = spool.Add({{"where", "memory"}});
  prometheus::Gauge& spool_file = spool.Add({{"where", "file"}});
  prometheus::Gauge& queue = prometheus::BuildGauge()
                                 .Name("corvane_page_queue_length")
                                 .Help("Pages waiting for a page thread")
                                 .Register(registry)
                                 .Add({});
  prometheus::Gauge& connections = prometheus::BuildGauge()
                                       .Name("corvane_connections")
                                       .Help("Open client connections")
                                       .Register(registry)
                                       .Add({});
  // Boundaries are upper limits in seconds: a page of 0.3 s falls in the bucket up to 0.5, and one
  // over 60 s in the implicit last bucket.
  prometheus::Histogram& page_seconds =
      prometheus::BuildHistogram()
          .Name("corvane_page_duration_seconds")
          .Help("Time a page ran on its thread")
          .Register(registry)
          .Add({}, prometheus::Histogram::BucketBoundaries{0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5,
                                                           10, 30, 60});
  // Boundaries run from 1 KiB to 1 GiB, so a body of 300 KiB falls in the bucket up to 1 MiB. They
  // are int shifts: 1 << 30 still fits, but a further 1 << 31 would not.
  prometheus::Histogram& body_bytes =
      prometheus::BuildHistogram()
          .Name("corvane_request_body_bytes")
          .Help("Size of the bodies pages ran on")
          .Register(registry)
          .Add({}, prometheus::Histogram::BucketBoundaries{1 << 10, 16 << 10, 256 << 10, 1 << 20,
                                                           16 << 20, 128 << 20, 1 << 30});
  prometheus::Family<prometheus::Counter>& store_operations =
      prometheus::BuildCounter()
          .Name("corvane_store_operations_total")
          .Help("Requests to the object store, by operation and result")
          .Register(registry);
  // The buckets are not set here but passed with each series as StoreOperation adds it.
  prometheus::Family<prometheus::Histogram>& store_seconds =
      prometheus::BuildHistogram()
          .Name("corvane_store_duration_seconds")
          .Help("Time a request to the object store took, by operation")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& forwards =
      prometheus::BuildCounter()
          .Name("corvane_forward_requests_total")
          .Help(
              "Forms forwarded to the application, by its answer's status (or timeout, "
              "unreachable)")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& authorizations =
      prometheus::BuildCounter()
          .Name("corvane_authorize_requests_total")
          .Help(
              "Uploads the application was asked about, by its answer's status (or timeout, "
              "unreachable)")
          .Register(registry);
};

ServeMetrics::ServeMetrics() : families_(std::make_unique<Families>()) {
  families_->build_info.Set(1);
  // Every kind from the start, so that a rate over them is there before the first refusal.
  for (const std::string_view kind : LimitMetricKinds())
    families_->rejections.Add({{"kind", std::string(kind)}});
}
// Defined here because destroying the unique_ptr needs the complete Families, which the header
// only declares.
ServeMetrics::~ServeMetrics() = default;

// Add returns the existing series when the labels were seen before, so each call either creates a
// series or finds it, then increments it. The limit is used as a label unchanged: callers must
// pass one of a fixed set of kinds, or the number of series would grow.
void ServeMetrics::Answered(std::string_view path, int status, std::string_view limit,
                            std::uint64_t body_received) {
  families_->requests.Add({{"path", PathLabel(path)}, {"status", std::to_string(status)}})
      .Increment();
  if (body_received > 0) families_->received.Increment(static_cast<double>(body_received));
  if (!limit.empty()) families_->rejections.Add({{"kind", std::string(limit)}}).Increment();
}

void ServeMetrics::PageRan(double seconds, std::uint64_t body_bytes) {
  families_->page_seconds.Observe(seconds);
  families_->body_bytes.Observe(static_cast<double>(body_bytes));
}

// Failed requests are timed too, but the histogram has no result label, so their durations mix
// with those of the successful ones.
void ServeMetrics::StoreOperation(std::string_view op, bool ok, double seconds) {
  const std::string name(op);
  families_->store_operations.Add({{"op", name}, {"result", ok ? "ok" : "error"}}).Increment();
  // The boundaries take effect when an operation's series is first created; later calls get that
  // same histogram back.
  families_->store_seconds
      .Add({{"op", name}}, prometheus::Histogram::BucketBoundaries{0.005, 0.01, 0.025, 0.05, 0.1,
                                                                   0.25, 0.5, 1, 2.5, 5, 10, 30})
      .Observe(seconds);
}

// Statuses as the application sent them (it answers with few), else the two failures.
void ServeMetrics::Forwarded(std::string_view status) {
  families_->forwards.Add({{"status", std::string(status)}}).Increment();
}

void ServeMetrics::Authorized(std::string_view status) {
  families_->authorizations.Add({{"status", std::string(status)}}).Increment();
}

std::string ServeMetrics::Scrape(const ScrapeState& state) {
  families_->uploads.Set(static_cast<double>(uploads_.load(std::memory_order_relaxed)));
  // QueuePage counts a page before submitting it and takes it back if the pool refuses, so a
  // scrape may briefly see a page that never got a place. Relaxed loads suffice, as no other data
  // is read on the strength of these counts.
  families_->queue.Set(static_cast<double>(queued_.load(std::memory_order_relaxed)));
  families_->connections.Set(static_cast<double>(state.connections));
  families_->spool_memory.Set(static_cast<double>(state.spool_memory));
  families_->spool_file.Set(static_cast<double>(state.spool_in_files));
  {
    // Read before the lock is taken, so two scrapes at once may arrive here with their readings
    // out of order.
    const ProcessFigures process = ReadProcessFigures();
    std::lock_guard lock(families_->process_mutex);
    // A counter may only rise, so just the growth is added: with 3.0 counted, a reading of 3.2
    // adds 0.2, and a late one of 3.1 adds nothing. A reading of zero, when /proc could not be
    // read, also leaves the counter as it was, while the gauges below do drop to zero.
    if (process.cpu_seconds > families_->cpu_counted) {
      families_->cpu.Increment(process.cpu_seconds - families_->cpu_counted);
      families_->cpu_counted = process.cpu_seconds;
    }
    families_->resident.Set(process.resident_bytes);
    families_->open_fds.Set(process.open_fds);
    families_->start_time.Set(process.start_time);
  }
  return prometheus::TextSerializer().Serialize(families_->registry.Collect());
}

}  // namespace corvane::serve
