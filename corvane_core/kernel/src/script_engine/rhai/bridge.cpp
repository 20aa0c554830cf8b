// Engine set-up and calls into Rhai scripts.
#include "corvane/script_engine/rhai/bridge.hpp"

#include <optional>

#include "corvane/log/log.hpp"
#include "corvane/script_engine/limits.hpp"
#include "corvane/script_engine/rhai/api.hpp"
#include "corvane/script_engine/rhai/hints.hpp"
#include "corvane/util/json.hpp"

namespace corvane::script_engine::rhai {
namespace {

constexpr std::size_t kMaxExprDepth = 256;
constexpr std::size_t kMaxCallLevels = 256;
constexpr std::size_t kMaxArgs = 3;

// JSON to a script value; unit stands only for null, so unit for anything
// else means the value was nested too deeply to convert.
Result<script::Value, std::string> convert(const Json& json) {
    script::Value v = interp::json_to_value(json);
    if (v.is<script::Unit>() && !json.is_null()) return Err{std::string("value nested too deeply")};
    return v;
}

// The parameter count of the first script function of that name in source order.
std::optional<std::size_t> first_fn_arity(const interp::Ast& ast, std::string_view name) {
    for (const auto& f : ast.functions())
        if (f.name == name) return f.params.size();
    return std::nullopt;
}

}  // namespace

script::Value CallTag::to_value() const {
    return script::Value(script::HostObject{std::string(kTypeName), context});
}

Result<RhaiScript, std::string> build_engine(std::string_view source, std::string name,
                                             std::uint64_t max_operations) {
    auto engine = std::make_unique<interp::Engine>();
    if (max_operations > 0) engine->set_max_operations(max_operations);
    engine->set_max_expr_depths(kMaxExprDepth, kMaxExprDepth);
    engine->set_max_call_levels(kMaxCallLevels);
    engine->set_max_value_bytes(static_cast<std::size_t>(memory_limits().rhai_value_bytes));
    engine->on_print([](std::string_view text) { log::debug("corvane::script", text); });
    register_script_api(*engine);
    auto ast = engine->compile(source, name);
    if (!ast.ok()) return Err{"script '" + name + "' compile error: " + ast.error().render()};
    RhaiScript script;
    script.engine = std::move(engine);
    script.name = std::move(name);
    script.ast = std::move(*ast);
    return Result<RhaiScript, std::string>(std::move(script));
}

Result<Json, std::string> call_fn(const RhaiScript& script, std::string_view fn_name, std::vector<Json> args,
                                  ScriptCallContext context) {
    const std::string fn(fn_name);
    std::vector<script::Value> values;
    values.reserve(args.size() + 1);
    for (const auto& arg : args) {
        auto v = convert(arg);
        if (!v.ok()) return Err{"cannot convert argument for " + fn + ": " + v.error()};
        values.push_back(std::move(*v));
    }
    args.clear();
    if (auto arity = first_fn_arity(script.ast, fn_name); arity && *arity > values.size()) {
        if (context.config) {
            auto v = convert(*context.config);
            if (!v.ok()) return Err{"cannot convert config for " + fn + ": " + v.error()};
            values.push_back(std::move(*v));
        } else {
            values.emplace_back(script::Value::Map{});
        }
    }
    const CallTag tag{std::make_shared<const ScriptCallContext>(std::move(context))};
    if (values.size() > kMaxArgs)
        return Err{"script '" + script.name + "': " + fn + " called with too many arguments (" +
                   std::to_string(values.size()) + ")"};
    auto result = script.engine->call_fn(script.ast, fn_name, std::move(values), &tag);
    if (!result.ok()) {
        const interp::EvalError& error = result.error().unwrap_outer_fn_wrapper();
        return Err{"script '" + script.name + "' error in " + fn + ": " + error.render() + error_hint(error)};
    }
    auto json = interp::value_to_ordered_json(*result);
    if (!json.ok())
        return Err{"script '" + script.name + "': " + fn + " returned a value that is not JSON-compatible: " +
                   json.error()};
    return std::move(*json);
}

bool ast_has_fn(const RhaiScript& script, std::string_view fn_name) { return script.ast.has_fn(fn_name); }

Result<ScriptCallContext, interp::RuntimeError> current_call_tag(const interp::NativeContext& ctx) {
    const auto* tag = static_cast<const CallTag*>(ctx.tag());
    if (!tag || !tag->context) return Err{interp::RuntimeError{std::string(kNoCallContext)}};
    return *tag->context;
}

script::Value json_to_value(const Json& json) { return interp::json_to_value(json); }

}  // namespace corvane::script_engine::rhai
