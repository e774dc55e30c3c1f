// Who the client is behind proxies: X-Forwarded-For and X-Forwarded-Proto are believed only
// from the trusted peers, and only as far as the trusted hops go.
#include "forwarded.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::serve {
namespace {

// A list that fails to parse marks the test failed but still gives an empty set, because a fatal
// assertion cannot be used in a function that returns a value.
TrustedProxies Trusted(std::string_view list) {
  std::string error;
  const auto proxies = TrustedProxies::Parse(list, error);
  EXPECT_TRUE(proxies) << error;
  return proxies.value_or(TrustedProxies{});
}

// insert adds a field beside one of the same name, where set would replace it; the case with two
// X-Forwarded-For fields depends on that.
RequestHead Head(std::initializer_list<std::pair<const char*, const char*>> fields) {
  RequestHead head;
  head.version(11);
  for (const auto& [name, value] : fields) head.insert(name, value);
  return head;
}

net::ip::address Ip(const char* text) {
  return net::ip::make_address(text);
}

TEST(TrustedProxies, TakesNetworksAndAddressesOfBothFamilies) {
  const TrustedProxies t = Trusted("10.0.0.0/8, 192.168.1.7,::1,fd00::/8,172.16.0.0/12");
  for (const char* in :
       {"10.1.2.3", "192.168.1.7", "::1", "fd12::5", "172.31.255.255", "::ffff:10.0.0.1"})
    EXPECT_TRUE(t.Trusts(Ip(in))) << in;
  for (const char* out : {"11.0.0.1", "192.168.1.8", "::2", "fe00::1", "172.32.0.0", "127.0.0.1"})
    EXPECT_FALSE(t.Trusts(Ip(out))) << out;
  EXPECT_TRUE(Trusted("0.0.0.0/0").Trusts(Ip("203.0.113.1")));
  EXPECT_TRUE(Trusted("").empty());
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "example.com", "::1/129", "10.0.0.0/8x"}) {
    std::string error;
    EXPECT_FALSE(TrustedProxies::Parse(bad, error)) << bad;
    // The error has to quote the refused item, which is what points to it in a longer list.
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

TEST(ClientBehindProxies, BelievesOnlyTheHopsTrustedProxiesVouchFor) {
  const TrustedProxies t = Trusted("10.0.0.0/8");
  const struct {
    const char* name;
    const char* peer;
    RequestHead head;
    const char* client;
    bool https;
  } cases[] = {
      {"a peer that is no proxy", "203.0.113.5",
       Head({{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-Proto", "https"}}), "203.0.113.5",
       false},
      {"one proxy", "10.0.0.2", Head({{"X-Forwarded-For", "198.51.100.1"}}), "198.51.100.1", false},
      {"the right-most untrusted address", "10.0.0.2",
       Head({{"X-Forwarded-For", "192.0.2.66, 198.51.100.1, 10.0.0.9"}}), "198.51.100.1", false},
      {"every field, in order", "10.0.0.2",
       Head({{"X-Forwarded-For", "192.0.2.66"}, {"x-forwarded-for", "198.51.100.1, 10.0.0.9"}}),
       "198.51.100.1", false},
      {"only proxies: the left-most", "10.0.0.2", Head({{"X-Forwarded-For", "10.0.0.3, 10.0.0.4"}}),
       "10.0.0.3", false},
      {"no X-Forwarded-For: the proxy", "10.0.0.2", Head({}), "10.0.0.2", false},
      {"garbage stops the walk at the last vouched-for address", "10.0.0.2",
       Head({{"X-Forwarded-For", "198.51.100.1, not-an-address"}}), "10.0.0.2", false},
      {"ports and brackets", "10.0.0.2", Head({{"X-Forwarded-For", "[2001:db8::7]:4711"}}),
       "2001:db8::7", false},
      {"IPv4 with a port", "10.0.0.2", Head({{"X-Forwarded-For", "198.51.100.1:4711"}}),
       "198.51.100.1", false},
      {"https from the proxy", "10.0.0.2",
       Head({{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-Proto", "HTTPS"}}), "198.51.100.1",
       true},
      {"the last proxy's proto", "10.0.0.2", Head({{"X-Forwarded-Proto", "https, http"}}),
       "10.0.0.2", false},
      {"a mapped peer is its IPv4 address", "::ffff:10.0.0.2",
       Head({{"X-Forwarded-For", "198.51.100.1"}}), "198.51.100.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientSeen seen = ClientBehindProxies(Ip(c.peer), c.head, t);
    EXPECT_EQ(seen.address, c.client);
    EXPECT_EQ(seen.https, c.https);
  }
  // What the trusted hops said of the hops before the client stays, to be passed on.
  const ClientSeen seen = ClientBehindProxies(
      Ip("10.0.0.2"), Head({{"X-Forwarded-For", "192.0.2.66, 198.51.100.1, 10.0.0.9"}}), t);
  EXPECT_TRUE(seen.through_proxies);
  EXPECT_EQ(seen.forwarded_for, "192.0.2.66");
  // Without --trusted-proxy, the peer, as plain http.
  const ClientSeen plain = ClientBehindProxies(
      Ip("127.0.0.1"), Head({{"X-Forwarded-For", "1.2.3.4"}, {"X-Forwarded-Proto", "https"}}),
      TrustedProxies{});
  // An empty set trusts nobody, not even loopback, so both headers are passed over.
  EXPECT_EQ(plain.address, "127.0.0.1");
  EXPECT_FALSE(plain.https);
  EXPECT_FALSE(plain.through_proxies);
}

}  // namespace
}  // namespace corvane::serve
