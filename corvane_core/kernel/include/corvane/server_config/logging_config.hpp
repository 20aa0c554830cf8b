#pragma once
// The `logging` section of server.yaml: the log filter and where the server
// keeps its files. Paths are used as written (relative to the working
// directory) and nothing is opened or created while reading; an empty
// database path means the server runs without that store. The kernel's tool
// reach keeps tool calls away from these files (corvane/kernel/tool_reach.hpp);
// registered with the server configuration's reader (`kServerLogging`).
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/config/describe.hpp"
#include "corvane/config/register_section.hpp"
#include "corvane/server_config/server_config.hpp"

namespace corvane::config {

struct LoggingConfig {
    std::string filter = "corvane=debug";
    std::string jsonl_dir = "logs";  // JSONL event logs and access.jsonl
    std::string duckdb_path = "logs/events.db";
    std::string messages_db_path = "logs/messages.db";
    // Session messages older than this many days are purged; 0 or below
    // purges them after one day.
    std::int64_t messages_retention_days = 30;
    // Days the JSONL trace files stay (jsonl_logger/trace_files.hpp); 0 keeps them all.
    std::int64_t traces_retention_days = 30;
    // The other stores' retentions, in days; 0 or below keeps everything.
    std::int64_t events_retention_days = 90;  // events and session_history of events.db
    std::int64_t access_retention_days = 30;  // access.db's requests
    std::int64_t cron_runs_retention_days = 90;
    std::int64_t workflow_runs_retention_days = 90;
    std::int64_t bench_runs_retention_days = 365;
    std::string state_db_path = "logs/state.db";
    std::string temp_dir = "logs/temp";
    std::string access_db_path = "logs/access.db";
    std::string cron_db_path = "logs/cron.db";
    std::string user_db_path = "logs/users.db";
    std::string monitor_db_path = "logs/monitors.db";
    std::string workflow_db_path = "logs/workflows.db";
    std::string bench_db_path = "logs/bench.db";
    std::string email_db_path = "logs/email.db";  // the Message-IDs the e-mail channels answered
    std::string spending_db_path = "logs/spending.db";  // what budget groups, users and sessions spent

    friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

template <>
struct Describe<LoggingConfig> {
    using T = LoggingConfig;
    static constexpr std::string_view name = "LoggingConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(filter),
        CORVANE_FIELD(jsonl_dir),
        CORVANE_FIELD(duckdb_path),
        CORVANE_FIELD(messages_db_path),
        CORVANE_FIELD(messages_retention_days),
        CORVANE_FIELD(traces_retention_days),
        CORVANE_FIELD(events_retention_days),
        CORVANE_FIELD(access_retention_days),
        CORVANE_FIELD(cron_runs_retention_days),
        CORVANE_FIELD(workflow_runs_retention_days),
        CORVANE_FIELD(bench_runs_retention_days),
        CORVANE_FIELD(state_db_path),
        CORVANE_FIELD(temp_dir),
        CORVANE_FIELD(access_db_path),
        CORVANE_FIELD(cron_db_path),
        CORVANE_FIELD(user_db_path),
        CORVANE_FIELD(monitor_db_path),
        CORVANE_FIELD(workflow_db_path),
        CORVANE_FIELD(bench_db_path),
        CORVANE_FIELD(email_db_path),
        CORVANE_FIELD(spending_db_path),
    };
};

// The `logging` section of server.yaml, written after `kernel`, the last of
// the record's own keys, and before the areas' sections.
inline const Section<ServerConfig, LoggingConfig> kServerLogging{"logging", 2};

}  // namespace corvane::config
