#pragma once
// What the fetch proxy uses: the hosts it may fetch and the largest body.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/config/server_config.hpp"

namespace corvane::http {
struct AddressPolicy;
}

namespace brenlow::proxy {

struct Services {
    std::vector<std::string> proxy_allow_hosts;
    std::uint64_t proxy_max_body_bytes = corvane::config::ProxyConfig::kDefaultMaxBodyBytes;
    // Set by tests only: the address rules with which the proxy reaches the
    // tests' fake sites by name (corvane/http/address_guard.hpp).
    std::shared_ptr<const corvane::http::AddressPolicy> proxy_test_addresses;
};

}  // namespace brenlow::proxy
