// Who the client is when proxies stand in front: X-Forwarded-For and X-Forwarded-Proto are
// believed only from the peers --trusted-proxy names (as nginx's real_ip and Go's proxy
// handlers do); from anyone else a client could claim any address or "https".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net.h"

namespace corvane::serve {

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // "10.0.0.0/8,192.168.1.7,::1,fd00::/8": networks and single addresses, IPv4 or IPv6;
  // nullopt, with `error` saying which, when one is neither.
  static std::optional<TrustedProxies> Parse(std::string_view list, std::string& error);

  bool empty() const noexcept { return networks_.empty(); }
  bool Trusts(const net::ip::address& address) const noexcept;

 private:
  struct Network {
    std::array<unsigned char, 16> bytes;  // IPv4 as IPv4-mapped IPv6
    int prefix;                           // of the 128 bits
  };
  std::vector<Network> networks_;
};

// The client behind the proxies: from a trusted peer, the right-most address of
// X-Forwarded-For (all its fields in order) that is not itself a trusted proxy, and its
// X-Forwarded-Proto; from any other peer, the peer, as plain http.
struct ClientSeen {
  std::string address;
  bool https = false;
  bool through_proxies = false;  // the peer is a trusted proxy
  std::string forwarded_for;     // what the proxies said of the hops before the client
};
ClientSeen ClientBehindProxies(const net::ip::address& peer, const RequestHead& head,
                               const TrustedProxies& trusted);

}  // namespace corvane::serve
