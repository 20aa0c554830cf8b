// State store functions. Order of checks: call context, value conversion,
// then the host operation (store, scope, the store's own errors).
#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {
namespace {

// The call context with the value argument as JSON.
struct ValueCall {
    ScriptCallContext ctx;
    Json value;
};

Result<ValueCall, interp::RuntimeError> with_value(NativeContext& ctx, const Value& value) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto json = to_json(value);
    if (!json.ok()) return Err{interp::RuntimeError{std::move(json.error())}};
    return ValueCall{std::move(*call), std::move(*json)};
}

template <class T>
NativeResult plain(HostResult<T> r) {
    if (!r.ok()) return fail(std::move(r.error()));
    return Value(*r);
}

}  // namespace

NativeResult state_get(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return json_result(host_state_get(*call, text(a, 0), text(a, 1)));
}

NativeResult state_set(NativeContext& ctx, Args a) {
    auto call = with_value(ctx, *a[2]);
    if (!call.ok()) return Err{std::move(call.error())};
    auto r = host_state_set(call->ctx, text(a, 0), text(a, 1), call->value);
    if (!r.ok()) return fail(std::move(r.error()));
    return Value();
}

NativeResult state_delete(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return plain(host_state_delete(*call, text(a, 0), text(a, 1)));
}

NativeResult state_keys(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    const std::int64_t limit = a.size() > 1 ? integer(a, 1) : -1;
    const std::int64_t offset = a.size() > 2 ? integer(a, 2) : 0;
    return json_result(host_state_keys(*call, text(a, 0), limit, offset));
}

NativeResult state_push(NativeContext& ctx, Args a) {
    auto call = with_value(ctx, *a[2]);
    if (!call.ok()) return Err{std::move(call.error())};
    return plain(host_state_push(call->ctx, text(a, 0), text(a, 1), call->value));
}

NativeResult state_range(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return json_result(host_state_range(*call, text(a, 0), text(a, 1), integer(a, 2), integer(a, 3)));
}

NativeResult state_sadd(NativeContext& ctx, Args a) {
    auto call = with_value(ctx, *a[2]);
    if (!call.ok()) return Err{std::move(call.error())};
    return plain(host_state_sadd(call->ctx, text(a, 0), text(a, 1), call->value));
}

NativeResult state_smembers(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    const std::int64_t limit = a.size() > 2 ? integer(a, 2) : -1;
    const std::int64_t offset = a.size() > 3 ? integer(a, 3) : 0;
    return json_result(host_state_smembers(*call, text(a, 0), text(a, 1), limit, offset));
}

NativeResult state_srem(NativeContext& ctx, Args a) {
    auto call = with_value(ctx, *a[2]);
    if (!call.ok()) return Err{std::move(call.error())};
    return plain(host_state_srem(call->ctx, text(a, 0), text(a, 1), call->value));
}

}  // namespace corvane::script_engine::rhai::natives
