#pragma once
// The `proxy` section of server.yaml: what the fetch proxy may reach and how
// much it reads. Registered with the server configuration's reader
// (`kServerProxy`).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/proxy/services.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::proxy {

struct ProxyConfig {
    std::vector<std::string> allow_hosts;  // empty: any host (the address checks still apply)
    // The largest page body the proxy reads; a longer one fails the request.
    std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

}  // namespace brenlow::proxy

namespace corvane::config {

template <>
struct Describe<brenlow::proxy::ProxyConfig> {
    using T = brenlow::proxy::ProxyConfig;
    static constexpr std::string_view name = "ProxyConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(allow_hosts),
        CORVANE_FIELD(max_body_bytes),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::proxy::ProxyConfig>;

namespace brenlow::proxy {

// The `proxy` section of server.yaml, the first after the record's own keys.
inline const corvane::config::Section<corvane::config::ServerConfig, ProxyConfig> kServerProxy{"proxy", 10};

}  // namespace brenlow::proxy
