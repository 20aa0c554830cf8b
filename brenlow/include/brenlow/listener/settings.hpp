#pragma once
// The `listener` section of server.yaml: what one client may hold of what
// the server's clients share (the limits of listener_limits, http_listener.hpp).
// Registered with the server configuration's reader (`kServerListener`).
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/register_section.hpp"
#include "corvane/config/server_config.hpp"

namespace brenlow::listener {

struct ListenerConfig {
    // Connections open at once; more are closed as soon as they are accepted.
    // Start-up lowers it to stay well below the process's descriptor limit.
    std::uint64_t max_connections = 4096;
    // A response write that makes no progress for this long ends the connection.
    std::uint64_t write_stall_secs = 60;
    // Bytes held at once in request bodies still arriving, over all clients.
    std::uint64_t body_budget_bytes = 256ull * 1024 * 1024;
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
    };
};

}  // namespace corvane::config

namespace brenlow::listener {

// The `listener` section of server.yaml, written after `chat`.
inline const corvane::config::Section<corvane::config::ServerConfig, ListenerConfig> kServerListener{"listener", 60};

}  // namespace brenlow::listener
