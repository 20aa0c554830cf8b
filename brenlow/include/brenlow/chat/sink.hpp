#pragma once
// The web chat's view of a running turn: each turn event the user is to see
// becomes one or two frames written into the response body, shaped by the
// tool's display settings and the template's budget notices.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "brenlow/chat/continuation.hpp"
#include "brenlow/chat/stream.hpp"
#include "corvane/config/budget_config.hpp"
#include "corvane/kernel/turn.hpp"

namespace corvane {
class ToolCatalog;
}

namespace brenlow::chat {

using ToolDisplaySettings = std::map<std::string, corvane::Json>;

class SseTurnSink final : public corvane::TurnSink {
public:
    SseTurnSink(std::shared_ptr<ChatEventStream> body, std::optional<corvane::config::BudgetMessagesConfig> budget_messages,
                ToolDisplaySettings tool_ui, std::shared_ptr<chat::ContinuationStore> continuations,
                corvane::ProcessHold process);

    // Shows the event, waiting for room in the body; a gone client drops it.
    boost::asio::awaitable<void> take(corvane::TurnEvent event) override;
    // A piece, a cost report or a notice is written when the body has room
    // (or dropped when the client is gone), without waiting; a tool's
    // progress notice without room is left out. A tool's call or result is
    // rendered in `take`.
    bool try_take(corvane::TurnEvent& event) override;
    // Whether a failure is shown as its whole text (to an administrator);
    // by default a caller reads its kind in the server's words
    // (channels::shown_failure). The log keeps the whole text.
    void show_whole_failures(bool shown) { whole_failures_ = shown; }
    // A failure's text as this caller is shown it.
    std::string failure_text(const std::string& message) const;
    // A tool the given hints do not name is looked up in the tool catalog
    // when its first event comes (a reload's new `ui` shows from
    // the next turn; a turn that calls no tool reads nothing).
    void read_ui_from(std::shared_ptr<corvane::ToolCatalog> tools) { registry_ = std::move(tools); }

    std::uint64_t notifications() const { return notifications_; }

private:
    boost::asio::awaitable<void> show_call(corvane::turn_event::ToolCall call);
    boost::asio::awaitable<void> show_result(corvane::turn_event::ToolResult result);
    // The item an event that needs no rendering becomes.
    ChatStreamEvent item_of(corvane::TurnEvent& event);
    // The `ui` hints of `tool`: the given ones, else the registry's.
    boost::asio::awaitable<const corvane::Json*> settings(const std::string& tool);
    void log_token(const std::string& text) const;

    std::optional<corvane::config::BudgetMessagesConfig> budget_messages_;
    std::shared_ptr<ChatEventStream> body_;
    ToolDisplaySettings tool_ui_;
    std::shared_ptr<corvane::ToolCatalog> registry_;
    std::map<std::string, std::optional<corvane::Json>> looked_up_;  // by tool, from the registry
    std::shared_ptr<chat::ContinuationStore> continuations_;
    corvane::ProcessHold process_;  // the turn's process; its continuations hold it
    std::uint64_t notifications_ = 0;
    bool whole_failures_ = false;
};

// The body shown for a tool call: the "call_template" rendered with
// {"input": arguments as JSON}, else "<icon> **<name>**...".
std::string tool_call_body(const corvane::Json* settings, const std::string& name, const std::string& arguments);

// The body shown for a tool result: the "result_template" (success) or
// "failure_template" (failure) rendered, else the content; line feeds shown
// as " ↵ ".
std::string tool_result_body(const corvane::Json* settings, const std::string& content, bool success);

// The cost report of one model call, members as the "budget" event shows them.
corvane::Json usage_report(const corvane::turn_event::Usage& usage);

// The notice of a budget stop: the template's text for the level, else
// "[Budget exhausted (<level>) : <spent>/<max> tokens used]".
std::string budget_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages,
                          corvane::BudgetLevel level, std::uint32_t spent_total, std::uint32_t max_total);

// The notice of a rate-limit stop.
std::string rate_limit_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages);

}  // namespace brenlow::chat
