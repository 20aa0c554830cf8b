/*
 * Lets a script answer hook events. At construction each hook settles which of the three events it
 * serves. A served event is turned into JSON arguments and a call context, run on the shared
 * script pool, and the returned JSON is read back into an outcome or a notice. A script that fails
 * or returns a value of the wrong shape gives the caller a neutral result instead of an error;
 * failures and non-map outcomes are logged as warnings.
 */
#include "corvane/hooks/script_hook.hpp"

#include <algorithm>
#include <exception>

#include "corvane/config/boxed.hpp"
#include "corvane/hooks/builders.hpp"
#include "corvane/log/log.hpp"
#include "corvane/script_engine/script_pool.hpp"

namespace corvane::hooks {
namespace {

constexpr std::string_view kBefore = "before_user_message";
constexpr std::string_view kAfterTurn = "after_turn";
constexpr std::string_view kAfterLoop = "after_loop";

// An absent text becomes JSON null, so the script still finds the key in its map.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json optional_message(const std::optional<Message>& message) {
    return message ? script_message_map(*message) : Json(nullptr);
}

}  // namespace

Json script_ctx_map(const HookContext& ctx) {
    Json map = Json::object();
    map["pid"] = ctx.pid.hyphenated();
    map["agent"] = ctx.agent;
    map["template"] = optional_text(ctx.template_name);
    map["session_id"] = optional_text(ctx.session_id);
    map["user_id"] = optional_text(ctx.user_id);
    map["config"] = config::value_or_null(ctx.config);
    return map;
}

Json script_message_map(const Message& message) {
    Json map = Json::object();
    map["role"] = std::string(role_name(message.role));
    map["content"] = message.content;
    return map;
}

// Builds a message only from an object with string content. A missing, unknown or non-string role
// counts as user, and the match is exact: both "tool" and "System" give a user message.
std::optional<Message> message_from_script(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto content = value.find("content");
    if (content == value.end() || !content->is_string()) return std::nullopt;
    Role role = Role::User;
    if (auto r = value.find("role"); r != value.end() && r->is_string()) {
        if (*r == "system") role = Role::System;
        else if (*r == "assistant") role = Role::Assistant;
    }
    return Message{role, content->get<std::string>(), {}, {}};
}

script_engine::ScriptCallContext script_call_context(const HookContext& ctx) {
    script_engine::ScriptCallContext call;
    call.session_id = ctx.session_id;
    call.user_id = ctx.user_id;
    call.template_ = ctx.template_name;
    call.config = config::value_or_null(ctx.config);
    call.state_store = ctx.state_store;
    // These services all work through the kernel. Without one they keep their default values,
    // while the ids, the config and the state store are still passed on.
    if (ctx.kernel) {
        call.model = script_engine::ModelService{ctx.pid, ctx.kernel};
        call.tool_composer = script_engine::ToolComposerService{ctx.pid, ctx.kernel};
        call.subagent_runner = ctx.kernel;
        call.message_store = ctx.kernel->message_store();
        call.cron_service = ctx.kernel->cron_service();
    }
    return call;
}

// Nothing comes back only when the value is not an object. Inside an object each key is judged
// alone: one that is missing or has the wrong type leaves its default, and the others still count.
std::optional<HookOutcome> outcome_from_script(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    HookOutcome out;
    if (auto it = value.find("inject"); it != value.end() && it->is_array()) {
        // Elements that do not form a valid message are dropped; the rest keep their order.
        for (const auto& element : *it)
            if (auto m = message_from_script(element)) out.inject.push_back(std::move(*m));
    }
    if (auto it = value.find("replace_message"); it != value.end()) out.replace_message = message_from_script(*it);
    if (auto it = value.find("reply"); it != value.end() && it->is_string()) out.reply = it->get<std::string>();
    if (auto it = value.find("notice"); it != value.end() && it->is_string()) out.notice = it->get<std::string>();
    if (auto it = value.find("suppress"); it != value.end() && it->is_boolean()) out.suppress = it->get<bool>();
    return out;
}

