// The state store for plug-ins: scopes of the current user, agent template or
// session only. Every failure is the bare status 1.
#include "callbacks.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/resolve_scope.hpp"

namespace corvane::plugin_host {

Result<StateScope, std::string> resolve_scope(const PluginCallContext& ctx, std::string_view name) {
    return StateScope::of_call(name, ctx.user_id, ctx.agent, ctx.session_id);
}

namespace callbacks {
namespace {

const JsonValue* as_abi(const PluginJson* value) { return reinterpret_cast<const JsonValue*>(value); }

struct StateCall {
    PluginCallContext* ctx = nullptr;
    StateScope scope;
    std::string key;
};

// The common start of every state callback: a context with a store and a scope it resolves.
std::optional<StateCall> begin(const HostApi* host, AbiStr scope, AbiStr key) {
    PluginCallContext* ctx = call_context(host);
    if (!ctx || !ctx->state) return std::nullopt;
    auto resolved = resolve_scope(*ctx, read_abi_text(scope));
    if (!resolved) return std::nullopt;
    return StateCall{ctx, std::move(*resolved), read_abi_text(key)};
}

}  // namespace

int32_t state_get(const HostApi* host, AbiStr scope, AbiStr key, const JsonValue** value) {
    if (value) *value = nullptr;
    auto call = begin(host, scope, key);
    if (!call) return CV_FAILED;
    auto got = call->ctx->state->get(call->scope, call->key);
    if (!got) return CV_FAILED;
    if (!got->has_value()) return CV_OK;
    const PluginJson* kept = call->ctx->keep(to_plugin_json(**got));
    if (value) *value = as_abi(kept);
    return CV_OK;
}

int32_t state_set(const HostApi* host, AbiStr scope, AbiStr key, AbiStr value_json) {
    auto call = begin(host, scope, key);
    if (!call) return CV_FAILED;
    auto value = read_json(read_abi_text(value_json));
    if (!value) return CV_FAILED;
    auto set = call->ctx->state->set(call->scope, call->key, *value, std::nullopt);
    return set ? CV_OK : CV_FAILED;
}

int32_t state_delete(const HostApi* host, AbiStr scope, AbiStr key, uint8_t* existed) {
    if (existed) *existed = 0;
    auto call = begin(host, scope, key);
    if (!call) return CV_FAILED;
    auto deleted = call->ctx->state->delete_(call->scope, call->key);
    if (!deleted) return CV_FAILED;
    if (existed) *existed = *deleted ? 1 : 0;
    return CV_OK;
}

int32_t state_keys(const HostApi* host, AbiStr scope, const JsonValue** keys) {
    if (keys) *keys = nullptr;
    auto call = begin(host, scope, AbiStr{nullptr, 0});
    if (!call) return CV_FAILED;
    auto rows = call->ctx->state->keys_page(call->scope, ValueFilter{});
    if (!rows) return CV_FAILED;
    PluginJson list = PluginJson::array();
    for (const auto& row : *rows) list.push_back(row.key);
    const PluginJson* kept = call->ctx->keep(std::move(list));
    if (keys) *keys = as_abi(kept);
    return CV_OK;
}

}  // namespace callbacks
}  // namespace corvane::plugin_host
