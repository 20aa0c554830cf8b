/*
 * Collects the IPv4 and IPv6 addresses of the machine's interfaces, loopback included, sorted and
 * without repeats. A failed query gives an empty list.
 */
#include "corvane/platform/net_addresses.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace corvane::platform {

std::vector<boost::asio::ip::address> local_addresses() {
    namespace ip = boost::asio::ip;
    std::vector<ip::address> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const sockaddr* address = entry->ifa_addr;
        // An interface without an address is listed with a null pointer.
        if (!address) continue;
        if (address->sa_family == AF_INET) {
            sockaddr_in v4;
            std::memcpy(&v4, address, sizeof v4);
            // The field is in network byte order, while address_v4 takes a host-order number.
            out.emplace_back(ip::address_v4(ntohl(v4.sin_addr.s_addr)));
        } else if (address->sa_family == AF_INET6) {
            sockaddr_in6 v6;
            std::memcpy(&v6, address, sizeof v6);
            ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), v6.sin6_addr.s6_addr, bytes.size());
            out.emplace_back(ip::address_v6(bytes));  // the interface does not matter here
        }
    }
    ::freeifaddrs(list);
    // std::unique drops only equal neighbours, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace corvane::platform
