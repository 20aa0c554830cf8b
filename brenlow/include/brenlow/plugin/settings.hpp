#pragma once
// The `inbound` section of server.yaml: the variable that holds the
// inbound-webhook bearer token, which the plug-ins' routes take too (and so
// this area, the lowest that reads it, keeps it). Registered with the server
// configuration's reader (`kServerInbound`).
#include <string>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::plugin {

struct InboundConfig {
    std::string token_env;
    friend bool operator==(const InboundConfig&, const InboundConfig&) = default;
};

}  // namespace brenlow::plugin

namespace corvane::config {

template <>
struct Describe<brenlow::plugin::InboundConfig> {
    using T = brenlow::plugin::InboundConfig;
    static constexpr std::string_view name = "InboundConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(token_env),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::plugin::InboundConfig>;

namespace brenlow::plugin {

// The `inbound` section of server.yaml, written after `tools`.
inline const corvane::config::Section<corvane::config::ServerConfig, InboundConfig> kServerInbound{"inbound", 30};

}  // namespace brenlow::plugin
