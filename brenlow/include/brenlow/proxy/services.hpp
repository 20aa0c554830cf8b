#pragma once
// What the fetch proxy uses: the hosts it may fetch and the largest body.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::http {
struct AddressPolicy;
}

namespace brenlow::proxy {

// The largest page body the proxy reads unless server.yaml says otherwise
// (`proxy.max_body_bytes`, settings.hpp).
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 5 * 1024 * 1024;

struct Services {
    std::vector<std::string> proxy_allow_hosts;
    std::uint64_t proxy_max_body_bytes = kDefaultMaxBodyBytes;
    // Set by tests only: the address rules with which the proxy reaches the
    // tests' fake sites by name (corvane/http/address_guard.hpp).
    std::shared_ptr<const corvane::http::AddressPolicy> proxy_test_addresses;
};

}  // namespace brenlow::proxy
