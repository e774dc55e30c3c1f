/*
 * Builds the state that a server's connections share and keeps count of those connections.
 * Construction settles the limits first, from the options and the process's file limit, then makes
 * the I/O context, the page threads and the optional gateway. After that, connections enter and
 * leave a map of weak pointers under one mutex, while slots per client are counted in another map
 * under a second mutex. The departure of the last connection during a stop triggers the callback
 * given to OnLastConnectionGone.
 */
#include "server_context.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "connection.h"
#include "server_log.h"

namespace corvane::serve {
namespace {

// Descriptors kept back from connections: standard streams, the listener, files saved by the
// pages, refused connections being answered.
constexpr std::size_t kReservedFiles = 128;

// Raises the soft file limit to the hard one (as Go's runtime does) and returns it.
std::size_t FileLimit() {
  rlimit limit{};
  // When the limit cannot be read, 1024 is assumed; when it cannot be raised, the soft limit stays
  // in force and is what gets returned.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited setting becomes 1048576, a finite number that ConnectionLimit can calculate with.
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

// What --max-connections is when it is not given.
constexpr std::size_t kDefaultConnections = 10000;

// Each connection may hold its socket and its spool's file. An operator who asked for more
// than that is told; the default is lowered without a word.
std::size_t ConnectionLimit(const ServeOptions& o) {
  const std::size_t files = FileLimit();
  const std::size_t reserve = kReservedFiles + 2 * std::size_t{o.threads};
  // With 1024 files and 8 threads, 128 + 16 are reserved and (1024 - 144) / 2 leaves room for 440
  // connections. The comparison comes first because the subtraction is unsigned and would wrap on
  // a small limit; the result is then 1.
  const std::size_t room = files > reserve + 2 ? (files - reserve) / 2 : 1;
  const bool asked = o.max_connections > 0;
  const std::size_t wanted =
      asked ? static_cast<std::size_t>(o.max_connections) : kDefaultConnections;
  if (asked && room < wanted)
    LogEvent("notice",
             "--max-connections lowered to " + std::to_string(room) + ": the file limit is " +
                 std::to_string(files),
             {{"max_connections", room}, {"asked", wanted}, {"file_limit", files}});
  return std::min(room, wanted);
}

// The gateway the options ask for, or none. Throws std::runtime_error naming what is wrong.
std::unique_ptr<gateway::Gateway> MakeGateway(const ServeOptions& o, ServeMetrics& metrics) {
  gateway::GatewayOptions g;
  g.store = o.store;
  g.s3_endpoint = o.s3_endpoint;
  g.s3_region = o.s3_region;
  g.s3_path_style = o.s3_path_style;
  g.s3_credentials_file = o.s3_credentials;
  g.s3_multipart_threshold = o.s3_multipart_threshold;
  g.s3_part_size = o.s3_part_size;
  g.s3_parts_in_flight = o.s3_parts_in_flight;
  g.store_timeout = o.store_timeout;
  g.save_dir = o.save_dir;
  g.authorize_url = o.authorize_url;
  g.forward_url = o.forward_url;
  // Splits on commas, trims spaces and drops empty names: "A, B,," gives A and B. For a name of
  // spaces only, both searches return npos; the first erase empties it and npos + 1 wraps to 0,
  // which makes the second harmless.
  for (std::size_t at = 0; at < o.forward_headers.size();) {
    std::size_t comma = o.forward_headers.find(',', at);
    if (comma == std::string::npos) comma = o.forward_headers.size();
    std::string name = o.forward_headers.substr(at, comma - at);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) g.forward_headers.push_back(name);
    at = comma + 1;
  }
  g.forward_secret_file = o.forward_secret_file;
  g.forward_timeout = o.forward_timeout;
  if (!g.active()) return nullptr;
  return std::make_unique<gateway::Gateway>(
      g, &metrics, [](const std::string& request_id, const std::string& message) {
        LogEvent("gateway", request_id + ": " + message, {{"request_id", request_id}});
      });
}

// The --trusted-proxy list (main checks it before the server is made).
TrustedProxies ProxiesOf(const ServeOptions& o) {
  std::string error;
  std::optional<TrustedProxies> proxies = TrustedProxies::Parse(o.trusted_proxies, error);
  // Thrown out of the ServerContext constructor, before the I/O context and the threads exist.
  if (!proxies) throw std::invalid_argument(error);
  return std::move(*proxies);
}

}  // namespace

// Members are initialized in the order of their declaration, and later ones use earlier ones:
// everything reads options_, since the parameter has been moved from, and per_client_ needs
// max_connections_. Without a setting, a client gets a quarter of the connections, 2500 of 10000,
// and at least one.
ServerContext::ServerContext(ServeOptions options, Deadlines deadlines)
    : options_(std::move(options)),
      deadlines_(deadlines),
      trusted_(ProxiesOf(options_)),
      memory_(static_cast<std::size_t>(options_.max_memory)),
      max_connections_(ConnectionLimit(options_)),
      per_client_(options_.max_connections_per_client > 0
                      ? static_cast<std::size_t>(options_.max_connections_per_client)
                      : std::max<std::size_t>(1, max_connections_ / 4)),
      io_(static_cast<int>(options_.io_threads)),
      pool_(options_.threads),
      gateway_(MakeGateway(options_, metrics_)) {}

void ServerContext::Register(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  live_.emplace(connection->id(), connection);
  // A copy of the map's size, so that open_connections() can be read without taking the mutex.
  open_.store(live_.size(), std::memory_order_relaxed);
}

// Whether this was the last one is decided under the lock, but the callback runs after it is
// released, so it may call back into this object. If a stop begins with no connection open, no
// departure follows to trigger it.
void ServerContext::Unregister(std::uint64_t id) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    live_.erase(id);
    open_.store(live_.size(), std::memory_order_relaxed);
    last = live_.empty() && stopping();
  }
  if (last && last_gone_) last_gone_();
}

// A new client's count starts at 0 through operator[]. With a limit of 2, the third call returns
// null until one of the two slots is destroyed.
std::shared_ptr<ServerContext::ClientSlot> ServerContext::TakeClientSlot(
    const std::string& client) {
  {
    std::lock_guard lock(clients_mutex_);
    std::size_t& held = clients_[client];
    if (held >= per_client_) {
      if (held == 0) clients_.erase(client);
      return nullptr;
    }
    ++held;
  }
  return std::make_shared<ClientSlot>(*this, client);
}

// Runs when the last shared pointer to the slot goes, and takes clients_mutex_, so the server must
// still exist and the mutex must not be held by this thread. Dropping the entry at zero keeps the
// map to clients that hold slots.
ServerContext::ClientSlot::~ClientSlot() {
  std::lock_guard lock(server_.clients_mutex_);
  const auto it = server_.clients_.find(client_);
  if (it != server_.clients_.end() && --it->second == 0) server_.clients_.erase(it);
}

// Returns strong references, so the caller can work on the connections after the lock is released
// without their being destroyed meanwhile. Those already being destroyed fail to lock and are left
// out.
std::vector<std::shared_ptr<Connection>> ServerContext::Connections() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mutex_);
  out.reserve(live_.size());
  for (const auto& [id, weak] : live_)
    if (auto c = weak.lock()) out.push_back(std::move(c));
  return out;
}

}  // namespace corvane::serve
