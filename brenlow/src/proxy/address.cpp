// The addresses the proxy never contacts.
#include <array>

#include "brenlow/proxy/proxy.hpp"

namespace brenlow::proxy {
namespace {

// base must have zero bits beyond the prefix, or no address would match it. prefix must lie in 1
// to 32, as 0 would shift by the full width in is_blocked_v4.
struct V4Range {
    std::uint32_t base;
    unsigned prefix;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr std::array<V4Range, 13> kBlockedV4 = {{
    {v4(0, 0, 0, 0), 8},        // "this network"
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // shared address space (carrier NAT)
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local, cloud metadata services
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, broadcast
}};

bool is_blocked_v4(const boost::asio::ip::address_v4& address) {
    const std::uint32_t value = address.to_uint();
    for (const auto& range : kBlockedV4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
        if ((value & mask) == range.base) return true;
    }
    return false;
}

bool is_blocked_v6(const boost::asio::ip::address_v6& address) {
    if (address.is_v4_mapped()) return is_blocked_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address));
    const auto bytes = address.to_bytes();
    if (address.is_unspecified() || address.is_loopback()) return true;
    // 0xFE drops the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((bytes[0] & 0xFE) == 0xFC) return true;                         // fc00::/7, unique local
    // 0xC0 keeps the top two bits, so fe80 to febf match.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;     // fe80::/10, link-local
    if (bytes[0] == 0xFF) return true;                                  // ff00::/8, multicast
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8) return true;  // 2001:db8::/32
    return false;
}

}  // namespace

bool is_blocked_ip(const boost::asio::ip::address& address) {
    return address.is_v4() ? is_blocked_v4(address.to_v4()) : is_blocked_v6(address.to_v6());
}

}  // namespace brenlow::proxy
