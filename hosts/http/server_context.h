// What the connections of one server share: the settings and deadlines, the page threads, the
// memory budget of the spools, the metrics, the open connections, and whether the server is
// stopping.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "deadlines.h"
#include "forwarded.h"
#include "gateway.h"
#include "metrics.h"
#include "net.h"
#include "serve_options.h"
#include "spool.h"
#include "worker_pool.h"

namespace corvane::serve {

class Connection;

class ServerContext {
 public:
  ServerContext(ServeOptions options, Deadlines deadlines);
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  const ServeOptions& options() const noexcept { return options_; }
  const Deadlines& deadlines() const noexcept { return deadlines_; }
  const TrustedProxies& trusted_proxies() const noexcept { return trusted_; }
  net::io_context& io() noexcept { return io_; }
  WorkerPool& pool() noexcept { return pool_; }
  host::MemoryBudget& memory() noexcept { return memory_; }
  ServeMetrics& metrics() noexcept { return metrics_; }
  // The object store and the application behind this server; nullptr when it has neither.
  gateway::Gateway* gateway() const noexcept { return gateway_.get(); }

  // New connections beyond this are refused (503): the setting, lowered to what the file limit
  // leaves for a socket and a spool file per connection.
  std::size_t max_connections() const noexcept { return max_connections_; }

  // One of a client's --max-connections-per-client, held by a connection from that client for
  // its whole life, or, for a client behind trusted proxies, by each of its requests until it
  // is answered.
  class ClientSlot {
   public:
    ClientSlot(ServerContext& server, std::string client)
        : server_(server), client_(std::move(client)) {}
    ~ClientSlot();
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

   private:
    ServerContext& server_;
    std::string client_;
  };
  // A slot for `client`, or null when it holds all of its own already.
  std::shared_ptr<ClientSlot> TakeClientSlot(const std::string& client);
  std::size_t max_connections_per_client() const noexcept { return per_client_; }
  std::size_t open_connections() const noexcept { return open_.load(std::memory_order_relaxed); }
  // Of them, those refused at accept and not yet gone (answered, lingering): they do not
  // take the place of connections that are served.
  void RefusingBegins() noexcept { refusing_.fetch_add(1, std::memory_order_relaxed); }
  void RefusingEnds() noexcept { refusing_.fetch_sub(1, std::memory_order_relaxed); }
  std::size_t refusing_connections() const noexcept {
    return refusing_.load(std::memory_order_relaxed);
  }
  std::size_t served_connections() const noexcept {
    const std::size_t open = open_connections();
    const std::size_t refusing = refusing_.load(std::memory_order_relaxed);
    return open > refusing ? open - refusing : 0;
  }

  // Draining: a stop was asked for, /healthz says so, and requests are still served;
  // stopping: no new requests; aborting: the shutdown time is over, what is left is ended.
  bool draining() const noexcept { return draining_.load(std::memory_order_relaxed); }
  // True for the call that began the drain.
  bool BeginDraining() noexcept { return !draining_.exchange(true); }
  bool stopping() const noexcept { return stopping_.load(std::memory_order_relaxed); }
  bool aborting() const noexcept { return aborting_.load(std::memory_order_relaxed); }
  // True for the call that began the stop.
  bool BeginStopping() noexcept { return !stopping_.exchange(true); }
  void BeginAborting() noexcept { aborting_ = true; }

  // Requests the stop cut off: refused while they were sent, answered 503 in place of their
  // page, or closed before their answer was all sent.
  void CountCutOff() noexcept { cut_off_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t cut_off() const noexcept { return cut_off_.load(std::memory_order_relaxed); }

  // Connections register while open; the server reaches them all when it stops.
  void Register(const std::shared_ptr<Connection>& connection);
  void Unregister(std::uint64_t id);
  std::uint64_t NextId() noexcept { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  std::vector<std::shared_ptr<Connection>> Connections();
  // Called (with no lock held) when the last connection went while stopping.
  void OnLastConnectionGone(std::function<void()> then) { last_gone_ = std::move(then); }

 private:
  // In this order: the connections that die with the I/O context give their spools' memory
  // back and unregister, and the pool's last jobs hold connections.
  ServeOptions options_;
  Deadlines deadlines_;
  TrustedProxies trusted_;
  ServeMetrics metrics_;  // before the connections, whose exchanges count in it
  host::MemoryBudget memory_;
  std::size_t max_connections_;
  std::size_t per_client_;
  std::mutex clients_mutex_;
  std::unordered_map<std::string, std::size_t> clients_;  // slots held, by client
  std::atomic<bool> draining_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> aborting_{false};
  std::atomic<std::uint64_t> cut_off_{0};
  std::function<void()> last_gone_;

  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> live_;
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> refusing_{0};
  std::atomic<std::uint64_t> next_id_{1};

  net::io_context io_;
  WorkerPool pool_;
  // Last, so that it goes first: the calls it ends on the way post their answers to
  // connections whose I/O context is still there.
  std::unique_ptr<gateway::Gateway> gateway_;
};

}  // namespace corvane::serve
