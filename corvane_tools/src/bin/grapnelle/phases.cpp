/*
 * Runs the chosen phase of a turn against a loaded hook and prints what went in and what came out.
 * run_phase prints the header, builds the context and picks the branch by command word: info only
 * shows the configuration, while user, turn and loop each await one call on the hook. The turn
 * branch also takes ownership of the hook, so that it can release it before the database the hook
 * wrote to is inspected.
 */
#include "grapnelle/harness.hpp"

#include "common/console.hpp"
#include "corvane/config/boxed.hpp"
#include "common/report_text.hpp"
#include "common/yaml_write.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/text.hpp"

namespace corvane::devcli::grapnelle {
namespace {

std::string_view role_debug_text(Role role) {
    switch (role) {
        case Role::System: return "System";
        case Role::User: return "User";
        case Role::Assistant: return "Assistant";
        case Role::Tool: return "Tool";
    }
    // Reached only for a value outside the four listed roles.
    return "User";
}

// A missing text counts as empty, so the user and turn commands also run without any texts.
std::string text_at(const std::vector<std::string>& texts, std::size_t i) {
    return i < texts.size() ? texts[i] : std::string();
}

// The pointer leads into `config`, so a caller must copy the text if it is needed after that value
// is gone.
const std::string* config_text(const Json& config, const char* key) {
    if (!config.is_object()) return nullptr;
    auto it = config.find(key);
    if (it == config.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// The hook itself is not called; a configuration that cannot be written as YAML shows as
// "(unprintable)" and the command still succeeds.
void run_info(const LoadedHook& hook) {
    auto yaml = to_yaml_text(config::value_or_null(hook.config));
    out("─── CONFIG ──────────────────────────────────────\n" + (yaml ? *yaml : std::string("(unprintable)")) + "\n");
}

boost::asio::awaitable<void> run_user(const LoadedHook& hook, HookContext context, const PhaseInput& input) {
    Message message = Message::user(text_at(input.texts, 0));
    // Written before the hook runs, so the input is on screen even if the call does not return
    // normally.
    out("INPUT (user message):\n  " + message.content + "\n\n");
    // The hook is given this local message itself, and its content is printed again at the end of
    // the report. Changes made in place therefore show there, while a replacement offered in the
    // outcome shows only under "replace".
    HookOutcome outcome = co_await hook.hook->before_user_message(std::move(context), message);

    std::string report = "─── OUTCOME ────────────────────────────────────\n";
    report += "  notice:     " + (outcome.notice ? "YES: " + shorten(*outcome.notice, 120) : std::string("none")) + "\n";
    report += "  reply:      " +
              (outcome.reply ? "YES (" + std::to_string(char_count(*outcome.reply)) + " chars — LLM turn will be skipped)"
                             : std::string("none")) +
              "\n";
    report += "  inject:     " + std::to_string(outcome.inject.size()) + " message(s)\n";
    for (const auto& injected : outcome.inject) {
        // Cut to the same limit as the other fields, but without the "..." that shorten adds.
        report += "    [" + std::string(role_debug_text(injected.role)) + "] " +
                  std::string(util::utf8_prefix(injected.content, 120)) + "\n";
    }
    report += "  replace:    " +
              (outcome.replace_message ? "yes — new content: " + shorten(outcome.replace_message->content, 120)
                                       : std::string("no")) +
              "\n";
    report += std::string("  suppress:   ") + (outcome.suppress ? "true" : "false") + "\n";
    report += "\nFINAL MESSAGE CONTENT:\n  " + shorten(message.content, 300) + "\n";
    out(report);
}

// Takes the hook by value, because it has to be destroyed in the middle of this function.
boost::asio::awaitable<void> run_turn(LoadedHook hook, HookContext context, const PhaseInput& input) {
    const std::string question = text_at(input.texts, 0);
    const std::string answer = text_at(input.texts, 1);
    out("QUESTION: " + shorten(question, 120) + "\nANSWER:   " + shorten(answer, 120) + "\n\n");
    const Json hook_config = config::value_or_null(hook.config);
    const std::string* db_path_text = config_text(hook_config, "db_path");
    // Copied out of the configuration now, together with the kind, since `hook` is emptied before
    // they are used.
    const std::optional<std::string> db_path = db_path_text ? std::optional(*db_path_text) : std::nullopt;
    const std::string* kind_text = config_text(hook_config, "kind");
    const bool memory = kind_text && *kind_text == "memory";

    auto notice = co_await hook.hook->after_turn(std::move(context), Message::user(question), Message::assistant(answer));
    if (notice) out("POST-TURN NOTICE:\n  " + shorten(*notice, 200) + "\n");
    // The hook is the only holder of its database connection: it goes first.
    hook = LoadedHook{};

    if (!db_path) {
        out("after_turn executed (no db_path in config — nothing to inspect).\n");
        co_return;
    }
    const std::string agent = input.agent;
    // Reading the database blocks, so it is handed to run_blocking while this coroutine waits. The
    // references the lambda captures stay valid because the coroutine's frame lives on during the
    // wait.
    co_await platform::run_blocking([&] {
        // The memory kind has its own dump of facts and episodes; any other hook with a db_path is
        // treated as using a message store.
        if (memory)
            dump_memory_db(*db_path);
        else
            dump_messages_db(*db_path, agent);
    });
}

}  // namespace

boost::asio::awaitable<int> run_phase(LoadedHook hook, PhaseInput input) {
    // Comes before the command word is checked, so an unknown command still shows which hook was
    // loaded.
    print_header(hook, input.texts);
    // Must be built before the turn branch moves the hook away, since it takes its configuration
    // from the hook.
    HookContext context = make_hook_context(hook, input);
    const std::string& command = input.command;
    if (command == "info") {
        run_info(hook);
    } else if (command == "user") {
        co_await run_user(hook, std::move(context), input);
    } else if (command == "turn") {
        co_await run_turn(std::move(hook), std::move(context), input);
    } else if (command == "loop") {
        // The first text is the reason passed to the hook, or "debug" when there are no texts.
        const std::string reason = input.texts.empty() ? std::string("debug") : input.texts[0];
        co_await hook.hook->after_loop(std::move(context), reason);
        out("after_loop executed with reason: " + reason + "\n");
    } else {
        err("ERROR: unknown command '" + command + "' (use info|user|turn|loop)\n");
        co_return 2;
    }
    co_return 0;
}

}  // namespace corvane::devcli::grapnelle
