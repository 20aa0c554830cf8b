/*
 * Works out which client a request came from, whether it came over TLS and whether it counts as
 * loopback. client_address() starts from the connection's peer and takes address and TLS from
 * forwarding headers only when that peer lies in a TrustedProxies range. Configured ranges and
 * header entries both pass through parse_address(), so an IPv4-mapped IPv6 address becomes plain
 * IPv4 before it is compared. An X-Forwarded-For that cannot be read leaves the proxy's own
 * address in place and rules loopback out.
 */
#include "brenlow/listener/client_address.hpp"

#include <boost/beast/core/string.hpp>
#include <algorithm>
#include <array>
#include <charconv>

namespace brenlow::listener {

namespace ip = boost::asio::ip;

namespace {

// An IPv4-mapped IPv6 address as the IPv4 address it stands for.
ip::address plain_form(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

// Takes literal addresses only: no name is looked up, so a host name gives nullopt.
std::optional<ip::address> parse_address(std::string_view text) {
    boost::system::error_code ec;
    const auto address = ip::make_address(text, ec);
    if (ec) return std::nullopt;
    // A zone ("fe80::1%eth0") names an interface of the sender, not a client.
    if (address.is_v6() && address.to_v6().scope_id() != 0) return std::nullopt;
    return plain_form(address);
}

// Keeps the first prefix bits and clears the rest. With prefix 20, bytes 0 and 1 stay, byte 2
// keeps four bits (0xFF00 >> 4 is 0xFF0, cut to 0xF0) and byte 3 becomes 0.
template <std::size_t N>
std::array<unsigned char, N> masked(std::array<unsigned char, N> bytes, unsigned prefix) {
    for (std::size_t i = 0; i < N; ++i) {
        const unsigned first_bit = static_cast<unsigned>(i) * 8;
        if (prefix >= first_bit + 8) continue;
        const unsigned kept = prefix > first_bit ? prefix - first_bit : 0;
        bytes[i] = static_cast<unsigned char>(bytes[i] & static_cast<unsigned char>(0xFF00u >> kept));
    }
    return bytes;
}

ip::address masked(const ip::address& address, unsigned prefix) {
    if (address.is_v4()) return ip::address_v4(masked(address.to_v4().to_bytes(), prefix));
    return ip::address_v6(masked(address.to_v6().to_bytes(), prefix));
}

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One X-Forwarded-For entry: an address, perhaps with a port.
std::optional<ip::address> forwarded_entry(std::string_view entry) {
    // "[2001:db8::1]:443" gives 2001:db8::1. After the bracket comes nothing or a colon; the
    // port's digits are not examined.
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        return parse_address(entry.substr(1, close - 1));
    }
    // "a.b.c.d:port": one colon; an IPv6 address has more.
    if (const auto colon = entry.find(':'); colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        auto address = parse_address(entry.substr(0, colon));
        if (!address || !address->is_v4()) return std::nullopt;
        return address;
    }
    return parse_address(entry);
}

constexpr std::array<std::string_view, 5> kForwardingHeaders = {"forwarded", "x-forwarded-for", "x-real-ip",
                                                                "x-forwarded-host", "x-forwarded-proto"};

bool has_forwarding_headers(const HttpRequest& request) {
    return std::any_of(kForwardingHeaders.begin(), kForwardingHeaders.end(),
                       [&](std::string_view name) { return request.find(name) != request.end(); });
}

// Absent means no such header at all; Unreadable means one is there but yields no usable address.
// client_address() may still grant loopback for the first, not for the second.
enum class Forwarded { Absent, Unreadable, Read };

struct ForwardedClient {
    Forwarded state = Forwarded::Absent;
    ip::address address;
};

// The client X-Forwarded-For names, read from the right past the trusted proxies.
ForwardedClient forwarded_client(const HttpRequest& request, const TrustedProxies& proxies) {
    std::vector<std::string_view> fields;
    // Repeated headers are gathered in order, so that walking them backwards reads them as one
    // comma-separated list. A bad byte in any of them makes the result Unreadable, even in a part
    // the walk would not reach.
    for (auto [it, end] = request.equal_range("x-forwarded-for"); it != end; ++it) {
        const std::string_view value(it->value().data(), it->value().size());
        if (!visible_ascii(value)) return {Forwarded::Unreadable, {}};
        fields.push_back(value);
    }
    if (fields.empty()) return {};
    std::size_t hops = 0;
    std::optional<ip::address> leftmost;
    for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
        std::string_view rest = *field;
        while (true) {
            const auto comma = rest.rfind(',');
            const std::string_view entry = trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            if (!entry.empty()) {
                // The limit spans all the header fields together; empty entries do not count
                // towards it.
                if (++hops > kMaxForwardedHops) return {Forwarded::Unreadable, {}};
                auto address = forwarded_entry(entry);
                if (!address) return {Forwarded::Unreadable, {}};
                if (!proxies.contains(*address)) return {Forwarded::Read, *address};
                leftmost = *address;
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(0, comma);
        }
    }
    // No entry at all, as in ", ,", is Unreadable. If every entry was a proxy, the leftmost one is
    // taken as the client.
    if (!leftmost) return {Forwarded::Unreadable, {}};
    return {Forwarded::Read, *leftmost};
}

// Whether the first X-Forwarded-Proto header's first element is "https".
bool forwarded_https(const HttpRequest& request) {
    auto it = request.find("x-forwarded-proto");
    if (it == request.end()) return false;
    std::string_view value(it->value().data(), it->value().size());
    value = trimmed(value.substr(0, value.find(',')));
    return boost::beast::iequals(value, "https");
}

}  // namespace

// Compares against base as it stands, so base must be in plain form with its bits past prefix
// already zero, as parse_address_range() leaves it; otherwise nothing would match. Prefix 0
// matches every address of the same family.
bool AddressRange::contains(const ip::address& address) const {
    const ip::address plain = plain_form(address);
    if (plain.is_v4() != base.is_v4()) return false;
    return masked(plain, prefix) == base;
}

std::optional<AddressRange> parse_address_range(std::string_view text) {
    const auto slash = text.find('/');
    auto address = parse_address(text.substr(0, slash));
    if (!address) return std::nullopt;
    const unsigned width = address->is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (ec != std::errc{} || end != digits.data() + digits.size() || prefix > width) return std::nullopt;
    }
    return AddressRange{masked(*address, prefix), prefix};
}

