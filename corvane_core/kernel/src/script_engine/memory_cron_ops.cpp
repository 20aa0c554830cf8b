// Memory and cron host operations.
#include "corvane/kernel/cron_service.hpp"
#include "corvane/script_engine/host.hpp"
#include "corvane/server_config/cron_job.hpp"
#include "on_pool.hpp"

namespace corvane::script_engine {
namespace {

HostResult<std::string> memory_scope(const ScriptCallContext& ctx) {
    if (!ctx.message_store) return Err{std::string("memory: no message store attached to this script call")};
    if (!ctx.session_id) return Err{std::string("memory: no session id in this call context")};
    return "session:" + *ctx.session_id;
}

Json message_value(const StoredMessage& m) {
    Json j = Json::object();
    j["content"] = m.content;
    j["created_at"] = m.created_at;
    j["id"] = m.id;
    j["kind"] = m.kind;
    j["meta"] = json_or_null(m.meta);
    j["role"] = m.role;
    j["score"] = m.score;
    return j;
}

HostResult<Json> messages_value(Result<std::vector<StoredMessage>> read) {
    if (!read.ok()) return Err{read.error()};
    Json out = Json::array();
    for (const auto& m : *read) out.push_back(message_value(m));
    return out;
}

std::size_t at_least_one(std::int64_t limit) { return static_cast<std::size_t>(std::max<std::int64_t>(limit, 1)); }

}  // namespace

HostResult<Json> host_memory_history(const ScriptCallContext& ctx, std::int64_t limit) {
    auto scope = memory_scope(ctx);
    if (!scope.ok()) return Err{scope.error()};
    return on_blocking_pool([&] { return messages_value(ctx.message_store->recent(*scope, at_least_one(limit))); });
}

HostResult<Json> host_memory_search(const ScriptCallContext& ctx, const std::string& query, std::int64_t limit) {
    auto scope = memory_scope(ctx);
    if (!scope.ok()) return Err{scope.error()};
    return on_blocking_pool(
        [&] { return messages_value(ctx.message_store->search(*scope, query, at_least_one(limit))); });
}

HostResult<std::uint64_t> host_memory_count(const ScriptCallContext& ctx) {
    auto scope = memory_scope(ctx);
    if (!scope.ok()) return Err{scope.error()};
    return on_blocking_pool([&]() -> HostResult<std::uint64_t> {
        auto n = ctx.message_store->count(*scope);
        if (!n.ok()) return Err{n.error()};
        return *n;
    });
}

HostResult<Json> host_schedule_cron(const ScriptCallContext& ctx, const Json& spec) {
    if (!ctx.cron_service) return Err{std::string("schedule_cron: no cron service attached to this script call")};
    auto job = config::schedule_cron_spec(spec);
    if (!job.ok()) return Err{job.error()};
    return host_register_cron(ctx, std::move(*job));
}

HostResult<Json> host_register_cron(const ScriptCallContext& ctx, config::CronJobSpec job) {
    if (!ctx.cron_service) return Err{std::string("cron: no cron service attached to this script call")};
    job.source = config::CronJobSource::Dynamic;
    const std::string name = job.name;
    auto registered = on_blocking_pool([&] { return ctx.cron_service->register_dynamic(std::move(job)); });
    Json out = Json::object();
    if (!registered.ok()) out["error"] = registered.error();
    out["name"] = name;
    out["ok"] = registered.ok();
    return out;
}

HostResult<bool> host_cancel_cron(const ScriptCallContext& ctx, const std::string& name) {
    if (!ctx.cron_service) return Err{std::string("cron: no cron service attached to this script call")};
    auto cancelled = on_blocking_pool([&] { return ctx.cron_service->cancel_job(name); });
    if (!cancelled.ok()) return Err{cancelled.error()};
    return *cancelled;
}

HostResult<Json> host_list_cron(const ScriptCallContext& ctx) {
    if (!ctx.cron_service) return Err{std::string("cron: no cron service attached to this script call")};
    Json out = Json::array();
    for (const auto& job : ctx.cron_service->list_jobs()) out.push_back(job.to_json());
    return out;
}

}  // namespace corvane::script_engine
