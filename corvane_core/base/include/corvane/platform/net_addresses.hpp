#pragma once
// The addresses of this machine's network interfaces.
#include <boost/asio/ip/address.hpp>

#include <vector>

namespace corvane::platform {

// Every IPv4 and IPv6 address of the machine's interfaces now, loopback
// included; empty when they cannot be listed.
std::vector<boost::asio::ip::address> local_addresses();

}  // namespace corvane::platform
