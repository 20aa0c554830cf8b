#pragma once
// server.yaml: the server-wide settings of brenlow, read once at start-up and
// never changed while the server runs. Every section and key is optional;
// what reading an empty file gives equals ServerConfig{}. The record holds
// the providers and the kernel's settings; each other section is the record
// of the area that reads it, registered with this one's reader
// (sections.hpp): `auth`, `proxy`, `inbound`, `widget`, `chat`, `listener`,
// `routes` and `scripts` in the server's areas, `logging` and `tools` beside
// this one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/sections.hpp"
#include "corvane/server_config/provider_config.hpp"

namespace corvane::config {

// The `kernel` section.
struct KernelConfig {
    std::string scheduler = "round_robin";  // kept and shown; the only policy there is
    std::uint64_t concurrency_limit = 3;    // model calls at a time; a 0 in the file reads as 1
    // Of those, how many unattended turns (cron jobs) leave to interactive
    // ones; at most concurrency_limit - 1 are kept.
    std::uint64_t interactive_reserve = 1;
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

struct ServerConfig {
    ProviderConfig provider;                       // the main model provider, registered as "default"
    std::map<std::string, ProviderConfig> models;  // named model configurations, by name
    KernelConfig kernel;
    // The sections of the areas that read them (`logging`, `auth`, `proxy`,
    // `tools`, `inbound`, `widget`, `chat`, `listener`, `routes`,
    // `scripts`), registered by those areas and written after these keys.
    Sections sections;

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

template <>
struct Describe<KernelConfig> {
    using T = KernelConfig;
    static constexpr std::string_view name = "KernelConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(scheduler),
        CORVANE_FIELD(concurrency_limit),
        CORVANE_FIELD(interactive_reserve),
        CORVANE_FIELD(live_reload),
        CORVANE_FIELD(session_ttl_secs),
        CORVANE_FIELD(session_cleanup_interval_secs),
        CORVANE_FIELD(terminated_retention_secs),
        CORVANE_FIELD(max_terminated_processes),
        CORVANE_FIELD(shutdown_grace_secs),
    };
};

template <>
struct Describe<ServerConfig> {
    using T = ServerConfig;
    static constexpr std::string_view name = "ServerConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(provider),
        CORVANE_FIELD(models),
        CORVANE_FIELD(kernel),
    };
    static constexpr auto sections = &ServerConfig::sections;
};

}  // namespace corvane::config