// An entry that does not parse adds no range and raises no error.
TrustedProxies::TrustedProxies(std::span<const std::string> entries) {
    for (const auto& entry : entries)
        if (auto range = parse_address_range(entry)) ranges_.push_back(*range);
}

bool TrustedProxies::contains(const ip::address& address) const {
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const AddressRange& r) { return r.contains(address); });
}

bool is_loopback_address(const ip::address& address) { return plain_form(address).is_loopback(); }

ClientAddress client_address(const HttpRequest& request, const ConnectionInfo& connection,
                             const TrustedProxies& proxies) {
    ClientAddress client;
    // A peer with port 0 and an unspecified address stands for no known peer.
    client.known = connection.peer.port() != 0 || !connection.peer.address().is_unspecified();
    client.address = plain_form(connection.peer.address());
    client.tls = connection.tls;
    const bool forwarding = has_forwarding_headers(request);
    // Here the headers cannot change the address or TLS. Their presence still denies loopback,
    // because a local program passing on someone else's request also connects from a loopback
    // address.
    if (!client.known || !proxies.contains(client.address)) {
        client.loopback = client.known && is_loopback_address(client.address) && !forwarding;
        return client;
    }
    client.via_trusted_proxy = true;
    // The header can only add TLS; "http" does not undo a connection that is itself TLS.
    client.tls = client.tls || forwarded_https(request);
    const ForwardedClient forwarded = forwarded_client(request, proxies);
    switch (forwarded.state) {
        case Forwarded::Read:
            client.address = forwarded.address;
            client.loopback = is_loopback_address(client.address);
            break;
        case Forwarded::Absent:
            // The proxy's machine itself, unless it forwarded something else.
            client.loopback = is_loopback_address(client.address) && !forwarding;
            break;
        // client.address is still the proxy's here, so a proxy on this machine would pass as a
        // loopback client if this were not forced to false.
        case Forwarded::Unreadable:
            client.loopback = false;
            break;
    }
    return client;
}

}  // namespace brenlow::listener