std::optional<std::string> notice_from_script(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object()) {
        if (auto it = value.find("notice"); it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

ScriptHook::ScriptHook(script_engine::Script script, config::ScriptHookConfig config)
    : script_(std::move(script)), config_(std::move(config)) {
    // A non-empty event list decides alone, whatever functions the script defines. With an empty
    // list the hook serves the events the script has a function for.
    auto decide = [this](std::string_view function) {
        if (!config_.events.empty())
            return std::find(config_.events.begin(), config_.events.end(), function) != config_.events.end();
        return script_.has_fn(function);
    };
    serves_before_ = decide(kBefore);
    serves_after_turn_ = decide(kAfterTurn);
    serves_after_loop_ = decide(kAfterLoop);
}

bool ScriptHook::serves(std::string_view function) const {
    if (function == kBefore) return serves_before_;
    if (function == kAfterTurn) return serves_after_turn_;
    if (function == kAfterLoop) return serves_after_loop_;
    return false;
}

boost::asio::awaitable<std::optional<Json>> ScriptHook::call(std::string_view function, std::vector<Json> args,
                                                             const HookContext& ctx) const {
    // The call may block for long (sleeps, children, model calls): it runs on
    // the script pool, never on this I/O thread.
    auto work = [script = script_, fn = std::string(function), args = std::move(args),
                 context = script_call_context(ctx)]() mutable -> Result<Json, std::string> {
        // A throw is turned into an error value here, so it takes the same path as an error the
        // script call returns: logged below and answered with nothing.
        try {
            return script.call(fn, std::move(args), std::move(context));
        } catch (const std::exception& e) {
            return Err{std::string(e.what())};
        } catch (...) {
            return Err{std::string("unknown failure")};
        }
    };
    // The closure owns the script handle, the function name, the arguments and the call context,
    // so no reference to this hook or to ctx crosses to the pool.
    auto result = co_await script_engine::shared_script_pool().run(std::move(work));
    if (!result.ok()) {
        log::warn(kScriptHookLogTarget, "script hook failed — continuing with a neutral outcome",
                  {{"hook", config_.name}, {"event", function}, {"error", result.error()}});
        co_return std::nullopt;
    }
    co_return std::move(*result);
}

// The caller's message is only read here, even though it comes by mutable reference; a replacement
// travels back in the outcome.
boost::asio::awaitable<HookOutcome> ScriptHook::before_user_message(HookContext ctx, Message& message) {
    if (!serves(kBefore)) co_return HookOutcome{};
    std::vector<Json> args{script_ctx_map(ctx), script_message_map(message)};
    auto result = co_await call(kBefore, std::move(args), ctx);
    if (!result) co_return HookOutcome{};
    auto outcome = outcome_from_script(*result);
    if (!outcome) {
        log::warn(kScriptHookLogTarget, "script hook returned a non-map outcome — ignoring it",
                  {{"hook", config_.name}});
        co_return HookOutcome{};
    }
    co_return std::move(*outcome);
}

// An absent message reaches the script as null in its own place, so the function is always called
// with three arguments. A plain string or a string under "notice" becomes the notice; other
// results give none.
boost::asio::awaitable<std::optional<std::string>> ScriptHook::after_turn(HookContext ctx,
                                                                          std::optional<Message> user,
                                                                          std::optional<Message> assistant) {
    if (!serves(kAfterTurn)) co_return std::nullopt;
    std::vector<Json> args{script_ctx_map(ctx), optional_message(user), optional_message(assistant)};
    auto result = co_await call(kAfterTurn, std::move(args), ctx);
    if (!result) co_return std::nullopt;
    co_return notice_from_script(*result);
}

boost::asio::awaitable<void> ScriptHook::after_loop(HookContext ctx, std::string reason) {
    if (!serves(kAfterLoop)) co_return;
    std::vector<Json> args{script_ctx_map(ctx), Json(std::move(reason))};
    // Awaited although its value is dropped, so this hook ends only once the script has run or
    // failed.
    co_await call(kAfterLoop, std::move(args), ctx);
}

BuiltHook build_script_hook(config::ScriptHookConfig config, const std::string& name, const std::string& script_path) {
    auto script = script_engine::Script::compile(script_path, config.max_operations);
    // A script that does not compile is reported here, when the hook is built, with the hook's
    // name in front of the error.
    if (!script.ok()) return Err{"script_hook '" + name + "': " + script.error()};
    // The name must be set before the config is moved into the hook, because the warnings are
    // logged under it.
    config.name = name;
    return std::shared_ptr<Hook>(std::make_shared<ScriptHook>(std::move(*script), std::move(config)));
}

}  // namespace corvane::hooks
