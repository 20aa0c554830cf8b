#pragma once
// Who a request comes from, read once per request (by the router) and used by
// every rule that asks: the access log, the login limit, geo-IP, the loopback
// rules. A request whose peer is a trusted proxy (listener.trusted_proxies)
// has the client address its X-Forwarded-For names; every other request has
// its peer's address, whatever its headers say.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/listener/http_types.hpp"

namespace brenlow::listener {

// An address, or a CIDR range of them.
struct AddressRange {
    boost::asio::ip::address base;  // with the bits past the prefix cleared
    unsigned prefix = 0;            // 32 (IPv4) or 128 (IPv6) for one address

    bool contains(const boost::asio::ip::address& address) const;
};

// "192.0.2.7", "10.0.0.0/8", "2001:db8::1", "2001:db8::/32"; nothing for any
// other text (a host name, a prefix past the family's width, blanks inside).
std::optional<AddressRange> parse_address_range(std::string_view text);

// The proxies whose forwarding headers are believed.
class TrustedProxies {
public:
    TrustedProxies() = default;
    // The entries that read; the others are left out (the configuration's
    // check warns of each).
    explicit TrustedProxies(std::span<const std::string> entries);

    bool empty() const { return ranges_.empty(); }
    bool contains(const boost::asio::ip::address& address) const;

private:
    std::vector<AddressRange> ranges_;
};

// The X-Forwarded-For entries read from the right at most; a chain of more
// trusted proxies than that names no client.
inline constexpr std::size_t kMaxForwardedHops = 16;

struct ClientAddress {
    // The client as the server believes it: the peer's address, or the one a
    // trusted proxy forwarded; an IPv4 address in its IPv4 form, also when it
    // came as an IPv4-mapped IPv6 address.
    boost::asio::ip::address address;
    // Whether the listener named a peer at all (a request made inside a test
    // may come without one).
    bool known = false;
    // Whether the request counts as a client on this machine for the rules
    // that trust loopback: a loopback address that no forwarding header of
    // an untrusted peer, and no forwarding header a trusted proxy left
    // unreadable, puts in doubt.
    bool loopback = false;
    // Whether the request came over TLS: the connection's own, or
    // `X-Forwarded-Proto: https` from a trusted proxy.
    bool tls = false;
    // Whether the peer is a trusted proxy, so that the forwarding headers it
    // wrote (X-Forwarded-Host among them) are believed.
    bool via_trusted_proxy = false;
};

// Loopback in either family, an IPv4-mapped IPv6 loopback included.
bool is_loopback_address(const boost::asio::ip::address& address);

// The request's client by the rules above. A request from a trusted proxy
// reads its X-Forwarded-For (every such header, in order, as one list): the
// right-most entry that is no trusted proxy, or the left-most when all are;
// an entry may carry a port ("192.0.2.7:4711", "[2001:db8::1]:4711").
// `Forwarded` and `X-Real-IP` are not read: a proxy passes a client's own
// copy of a header it does not set on unchanged. A trusted proxy's request
// whose X-Forwarded-For does not read (an entry that is no address, bytes
// other than visible ASCII, more than kMaxForwardedHops trusted entries) or
// is missing while other forwarding headers came has the proxy's address
// and is no loopback client.
ClientAddress client_address(const HttpRequest& request, const ConnectionInfo& connection,
                             const TrustedProxies& proxies);

}  // namespace brenlow::listener
