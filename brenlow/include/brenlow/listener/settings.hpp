#pragma once
// The `listener` section of server.yaml: what one client may hold of what
// the server's clients share (the limits of listener_limits, http_listener.hpp),
// the reverse proxies whose forwarding headers are believed
// (client_address.hpp) and the port of the redirect to HTTPS. Registered with
// the server configuration's reader (`kServerListener`).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::listener {

struct ListenerConfig {
    // Connections open at once; more are closed as soon as they are accepted.
    // Start-up lowers it to stay well below the process's descriptor limit.
    std::uint64_t max_connections = 4096;
    // A response write that makes no progress for this long ends the connection.
    std::uint64_t write_stall_secs = 60;
    // Bytes held at once in request bodies still arriving, over all clients.
    std::uint64_t body_budget_bytes = 256ull * 1024 * 1024;
    // Addresses and CIDR ranges of the reverse proxies in front of the
    // server: their requests have the client address of X-Forwarded-For.
    std::vector<std::string> trusted_proxies;
    // With TLS on, the port whose plain HTTP is answered with a redirect to
    // HTTPS; 0: no such listener (a proxy in front holds port 80).
    std::uint16_t redirect_port = 80;
    friend bool operator==(const ListenerConfig&, const ListenerConfig&) = default;
};

}  // namespace brenlow::listener

namespace corvane::config {

template <>
struct Describe<brenlow::listener::ListenerConfig> {
    using T = brenlow::listener::ListenerConfig;
    static constexpr std::string_view name = "ListenerConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_connections),
        CORVANE_FIELD(write_stall_secs),
        CORVANE_FIELD(body_budget_bytes),
        CORVANE_FIELD(trusted_proxies),
        CORVANE_FIELD(redirect_port),
    };
};

}  // namespace corvane::config

namespace brenlow::listener {

// A trusted_proxies entry that is no address or CIDR range trusts nothing: a
// warning for each.
void warn_unusable_proxies(const ListenerConfig& listener, const corvane::config::Node* node, const std::string& path,
                           std::string_view file, std::vector<corvane::config::ConfigError>& out);

}  // namespace brenlow::listener

extern template class corvane::config::Section<
    corvane::config::ServerConfig,
    brenlow::listener::ListenerConfig,
    &brenlow::listener::warn_unusable_proxies>;

namespace brenlow::listener {

// The `listener` section of server.yaml, written after `chat`.
inline const corvane::config::Section<corvane::config::ServerConfig, ListenerConfig, &warn_unusable_proxies>
    kServerListener{"listener", 60};

}  // namespace brenlow::listener
