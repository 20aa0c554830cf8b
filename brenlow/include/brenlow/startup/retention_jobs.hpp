#pragma once
// The retention job of every store the server keeps (retention/retention.hpp),
// with the days of its key in the `logging` section. Session messages
// (scopes "session:<id>") go after `messages_retention_days`, at least one
// day; messages of other scopes (cron sinks, plug-ins, ...) are never
// touched. After a run that removed rows the store is checkpointed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string_view>
#include <vector>

#include "brenlow/access_log/access_log.hpp"
#include "brenlow/bench/store.hpp"
#include "brenlow/cron/store.hpp"
#include "brenlow/retention/retention.hpp"
#include "brenlow/workflow/store.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/server_config/logging_config.hpp"

namespace brenlow::startup {

inline constexpr std::string_view kSessionScopePrefix = "session:";

// The days the message retention applies: at least one.
std::int64_t effective_retention_days(std::int64_t configured_days);

retention::RetentionJob message_retention_job(std::shared_ptr<corvane::MessageStore> store, std::int64_t days);
// Two jobs: the events, then the sessions' roll-up rows.
std::vector<retention::RetentionJob> event_retention_jobs(std::shared_ptr<corvane::EventDb> store, std::int64_t days);
retention::RetentionJob access_retention_job(std::shared_ptr<access_log::AccessLogDb> store, std::int64_t days);
retention::RetentionJob cron_retention_job(std::shared_ptr<cron::CronStore> store, std::int64_t days);
retention::RetentionJob workflow_retention_job(std::shared_ptr<workflow::WorkflowStore> store, std::int64_t days);
retention::RetentionJob bench_retention_job(std::shared_ptr<bench::BenchStore> store, std::int64_t days);
// The JSONL trace files below `jsonl_dir` (jsonl_logger/trace_files.hpp).
retention::RetentionJob trace_retention_job(std::filesystem::path jsonl_dir, std::int64_t days);

// The stores there are (a null one has no job), with the days `logging` gives.
struct RetainedStores {
    std::shared_ptr<corvane::MessageStore> messages;
    std::shared_ptr<corvane::EventDb> events;
    std::shared_ptr<access_log::AccessLogDb> access;
    std::shared_ptr<cron::CronStore> cron;
    std::shared_ptr<workflow::WorkflowStore> workflows;
    std::shared_ptr<bench::BenchStore> bench;
    std::optional<std::filesystem::path> traces;  // the JSONL log's folder, when it writes one
};
std::vector<retention::RetentionJob> retention_jobs(const RetainedStores& stores,
                                                    const corvane::config::LoggingConfig& logging);

}  // namespace brenlow::startup
