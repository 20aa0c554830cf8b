#pragma once
// The script hook: a Rhai or JavaScript file whose functions
// `before_user_message`, `after_turn` and `after_loop` run at the matching
// hook points. The script sees the context and the messages as maps and
// answers the first with an outcome map, the second with a notice.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/hooks/script_hook_config.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/script_engine/context.hpp"
#include "corvane/script_engine/script.hpp"

namespace corvane::hooks {

inline constexpr std::string_view kScriptHookLogTarget = "corvane_core::hooks::script_hook";

// The context as the script sees it: pid (hyphenated), agent, template,
// session_id, user_id (null when absent) and config.
Json script_ctx_map(const HookContext& ctx);
// A message as the script sees it: role and content.
Json script_message_map(const Message& message);
// A script map as a message: it needs a text `content`; the role is System
// or Assistant when named so, User otherwise.
std::optional<Message> message_from_script(const Json& value);
// The services of a script call made for a hook call.
script_engine::ScriptCallContext script_call_context(const HookContext& ctx);
// A map returned by `before_user_message` as an outcome: keys of the wrong
// type are ignored. Nothing when the value is not a map.
std::optional<HookOutcome> outcome_from_script(const Json& value);
// What `after_turn` returned as a notice: a text, or a map's text `notice`.
std::optional<std::string> notice_from_script(const Json& value);

class ScriptHook final : public Hook {
public:
    // `config` carries the resolved name. Which hook points are served is
    // settled here, once: asking a JavaScript script evaluates it.
    ScriptHook(script_engine::Script script, config::ScriptHookConfig config);

    boost::asio::awaitable<HookOutcome> before_user_message(HookContext ctx, Message& message) override;
    boost::asio::awaitable<std::optional<std::string>> after_turn(HookContext ctx, std::optional<Message> user,
                                                                  std::optional<Message> assistant) override;
    boost::asio::awaitable<void> after_loop(HookContext ctx, std::string reason) override;

    const config::ScriptHookConfig& config() const { return config_; }
    const script_engine::Script& script() const { return script_; }
    // Whether the hook point whose script function is `function` is served:
    // when `events` lists it, or, with no events, when the script defines it.
    bool serves(std::string_view function) const;

private:
    // Runs the function on the script pool; nothing (after the warning) when
    // the call failed.
    boost::asio::awaitable<std::optional<Json>> call(std::string_view function, std::vector<Json> args,
                                                     const HookContext& ctx) const;

    script_engine::Script script_;
    config::ScriptHookConfig config_;
    bool serves_before_ = false;
    bool serves_after_turn_ = false;
    bool serves_after_loop_ = false;
};

}  // namespace corvane::hooks
