// Model calls on behalf of the calling process.
#include <algorithm>

#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {
namespace {

// The options map: `user` required; `system`, `max_tokens`, `temperature`
// and `output_schema` taken only when of their kind.
Result<StructuredLlmRequest, interp::RuntimeError> read_llm_options(const Value& options) {
    const Value& v = interp::flatten_shared(options);
    const auto* map = v.as<Value::Map>();
    if (!map)
        return Err{interp::RuntimeError{
            "llm: options must be a map #{ user, system?, max_tokens?, temperature?, output_schema? }"}};
    const auto get = [&](const char* key) -> const Value* {
        auto it = map->find(key);
        return it == map->end() ? nullptr : &interp::flatten_shared(it->second);
    };
    StructuredLlmRequest request;
    const Value* user = get("user");
    if (!user || !user->is<std::string>()) return Err{interp::RuntimeError{"llm: 'user' prompt is required"}};
    request.user = *user->as<std::string>();
    if (const Value* system = get("system"); system && system->is<std::string>())
        request.system = *system->as<std::string>();
    if (const Value* max_tokens = get("max_tokens"); max_tokens && max_tokens->is<std::int64_t>())
        request.max_tokens =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(*max_tokens->as<std::int64_t>(), 0)));
    if (const Value* temperature = get("temperature"); temperature && temperature->is<double>())
        request.temperature = static_cast<float>(*temperature->as<double>());
    if (const Value* schema = get("output_schema")) {
        auto json = to_json(*schema);
        if (json.ok()) request.output_schema = std::move(*json);
    }
    return request;
}

// The reply text of one model call of the calling process.
NativeResult call_llm(NativeContext& ctx, StructuredLlmRequest request) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto reply = host_llm(*call, std::move(request));
    if (!reply.ok()) return fail(std::move(reply.error()));
    return Value(std::move(*reply));
}

}  // namespace

NativeResult llm_prompt(NativeContext& ctx, Args a) {
    StructuredLlmRequest request;
    request.user = text(a, 0);
    return call_llm(ctx, std::move(request));
}

NativeResult llm_system_prompt(NativeContext& ctx, Args a) {
    StructuredLlmRequest request;
    request.system = text(a, 0);
    request.user = text(a, 1);
    return call_llm(ctx, std::move(request));
}

NativeResult llm_options(NativeContext& ctx, Args a) {
    auto request = read_llm_options(*a[0]);
    if (!request.ok()) return Err{std::move(request.error())};
    return call_llm(ctx, std::move(*request));
}

NativeResult llm_json(NativeContext& ctx, Args a) {
    auto request = read_llm_options(*a[0]);
    if (!request.ok()) return Err{std::move(request.error())};
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    return json_result(host_llm_json(*call, std::move(*request)));
}

}  // namespace corvane::script_engine::rhai::natives
