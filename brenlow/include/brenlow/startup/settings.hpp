#pragma once
// The `scripts` section of server.yaml: how much memory one script run may
// take (route handlers, script tools and script hooks alike). Start-up gives
// it to the script engines (corvane/script_engine/limits.hpp) before any
// script is compiled. Registered with the server configuration's reader
// (`kServerScripts`).
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::startup {

// 0 sets no limit.
struct ScriptsConfig {
    // Everything one JavaScript runtime allocates (one compile or call).
    std::uint64_t js_memory_limit_bytes = std::uint64_t{64} << 20;
    // The largest string, blob, array or map one Rhai call makes, nested values included.
    std::uint64_t rhai_max_value_bytes = std::uint64_t{16} << 20;
    friend bool operator==(const ScriptsConfig&, const ScriptsConfig&) = default;
};

}  // namespace brenlow::startup

namespace corvane::config {

template <>
struct Describe<brenlow::startup::ScriptsConfig> {
    using T = brenlow::startup::ScriptsConfig;
    static constexpr std::string_view name = "ScriptsConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(js_memory_limit_bytes),
        CORVANE_FIELD(rhai_max_value_bytes),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::startup::ScriptsConfig>;

namespace brenlow::startup {

// The `scripts` section of server.yaml, written last.
inline const corvane::config::Section<corvane::config::ServerConfig, ScriptsConfig> kServerScripts{"scripts", 80};

}  // namespace brenlow::startup
