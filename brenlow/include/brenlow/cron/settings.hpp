#pragma once
// The `cron` section of server.yaml: how many job runs may be in progress at
// once and how often a job of an operator limited to templates may run.
// Registered with the server configuration's reader (`kServerCron`).
#include <cstdint>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::cron {

struct CronConfig {
    // Runs of all jobs in progress at once (0 reads as 1); a run due beyond
    // it is skipped and recorded so.
    std::uint64_t max_runs = 8;
    // The shortest time between two runs that a job registered by an
    // operator limited to templates may ask for (its schedule's closest two
    // times, or its interval); the administrator's jobs are not held to it.
    std::uint64_t operator_min_interval_secs = 60;
    friend bool operator==(const CronConfig&, const CronConfig&) = default;
};

}  // namespace brenlow::cron

namespace corvane::config {

template <>
struct Describe<brenlow::cron::CronConfig> {
    using T = brenlow::cron::CronConfig;
    static constexpr std::string_view name = "CronConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(max_runs),
        CORVANE_FIELD(operator_min_interval_secs),
    };
};

}  // namespace corvane::config

extern template class corvane::config::Section<corvane::config::ServerConfig, brenlow::cron::CronConfig>;

namespace brenlow::cron {

// The `cron` section of server.yaml, written after `scripts`.
inline const corvane::config::Section<corvane::config::ServerConfig, CronConfig> kServerCron{"cron", 90};

}  // namespace brenlow::cron
