#pragma once
// server.yaml: the server-wide settings of brenlow, read once at start-up and
// never changed while the server runs. Every section and key is optional;
// what reading an empty file gives equals ServerConfig{}.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/auth_config.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/logging_config.hpp"
#include "corvane/config/provider_config.hpp"

namespace corvane::config {

// The `kernel` section.
struct KernelConfig {
    std::string scheduler = "round_robin";  // kept and shown; the only policy there is
    std::uint64_t concurrency_limit = 3;    // model calls at a time; a 0 in the file reads as 1
    bool live_reload = true;                // start the configuration watcher
    std::uint64_t session_ttl_secs = 300;   // idle time after which the sweeper closes a session
    std::uint64_t session_cleanup_interval_secs = 60;
    // How long a terminated process of an ended session stays in the process
    // table (the admin views show it from memory meanwhile), and how many
    // terminated processes the table keeps at most (the oldest go first).
    std::uint64_t terminated_retention_secs = 600;
    std::uint64_t max_terminated_processes = 10000;
    // How long turns in flight may go on when the server is told to stop,
    // before the rest are interrupted.
    std::uint64_t shutdown_grace_secs = 5;

    friend bool operator==(const KernelConfig&, const KernelConfig&) = default;
};

// The `proxy` section: what the fetch proxy may reach and how much it reads.
struct ProxyConfig {
    static constexpr std::uint64_t kDefaultMaxBodyBytes = 5 * 1024 * 1024;
    std::vector<std::string> allow_hosts;  // empty: any host (the address checks still apply)
    // The largest page body the proxy reads; a longer one fails the request.
    std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// The `tools` section: what a tool call may reach when its arguments (which
// a chat user can steer) name a file or an address.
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

// The `inbound` section: the variable that holds the inbound-webhook bearer token.
struct InboundConfig {
    std::string token_env;
    friend bool operator==(const InboundConfig&, const InboundConfig&) = default;
};

// The `widget` section: the agent template the chat widget talks to by default.
struct WidgetConfig {
    static constexpr std::string_view kDefaultModel = "fennick-agent";
    std::string default_model = std::string(kDefaultModel);
    friend bool operator==(const WidgetConfig&, const WidgetConfig&) = default;
};

// The `chat` section: timing of the streamed chat endpoint.
struct ChatConfig {
    // Silence after which a streamed chat answer gets a keep-alive comment.
    std::uint64_t keep_alive_ms = 15000;
    // How long a chat request waits for the earlier turn of its agent to end
    // before it gives up with an error event.
    std::uint64_t turn_wait_secs = 60;
    friend bool operator==(const ChatConfig&, const ChatConfig&) = default;
};

// The `listener` section: what one client may hold of what the server's
// clients share.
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

// The `routes` section: the custom script routes.
struct RoutesConfig {
    // Threads that run route handlers (at least one); a request waits for a
    // free one within its route's time limit.
    std::uint64_t handler_threads = 16;  // at most 1024 are started
    friend bool operator==(const RoutesConfig&, const RoutesConfig&) = default;
};

// The `scripts` section: how much memory one script run may take (route
// handlers, script tools and script hooks alike); 0 sets no limit.
struct ScriptsConfig {
    // Everything one JavaScript runtime allocates (one compile or call).
    std::uint64_t js_memory_limit_bytes = std::uint64_t{64} << 20;
    // The largest string, blob, array or map one Rhai call makes, nested values included.
    std::uint64_t rhai_max_value_bytes = std::uint64_t{16} << 20;
    friend bool operator==(const ScriptsConfig&, const ScriptsConfig&) = default;
};

struct ServerConfig {
    ProviderConfig provider;                       // the main model provider, registered as "default"
    std::map<std::string, ProviderConfig> models;  // named model configurations, by name
    KernelConfig kernel;
    LoggingConfig logging;
    AuthConfig auth;
    ProxyConfig proxy;
    ToolsConfig tools;
    InboundConfig inbound;
    WidgetConfig widget;
    ChatConfig chat;
    ListenerConfig listener;
    RoutesConfig routes;
    ScriptsConfig scripts;

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

template <>
struct Describe<KernelConfig> {
    static constexpr std::string_view name = "KernelConfig";
    static constexpr auto fields = std::tuple{
        field("scheduler", &KernelConfig::scheduler),
        field("concurrency_limit", &KernelConfig::concurrency_limit),
        field("live_reload", &KernelConfig::live_reload),
        field("session_ttl_secs", &KernelConfig::session_ttl_secs),
        field("session_cleanup_interval_secs", &KernelConfig::session_cleanup_interval_secs),
        field("terminated_retention_secs", &KernelConfig::terminated_retention_secs),
        field("max_terminated_processes", &KernelConfig::max_terminated_processes),
        field("shutdown_grace_secs", &KernelConfig::shutdown_grace_secs),
    };
};

template <>
struct Describe<ProxyConfig> {
    static constexpr std::string_view name = "ProxyConfig";
    static constexpr auto fields = std::tuple{
        field("allow_hosts", &ProxyConfig::allow_hosts),
        field("max_body_bytes", &ProxyConfig::max_body_bytes),
    };
};

template <>
struct Describe<ToolsConfig> {
    static constexpr std::string_view name = "ToolsConfig";
    static constexpr auto fields = std::tuple{
        field("allowed_directories", &ToolsConfig::allowed_directories),
        field("allow_hosts", &ToolsConfig::allow_hosts),
        field("max_body_bytes", &ToolsConfig::max_body_bytes),
    };
};

template <>
struct Describe<InboundConfig> {
    static constexpr std::string_view name = "InboundConfig";
    static constexpr auto fields = std::tuple{
        field("token_env", &InboundConfig::token_env),
    };
};

template <>
struct Describe<WidgetConfig> {
    static constexpr std::string_view name = "WidgetConfig";
    static constexpr auto fields = std::tuple{
        field("default_model", &WidgetConfig::default_model),
    };
};

template <>
struct Describe<ChatConfig> {
    static constexpr std::string_view name = "ChatConfig";
    static constexpr auto fields = std::tuple{
        field("keep_alive_ms", &ChatConfig::keep_alive_ms),
        field("turn_wait_secs", &ChatConfig::turn_wait_secs),
    };
};

template <>
struct Describe<ListenerConfig> {
    static constexpr std::string_view name = "ListenerConfig";
    static constexpr auto fields = std::tuple{
        field("max_connections", &ListenerConfig::max_connections),
        field("write_stall_secs", &ListenerConfig::write_stall_secs),
        field("body_budget_bytes", &ListenerConfig::body_budget_bytes),
    };
};

template <>
struct Describe<RoutesConfig> {
    static constexpr std::string_view name = "RoutesConfig";
    static constexpr auto fields = std::tuple{
        field("handler_threads", &RoutesConfig::handler_threads),
    };
};

template <>
struct Describe<ScriptsConfig> {
    static constexpr std::string_view name = "ScriptsConfig";
    static constexpr auto fields = std::tuple{
        field("js_memory_limit_bytes", &ScriptsConfig::js_memory_limit_bytes),
        field("rhai_max_value_bytes", &ScriptsConfig::rhai_max_value_bytes),
    };
};

template <>
struct Describe<ServerConfig> {
    static constexpr std::string_view name = "ServerConfig";
    static constexpr auto fields = std::tuple{
        field("provider", &ServerConfig::provider),
        field("models", &ServerConfig::models),
        field("kernel", &ServerConfig::kernel),
        field("logging", &ServerConfig::logging),
        field("auth", &ServerConfig::auth),
        field("proxy", &ServerConfig::proxy),
        field("tools", &ServerConfig::tools),
        field("inbound", &ServerConfig::inbound),
        field("widget", &ServerConfig::widget),
        field("chat", &ServerConfig::chat),
        field("listener", &ServerConfig::listener),
        field("routes", &ServerConfig::routes),
        field("scripts", &ServerConfig::scripts),
    };
};

}  // namespace corvane::config
