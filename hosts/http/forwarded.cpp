/*
 * Works out which address and scheme a request came from when proxies relay it. Parse turns a list
 * into networks kept as 16-byte prefixes, and Trusts compares an address with them.
 * ClientBehindProxies starts at the peer and steps back through the forwarded hops while Trusts
 * accepts the address reached; the headers are read only once the peer itself has passed.
 */
#include "forwarded.h"

#include <charconv>

#include "text.h"

namespace corvane::serve {
namespace {

std::array<unsigned char, 16> Bytes(const net::ip::address& a) {
  if (a.is_v4()) return net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

// An address as X-Forwarded-For gives it: plain, or IPv6 in brackets (some proxies add a port
// to either; it is not part of who the client is).
std::optional<net::ip::address> ForwardedAddress(std::string_view text) {
  // A single colon marks an IPv4 port; bare IPv6 has at least two colons and is left whole.
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    text = text.substr(1, close - 1);
  } else if (text.find(':') == text.rfind(':') && text.find(':') != std::string_view::npos) {
    text = text.substr(0, text.find(':'));  // IPv4 with a port
  }
  error_code ec;
  const net::ip::address a = net::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  // Mapped IPv6 becomes plain IPv4, so one client has one spelling.
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

std::optional<TrustedProxies> TrustedProxies::Parse(std::string_view list, std::string& error) {
  TrustedProxies out;
  bool sound = true;
  host::ForEachListElement(list, [&](std::string_view item) {
    // After a bad item the rest are skipped, so `error` names the first one.
    if (!sound || item.empty()) return;
    const std::size_t slash = item.find('/');
    error_code ec;
    const net::ip::address a = net::ip::make_address(std::string(item.substr(0, slash)), ec);
    int prefix = a.is_v4() ? 32 : 128;
    if (!ec && slash != std::string_view::npos) {
      const std::string_view bits = item.substr(slash + 1);
      int n = -1;
      const auto [end, failed] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
      // The number must fill all the text after the slash: "/8x", "/" and, for IPv4, "/33" fail.
      if (failed != std::errc() || end != bits.data() + bits.size() || n < 0 || n > prefix)
        ec = net::error::invalid_argument;
      prefix = n;
    }
    if (ec) {
      error = "--trusted-proxy takes addresses and networks (10.0.0.0/8, ::1), not '" +
              std::string(item) + "'";
      sound = false;
      return;
    }
    // IPv4 fills the last 32 of the 128 bits, so its prefix grows by 96: /12 is stored as 108.
    out.networks_.push_back({Bytes(a), a.is_v4() ? prefix + 96 : prefix});
  });
  if (!sound) return std::nullopt;
  return out;
}

bool TrustedProxies::Trusts(const net::ip::address& address) const noexcept {
  const std::array<unsigned char, 16> bytes = Bytes(address);
  for (const Network& n : networks_) {
    int bits = n.prefix;
    std::size_t i = 0;
    bool match = true;
    // Whole bytes first, then the remaining bits under a mask: 108 compares 13 bytes, then 4 bits
    // with mask 0xF0. A prefix of 128 leaves no bits, so bytes[16] is never read.
    for (; match && bits >= 8; bits -= 8, ++i) match = bytes[i] == n.bytes[i];
    if (match && bits > 0) {
      const unsigned mask = (0xFFu << (8 - bits)) & 0xFFu;
      match = (bytes[i] & mask) == (n.bytes[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

ClientSeen ClientBehindProxies(const net::ip::address& peer, const RequestHead& head,
                               const TrustedProxies& trusted) {
  net::ip::address client = peer;
  if (client.is_v6() && client.to_v6().is_v4_mapped())
    client = net::ip::make_address_v4(net::ip::v4_mapped, client.to_v6());
  ClientSeen seen{client.to_string(), false, false, {}};
  if (!trusted.Trusts(client)) return seen;
  seen.through_proxies = true;
  std::vector<std::string_view> hops;
  for (const auto& field : head) {
    if (!host::IEquals(Std(field.name_string()), "X-Forwarded-For")) continue;
    host::ForEachListElement(Std(field.value()), [&](std::string_view hop) {
      if (!hop.empty()) hops.push_back(hop);
    });
  }
  // From the right: each hop a trusted proxy vouches for, until one that is not a proxy.
  std::size_t left = hops.size();
  // With hops "a, c, p" and only the peer and p trusted, the walk takes p, then c, and stops with
  // `left` at 1: c is the client and "a" goes to forwarded_for. If every hop is trusted, the
  // left-most one is the client.
  while (left > 0 && trusted.Trusts(client)) {
    const std::optional<net::ip::address> hop = ForwardedAddress(hops[left - 1]);
    if (!hop) break;  // what a proxy cannot have written: the last address vouched for stands
    client = *hop;
    --left;
  }
  seen.address = client.to_string();
  for (std::size_t i = 0; i < left; ++i) {
    if (i > 0) seen.forwarded_for += ", ";
    seen.forwarded_for += hops[i];
  }
  // The proto of the last proxy: the right-most element of the right-most field.
  std::string_view proto;
  for (const auto& field : head) {
    if (!host::IEquals(Std(field.name_string()), "X-Forwarded-Proto")) continue;
    host::ForEachListElement(Std(field.value()), [&](std::string_view p) {
      if (!p.empty()) proto = p;
    });
  }
  // With no proto given, `proto` is still empty and the request counts as plain http.
  seen.https = host::IEquals(proto, "https");
  return seen;
}

}  // namespace corvane::serve
