// What GET /metrics shows, in the Prometheus text format: requests by path and status, body
// bytes received, uploads in progress, the spools in memory and on disk, the page queue,
// connections, page durations and body sizes, the requests refused by each limit, and the
// gateway's requests to the object store and the application.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gateway.h"

namespace corvane::serve {

// The state the scrape reads from elsewhere at the moment it is taken.
struct ScrapeState {
  std::size_t connections = 0;
  std::size_t spool_memory = 0;      // bytes of bodies held in memory
  std::uint64_t spool_in_files = 0;  // bytes of bodies held in spool files
};

class ServeMetrics : public gateway::GatewayObserver {
 public:
  ServeMetrics();
  ~ServeMetrics();
  ServeMetrics(const ServeMetrics&) = delete;
  ServeMetrics& operator=(const ServeMetrics&) = delete;

  // An answer was sent. `path` is the request's path (only the server's own pages are named
  // in labels); `limit` the kind of limit that refused it (LimitMetricKinds), or empty.
  void Answered(std::string_view path, int status, std::string_view limit,
                std::uint64_t body_received);
  // An upload's body started to arrive, and its answer was sent (or its connection ended).
  void UploadStarted() noexcept { uploads_.fetch_add(1, std::memory_order_relaxed); }
  void UploadEnded() noexcept { uploads_.fetch_sub(1, std::memory_order_relaxed); }
  // A page waits for a thread, and no longer does.
  void Queued() noexcept { queued_.fetch_add(1, std::memory_order_relaxed); }
  void Dequeued() noexcept { queued_.fetch_sub(1, std::memory_order_relaxed); }
  // A page ran over a body of `body_bytes`.
  void PageRan(double seconds, std::uint64_t body_bytes);
  // The gateway's requests to the object store and to the application.
  void StoreOperation(std::string_view op, bool ok, double seconds) override;
  void Forwarded(std::string_view status) override;
  void Authorized(std::string_view status) override;

  std::string Scrape(const ScrapeState& state);

 private:
  struct Families;
  std::unique_ptr<Families> families_;
  std::atomic<std::int64_t> uploads_{0};
  std::atomic<std::int64_t> queued_{0};
};

// Counts an upload as in progress for as long as it lives.
class UploadInProgress {
 public:
  explicit UploadInProgress(ServeMetrics& metrics) : metrics_(metrics) { metrics_.UploadStarted(); }
  ~UploadInProgress() { metrics_.UploadEnded(); }
  UploadInProgress(const UploadInProgress&) = delete;
  UploadInProgress& operator=(const UploadInProgress&) = delete;

 private:
  ServeMetrics& metrics_;
};

}  // namespace corvane::serve
