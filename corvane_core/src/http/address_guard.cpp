// Which addresses and URLs a request someone else aimed may use.
#include "corvane/http/address_guard.hpp"

#include <array>

#include "corvane/http/web_url.hpp"

namespace corvane::http {
namespace {

namespace ip = boost::asio::ip;

// base must have zeros in all bits after the prefix, because a masked address is compared with it
// directly.
struct V4Range {
    std::uint32_t base;
    unsigned prefix;
    std::string_view name;
};

// Puts the first octet in the highest byte, the same layout that to_uint gives.
constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The array size must equal the number of rows. A spare entry would have prefix 0, which the mask
// below cannot handle.
constexpr std::array<V4Range, 13> kBlockedV4 = {{
    {v4(0, 0, 0, 0), 8, "unspecified"},        // "this network"
    {v4(10, 0, 0, 0), 8, "private"},
    {v4(100, 64, 0, 0), 10, "carrier-NAT"},     // shared address space
    {v4(127, 0, 0, 0), 8, "loopback"},
    {v4(169, 254, 0, 0), 16, "link-local"},     // cloud metadata services among them
    {v4(172, 16, 0, 0), 12, "private"},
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

std::optional<std::string_view> blocked_v6(const ip::address_v6& address) {
    // An IPv4 address in mapped form is judged by the IPv4 table; none of the checks below would
    // match it.
    if (address.is_v4_mapped()) return blocked_v4(ip::make_address_v4(ip::v4_mapped, address));
    const auto bytes = address.to_bytes();
    if (address.is_unspecified()) return "unspecified";
    if (address.is_loopback()) return "loopback";
    if ((bytes[0] & 0xFE) == 0xFC) return "unique-local";                                       // fc00::/7
    // Only the top two bits of the second byte belong to the prefix, so fe80 to febf all match.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return "link-local";                     // fe80::/10
    if (bytes[0] == 0xFF) return "multicast";                                                   // ff00::/8
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8) return "documentation";
    return std::nullopt;
}

}  // namespace

// Gives the name of the matching range, or nothing when the address is in none of them.
std::optional<std::string_view> blocked_range(const ip::address& address) {
    return address.is_v4() ? blocked_v4(address.to_v4()) : blocked_v6(address.to_v6());
}

bool host_matches(std::string_view host, const std::vector<std::string>& patterns) {
    for (const auto& pattern : patterns) {
        // An empty pattern would otherwise match an empty host and any host that ends in a dot.
        if (pattern.empty()) continue;
        if (host == pattern) return true;
        // The dot check keeps "badsite.test" from matching "site.test", while "api.site.test"
        // does. The size check comes first so that the index cannot fall below zero.
        if (host.size() > pattern.size() && host.ends_with(pattern) && host[host.size() - pattern.size() - 1] == '.')
            return true;
    }
    return false;
}

// Text that is not a usable URL gives 400 and a scheme other than http or https gives 403. The
// host's address is not looked at here.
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
