#pragma once
// The `routes` section of server.yaml: the custom script routes. Registered
// with the server configuration's reader (`kServerRoutes`).
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::routes {

struct RoutesConfig {
    // Threads that run route handlers (at least one); a request waits for a
    // free one within its route's time limit.
    std::uint64_t handler_threads = 16;  // at most 1024 are started
    friend bool operator==(const RoutesConfig&, const RoutesConfig&) = default;
};

}  // namespace brenlow::routes

namespace corvane::config {

template <>
struct Describe<brenlow::routes::RoutesConfig> {
    using T = brenlow::routes::RoutesConfig;
    static constexpr std::string_view name = "RoutesConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(handler_threads),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::routes::RoutesConfig>;

namespace brenlow::routes {

// The `routes` section of server.yaml, written after `listener`.
inline const corvane::config::Section<corvane::config::ServerConfig, RoutesConfig> kServerRoutes{"routes", 70};

}  // namespace brenlow::routes
