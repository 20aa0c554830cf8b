#pragma once
// The `widget` section of server.yaml: the agent template the chat widget
// talks to by default. Registered with the server configuration's reader
// (`kServerWidget`).
#include <string>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::pages {

struct WidgetConfig {
    static constexpr std::string_view kDefaultModel = "fennick-agent";
    std::string default_model = std::string(kDefaultModel);
    friend bool operator==(const WidgetConfig&, const WidgetConfig&) = default;
};

}  // namespace brenlow::pages

namespace corvane::config {

template <>
struct Describe<brenlow::pages::WidgetConfig> {
    using T = brenlow::pages::WidgetConfig;
    static constexpr std::string_view name = "WidgetConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(default_model),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::pages::WidgetConfig>;

namespace brenlow::pages {

// The `widget` section of server.yaml, written after `inbound`.
inline const corvane::config::Section<corvane::config::ServerConfig, WidgetConfig> kServerWidget{"widget", 40};

}  // namespace brenlow::pages
