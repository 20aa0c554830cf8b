// The session's stored messages and the cron scheduler.
#include "corvane/server_config/cron_job.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {
namespace {

constexpr std::int64_t kDefaultHistoryLimit = 20;
constexpr std::int64_t kDefaultSearchLimit = 10;

// The call context, which must carry a cron service.
Result<ScriptCallContext, interp::RuntimeError> cron_service_of_call(NativeContext& ctx) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return call;
    if (!call->cron_service)
        return Err{interp::RuntimeError{"cron: no cron service attached to this script call"}};
    return call;
}

}  // namespace

NativeResult memory_history(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return json_result(host_memory_history(*call, a.empty() ? kDefaultHistoryLimit : integer(a, 0)));
}

NativeResult memory_search(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return json_result(host_memory_search(*call, text(a, 0), a.size() > 1 ? integer(a, 1) : kDefaultSearchLimit));
}

NativeResult memory_count(NativeContext& ctx, Args) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto n = host_memory_count(*call);
    if (!n.ok()) return fail(std::move(n.error()));
    return Value(static_cast<std::int64_t>(*n));
}

NativeResult schedule_cron(NativeContext& ctx, Args a) {
    auto call = cron_service_of_call(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto spec = config::schedule_cron_spec(interp::flatten_shared(*a[0]));
    if (!spec.ok()) return fail(std::move(spec.error()));
    return json_result(host_register_cron(*call, std::move(*spec)));
}

NativeResult cancel_cron(NativeContext& ctx, Args a) {
    auto call = cron_service_of_call(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto cancelled = host_cancel_cron(*call, text(a, 0));
    if (!cancelled.ok()) return fail(std::move(cancelled.error()));
    return Value(*cancelled);
}

NativeResult list_cron(NativeContext& ctx, Args) {
    auto call = cron_service_of_call(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto jobs = host_list_cron(*call);
    if (!jobs.ok()) return Value(Value::Array{});
    return json_to_value(*jobs);
}

}  // namespace corvane::script_engine::rhai::natives
