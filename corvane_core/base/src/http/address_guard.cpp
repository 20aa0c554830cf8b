// Which addresses and URLs a request someone else aimed may use.
#include "corvane/http/address_guard.hpp"

#include <algorithm>
#include <array>

#include "corvane/http/web_url.hpp"

namespace corvane::http {
namespace {

namespace ip = boost::asio::ip;

struct V4Range {
    std::uint32_t base;
    unsigned prefix;
    std::string_view name;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr std::array<V4Range, 14> kBlockedV4 = {{
    {v4(0, 0, 0, 0), 8, "unspecified"},        // "this network"
    {v4(10, 0, 0, 0), 8, "private"},
    {v4(100, 64, 0, 0), 10, "carrier-NAT"},     // shared address space
    {v4(127, 0, 0, 0), 8, "loopback"},
    {v4(169, 254, 0, 0), 16, "link-local"},     // cloud metadata services among them
    {v4(172, 16, 0, 0), 12, "private"},
    {v4(192, 0, 0, 0), 24, "protocol-assignment"},  // NAT64 discovery, DS-Lite and the like
    {v4(192, 0, 2, 0), 24, "documentation"},
    {v4(192, 168, 0, 0), 16, "private"},
    {v4(198, 18, 0, 0), 15, "benchmarking"},
    {v4(198, 51, 100, 0), 24, "documentation"},
    {v4(203, 0, 113, 0), 24, "documentation"},
    {v4(224, 0, 0, 0), 4, "multicast"},
    {v4(240, 0, 0, 0), 4, "reserved"},          // broadcast included
}};

std::optional<std::string_view> blocked_v4(const ip::address_v4& address) {
    const std::uint32_t value = address.to_uint();
    for (const auto& range : kBlockedV4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
        if ((value & mask) == range.base) return range.name;
    }
    return std::nullopt;
}

// The IPv4 address in four bytes of an IPv6 one, each byte XOR `flip`.
ip::address_v4 embedded_v4(const ip::address_v6::bytes_type& bytes, std::size_t at, unsigned char flip = 0) {
    return ip::address_v4(ip::address_v4::bytes_type{static_cast<unsigned char>(bytes[at] ^ flip),
                                                     static_cast<unsigned char>(bytes[at + 1] ^ flip),
                                                     static_cast<unsigned char>(bytes[at + 2] ^ flip),
                                                     static_cast<unsigned char>(bytes[at + 3] ^ flip)});
}

bool starts_with(const ip::address_v6::bytes_type& bytes, std::initializer_list<unsigned char> prefix) {
    std::size_t i = 0;
    for (unsigned char b : prefix)
        if (bytes[i++] != b) return false;
    return true;
}

std::optional<std::string_view> blocked_v6(const ip::address_v6& address) {
    if (address.is_v4_mapped()) return blocked_v4(ip::make_address_v4(ip::v4_mapped, address));
    const auto bytes = address.to_bytes();
    if (address.is_unspecified()) return "unspecified";
    if (address.is_loopback()) return "loopback";
    // ::/96, the deprecated IPv4-compatible form: no host has such an address.
    if (starts_with(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) return "IPv4-compatible";
    // Forms that carry an IPv4 address a relay or translator goes on to:
    // that address is judged. NAT64 64:ff9b::/96 ends with it, 6to4
    // 2002::/16 holds it after the prefix, and Teredo 2001::/32 holds its
    // server's after the prefix and its client's, inverted, at the end.
    if (starts_with(bytes, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) return blocked_v4(embedded_v4(bytes, 12));
    if (starts_with(bytes, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01})) return "NAT64";  // local-use 64:ff9b:1::/48
    if (starts_with(bytes, {0x20, 0x02})) return blocked_v4(embedded_v4(bytes, 2));
    if (starts_with(bytes, {0x20, 0x01, 0x00, 0x00})) {
        if (auto server = blocked_v4(embedded_v4(bytes, 4))) return server;
        return blocked_v4(embedded_v4(bytes, 12, 0xFF));
    }
    if ((bytes[0] & 0xFE) == 0xFC) return "unique-local";                                       // fc00::/7
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return "link-local";                     // fe80::/10
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) return "site-local";                     // fec0::/10
    if (bytes[0] == 0xFF) return "multicast";                                                   // ff00::/8
    if (starts_with(bytes, {0x20, 0x01, 0x0D, 0xB8})) return "documentation";
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> blocked_range(const ip::address& address) {
    return address.is_v4() ? blocked_v4(address.to_v4()) : blocked_v6(address.to_v6());
}

namespace {

bool host_matches_one(std::string_view host, std::string_view pattern) {
    if (pattern.empty()) return false;
    if (host == pattern) return true;
    return host.size() > pattern.size() && host.ends_with(pattern) && host[host.size() - pattern.size() - 1] == '.';
}

}  // namespace

bool host_matches(std::string_view host, const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return host_matches_one(host, pattern); });
}

bool admits(const std::vector<std::string>& entries, std::string_view host, std::uint16_t port) {
    for (const auto& text : entries) {
        auto entry = parse_host_entry(text);
        if (!entry || (entry->port && *entry->port != port)) continue;
        if (host_matches_one(host, entry->host)) return true;
    }
    return false;
}

Result<boost::urls::url, FetchFailure> check_web_url(std::string_view text) {
    auto url = parse_web_url(text);
    if (!url) return Err{FetchFailure{400, "invalid url: " + url.error(), {}}};
    const std::string scheme(url->scheme());
    if (scheme != "http" && scheme != "https")
        return Err{FetchFailure{403, "scheme '" + scheme + "' is not allowed", {}}};
    if (!url->has_authority() || url->encoded_host().empty()) return Err{FetchFailure{400, "url has no host", {}}};
    return std::move(*url);
}

}  // namespace corvane::http
