#include "listener.h"

#include <cstdio>
#include <optional>

#include "connection.h"
#include "server_log.h"
#include "stage_probe.h"

namespace corvane::serve {
namespace {

// Refused connections are answered and linger a moment like any other; past this many at
// once they are closed unanswered, so that a flood cannot use up the descriptors kept for them.
constexpr std::size_t kMaxRefusing = 64;

}  // namespace

Listener::Listener(ServerContext& server)
    : server_(server),
      strand_(net::make_strand(server.io())),
      acceptor_(strand_),
      retry_(strand_) {}

std::string Listener::Listen() {
  const ServeOptions& o = server_.options();
  error_code ec;
  const net::ip::address address = net::ip::make_address(o.host, ec);
  if (ec)
    throw std::system_error(EINVAL, std::generic_category(),
                            "--host " + o.host + " is not an IP address");
  const tcp::endpoint endpoint(address, o.port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
  const tcp::endpoint local = acceptor_.local_endpoint();
  const std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                   : local.address().to_string();
  return "http://" + host + ":" + std::to_string(local.port()) + "/";
}

void Listener::Start() {
  net::post(strand_, [this] { Accept(); });
}

void Listener::Stop() {
  net::post(strand_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  });
}

void Listener::Accept() {
  if (server_.stopping() || !acceptor_.is_open()) return;
  try {
    acceptor_.async_accept(
        net::make_strand(server_.io()),
        [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
  } catch (const std::exception& e) {
    // Out of memory, say: the listener must not stop for good, so it tries again shortly.
    LogEvent("error", std::string("cannot accept: ") + e.what());
    retry_.expires_after(std::chrono::milliseconds(20));
    retry_.async_wait([this](error_code wait_ec) {
      if (!wait_ec) Accept();
    });
  }
}

void Listener::OnAccept(error_code ec, tcp::socket socket) {
  if (server_.stopping() || ec == net::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors and the like: say so (once a second at most) and try again shortly
    // rather than spin.
    const Clock::time_point now = Clock::now();
    if (now - last_complaint_ > std::chrono::seconds(1)) {
      last_complaint_ = now;
      LogEvent("error", "accept failed: " + ec.message());
    }
    retry_.expires_after(std::chrono::milliseconds(20));
    retry_.async_wait([this](error_code wait_ec) {
      if (!wait_ec) Accept();
    });
    return;
  }
  try {
    Probe(Stage::kAccept);
    error_code no_peer;
    const net::ip::address peer = socket.remote_endpoint(no_peer).address();
    // One client may hold only its share of the connections. Behind trusted proxies the peer
    // is a proxy: its clients are told apart by their requests (Connection::OnHead).
    const bool counted = !no_peer && !server_.trusted_proxies().Trusts(peer);
    std::optional<Refusal> refusal;
    std::shared_ptr<ServerContext::ClientSlot> slot;
    if (server_.served_connections() >= server_.max_connections()) {
      refusal = Refusal::Of(RefusalKind::kTooManyConnections,
                            "The server has too many connections; try again.");
    } else if (counted && !(slot = server_.TakeClientSlot(peer.to_string()))) {
      refusal = Refusal::Of(RefusalKind::kTooManyFromClient,
                            "This address has too many connections open; try again once some "
                            "of them are done.");
    }
    if (!refusal) {
      auto connection = std::make_shared<Connection>(server_, std::move(socket));
      server_.Register(connection);
      connection->Start(std::move(slot));
    } else if (server_.refusing_connections() < kMaxRefusing) {
      auto connection = std::make_shared<Connection>(server_, std::move(socket));
      server_.Register(connection);
      connection->StartRefused(std::move(*refusal));
    }
    // Otherwise the socket closes as it goes out of scope.
  } catch (const std::exception& e) {
    LogEvent("error", std::string("a new connection failed: ") + e.what());
  }
  Accept();
}

}  // namespace corvane::serve
