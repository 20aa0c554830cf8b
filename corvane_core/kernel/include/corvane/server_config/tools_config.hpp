#pragma once
// The `tools` section of server.yaml: what a tool call may reach when its
// arguments (which a chat user can steer) name a file or an address. The
// kernel's tool reach reads it (corvane/kernel/tool_reach.hpp); registered
// with the server configuration's reader (`kServerTools`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/register_section.hpp"
#include "corvane/server_config/server_config.hpp"

namespace corvane::config {

struct ToolsConfig {
    // The directories below which fs_read and the file tool read files
    // (relative ones from the working directory). None given: the working
    // directory. The configuration directory is readable only where this
    // list names it or a folder inside it.
    std::optional<std::vector<std::string>> allowed_directories;
    // Hosts that addresses chosen by a call may reach whatever they resolve
    // to (loopback and private networks included): "host" on every port,
    // "host:port" on that port alone; each admits its subdomains. The
    // server's own listening address only by an entry of exactly its host
    // and port. Empty: none.
    std::vector<std::string> allow_hosts;
    // The most bytes of a response body that a fetch of a URL a call chose
    // reads (http_fetch, and the web-fetch, PDF and RSS tools where the call
    // picks the host); the rest is not read and the result says it was cut.
    // 0: no limit.
    static constexpr std::uint64_t kDefaultMaxBodyBytes = 5 * 1024 * 1024;
    std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
    friend bool operator==(const ToolsConfig&, const ToolsConfig&) = default;
};

template <>
struct Describe<ToolsConfig> {
    using T = ToolsConfig;
    static constexpr std::string_view name = "ToolsConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(allowed_directories),
        CORVANE_FIELD(allow_hosts),
        CORVANE_FIELD(max_body_bytes),
    };
};

// An allow_hosts entry that is no host or host:port admits nothing: a
// warning for each, instead of leaving the operator to wonder why a host
// stays refused.
void warn_unusable_hosts(const ToolsConfig& tools, const Node* node, const std::string& path, std::string_view file,
                         std::vector<ConfigError>& out);

// The `tools` section of server.yaml, written after the proxy's.
inline const Section<ServerConfig, ToolsConfig, &warn_unusable_hosts> kServerTools{"tools", 20};

}  // namespace corvane::config
