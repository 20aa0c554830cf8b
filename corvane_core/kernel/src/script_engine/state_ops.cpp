// State host operations: the state store under the scope of the call.
#include "corvane/script_engine/host.hpp"
#include "corvane/state_store/state_backend.hpp"
#include "corvane/util/json.hpp"
#include "on_pool.hpp"

namespace corvane::script_engine {
namespace {

// The store and scope of a call, or the first failure.
struct Target {
    std::shared_ptr<StateBackend> store;
    StateScope scope;
};

HostResult<Target> target(const ScriptCallContext& ctx, std::string_view scope) {
    if (!ctx.state_store) return Err{std::string("state store not configured on this kernel")};
    auto resolved = resolve_state_scope(ctx, scope);
    if (!resolved.ok()) return Err{resolved.error()};
    return Target{ctx.state_store, std::move(*resolved)};
}

ValueFilter paging(std::optional<std::int64_t> limit, std::int64_t offset) {
    ValueFilter filter;
    if (limit && *limit > 0) filter.limit = *limit;
    filter.offset = std::max<std::int64_t>(offset, 0);
    return filter;
}

// Runs `op(store, scope)` on the blocking pool once the target is known.
template <class T, class Op>
HostResult<T> with_target(const ScriptCallContext& ctx, std::string_view scope, Op op) {
    auto t = target(ctx, scope);
    if (!t.ok()) return Err{t.error()};
    return on_blocking_pool([&]() -> HostResult<T> {
        auto r = op(*t->store, t->scope);
        if (!r.ok()) return Err{r.error()};
        if constexpr (std::is_void_v<T>) return {};
        else return T(std::move(*r));
    });
}

}  // namespace

HostResult<StateScope> resolve_state_scope(const ScriptCallContext& ctx, std::string_view name) {
    return StateScope::of_call(name, ctx.user_id, ctx.template_, ctx.session_id);
}

HostResult<Json> host_state_get(const ScriptCallContext& ctx, std::string_view scope, const std::string& key) {
    auto t = target(ctx, scope);
    if (!t.ok()) return Err{t.error()};
    return on_blocking_pool([&]() -> HostResult<Json> {
        auto r = t->store->get(t->scope, key);
        if (!r.ok()) return Err{r.error()};
        return r->value_or(Json(nullptr));
    });
}

HostResult<void> host_state_set(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                const Json& value) {
    return with_target<void>(ctx, scope, [&](const StateBackend& s, const StateScope& sc) {
        return s.set(sc, key, value, std::nullopt);
    });
}

HostResult<bool> host_state_delete(const ScriptCallContext& ctx, std::string_view scope, const std::string& key) {
    return with_target<bool>(ctx, scope, [&](const StateBackend& s, const StateScope& sc) { return s.delete_(sc, key); });
}

HostResult<Json> host_state_keys(const ScriptCallContext& ctx, std::string_view scope, std::optional<std::int64_t> limit,
                                 std::int64_t offset) {
    auto t = target(ctx, scope);
    if (!t.ok()) return Err{t.error()};
    return on_blocking_pool([&]() -> HostResult<Json> {
        auto r = t->store->keys_page(t->scope, paging(limit, offset));
        if (!r.ok()) return Err{r.error()};
        return state_key_rows_json(*r);
    });
}

HostResult<std::int64_t> host_state_push(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                         const Json& value) {
    return with_target<std::int64_t>(ctx, scope, [&](const StateBackend& s, const StateScope& sc) {
        return s.push(sc, key, value, std::nullopt);
    });
}

HostResult<Json> host_state_range(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                  std::int64_t start, std::int64_t stop) {
    auto t = target(ctx, scope);
    if (!t.ok()) return Err{t.error()};
    return on_blocking_pool([&]() -> HostResult<Json> {
        auto r = t->store->range(t->scope, key, start, stop);
        if (!r.ok()) return Err{r.error()};
        return Json(std::move(*r));
    });
}

HostResult<bool> host_state_sadd(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                 const Json& member) {
    return with_target<bool>(ctx, scope, [&](const StateBackend& s, const StateScope& sc) {
        return s.sadd(sc, key, member, std::nullopt);
    });
}

HostResult<Json> host_state_smembers(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                     std::optional<std::int64_t> limit, std::int64_t offset) {
    auto t = target(ctx, scope);
    if (!t.ok()) return Err{t.error()};
    return on_blocking_pool([&]() -> HostResult<Json> {
        auto r = t->store->set_filter(t->scope, key, paging(limit, offset));
        if (!r.ok()) return Err{r.error()};
        return Json(std::move(*r));
    });
}

HostResult<bool> host_state_srem(const ScriptCallContext& ctx, std::string_view scope, const std::string& key,
                                 const Json& member) {
    return with_target<bool>(ctx, scope, [&](const StateBackend& s, const StateScope& sc) {
        return s.srem(sc, key, member);
    });
}

}  // namespace corvane::script_engine
