#include "brenlow/chat/sink.hpp"

#include <cstdio>
#include <utility>

#include "brenlow/channels/budget_message.hpp"
#include "brenlow/channels/tool_result.hpp"
#include "brenlow/channels/error_text.hpp"
#include "corvane/jinja.hpp"
#include "corvane/log/log.hpp"
#include "brenlow/chat/visual.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "brenlow/chat/continuation.hpp"

namespace brenlow::chat {

using corvane::Json;
namespace log = corvane::log;

namespace {

Json parse_or_null(const std::string& text) {
    auto read = corvane::read_json(text);
    return read ? std::move(*read) : Json(nullptr);
}

// The string member `key` of the settings, when there is one.
const std::string* template_of(const Json* settings, const char* key) {
    if (!settings || !settings->is_object()) return nullptr;
    auto it = settings->find(key);
    if (it == settings->end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

std::optional<std::string> render(const std::string& source, const Json& context) {
    auto tpl = chat::jinja().compile(source);
    if (!tpl) return std::nullopt;
    auto text = tpl->render_json(context);
    if (!text) return std::nullopt;
    return std::string(corvane::util::trim_unicode(*text));
}

bool wants_blocks(const Json* settings, const std::optional<Json>& visual) {
    if (visual) return true;
    if (!settings || !settings->is_object()) return false;
    return settings->contains("chart") || settings->contains("table") || settings->contains("result_blocks");
}

}  // namespace

std::string tool_call_body(const Json* settings, const std::string& name, const std::string& arguments) {
    if (const std::string* tpl = template_of(settings, "call_template")) {
        Json context = Json::object();
        context["input"] = parse_or_null(arguments);
        if (auto text = render(*tpl, context)) return *text;
    }
    const std::string* icon = template_of(settings, "icon");
    return (icon ? *icon : std::string()) + " **" + name + "**...";
}

std::string tool_result_body(const Json* settings, const std::string& content, bool success) {
    const Json extracted = parse_or_null(content);
    std::optional<std::string> rendered;
    if (success) {
        if (const std::string* tpl = template_of(settings, "result_template")) {
            Json context = Json::object();
            context["extracted"] = extracted;
            rendered = render(*tpl, context);
        }
    } else if (const std::string* tpl = template_of(settings, "failure_template")) {
        Json context = Json::object();
        const bool error_text = extracted.is_object() && extracted.contains("error") && extracted["error"].is_string();
        context["content"] = content;
        context["error"] = error_text ? extracted["error"] : Json(content);
        context["extracted"] = extracted;
        context["status"] = extracted.is_object() && extracted.contains("status") ? extracted["status"] : Json(nullptr);
        context["success"] = false;
        rendered = render(*tpl, context);
    }
    return chat::flatten_lines(rendered ? *rendered : content);
}

Json usage_report(const corvane::turn_event::Usage& usage) {
    char cost[64];
    std::snprintf(cost, sizeof cost, "$%.4f", usage.cost);
    Json out = Json::object();
    out["cached"] = usage.cached_tokens;
    out["completion"] = usage.completion_tokens;
    out["cost"] = cost;
    if (usage.estimated) out["estimated"] = true;
    out["prompt"] = usage.prompt_tokens;
    out["tokens"] = usage.tokens;
    out["total"] = usage.spent_total;
    return out;
}

std::string budget_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages,
                          corvane::BudgetLevel level, std::uint32_t spent_total, std::uint32_t max_total) {
    if (auto configured = channels::configured_budget_message(messages, level)) return *configured;
    return "[Budget exhausted (" + std::string(corvane::budget_level_name(level)) + ") : " +
           std::to_string(spent_total) + "/" + std::to_string(max_total) + " tokens used]";
}

std::string rate_limit_notice(const std::optional<corvane::config::BudgetMessagesConfig>& messages) {
    if (messages && messages->rate_limited) return *messages->rate_limited;
    return "[Rate limited] Too many requests \u2014 please wait a moment.";
}

std::string SseTurnSink::failure_text(const std::string& message) const {
    return whole_failures_ ? message : channels::shown_failure(message);
}

SseTurnSink::SseTurnSink(std::shared_ptr<ChatEventStream> body, std::optional<corvane::config::BudgetMessagesConfig> budget_messages,
                         ToolDisplaySettings tool_ui, std::shared_ptr<chat::ContinuationStore> continuations,
                         corvane::ProcessHold process)
    : budget_messages_(std::move(budget_messages)),
      body_(std::move(body)),
      tool_ui_(std::move(tool_ui)),
      continuations_(std::move(continuations)),
      process_(std::move(process)) {}

boost::asio::awaitable<const Json*> SseTurnSink::settings(const std::string& tool) {
    if (auto it = tool_ui_.find(tool); it != tool_ui_.end()) co_return &it->second;
    if (!registry_) co_return nullptr;
    auto it = looked_up_.find(tool);
    if (it == looked_up_.end()) {
        std::optional<Json> hints = co_await channels::tool_ui(*registry_, tool);
        it = looked_up_.emplace(tool, std::move(hints)).first;
    }
    co_return it->second ? &*it->second : nullptr;
}

void SseTurnSink::log_token(const std::string& text) const {
    if (!log::enabled(log::Level::Debug)) return;
    log::debug(kLogTarget, "SSE token: " + std::string(corvane::util::utf8_prefix(text, 20)), {{"n", notifications_}});
}

ChatStreamEvent SseTurnSink::item_of(corvane::TurnEvent& event) {
    namespace te = corvane::turn_event;
    if (auto* piece = std::get_if<te::Piece>(&event)) return std::move(*piece);
    if (auto* usage = std::get_if<corvane::turn_event::Usage>(&event)) return chat_event::Budget{usage_report(*usage)};
    if (auto* stop = std::get_if<te::BudgetExhausted>(&event))
        return chat_event::Token{budget_notice(budget_messages_, stop->level, stop->spent_total, stop->max_total), true};
    if (std::holds_alternative<te::RateLimited>(event)) return chat_event::Token{rate_limit_notice(budget_messages_), true};
    if (auto* failure = std::get_if<te::Failure>(&event)) {
        log::error(kLogTarget, "agent error in stream: " + failure->message);
        return chat_event::Token{"Error: " + failure_text(failure->message), true};
    }
    auto& progress = std::get<te::ToolProgress>(event);
    log::debug(kLogTarget, "SSE tool_progress", {{"tool", progress.name}});
    return chat_event::ToolProgress{std::move(progress.name), std::move(progress.message)};
}

bool SseTurnSink::try_take(corvane::TurnEvent& event) {
    namespace te = corvane::turn_event;
    if (std::holds_alternative<te::ToolCall>(event) || std::holds_alternative<te::ToolResult>(event)) return false;
    if (auto* piece = std::get_if<te::Piece>(&event)) {
        // A full body: the piece goes through take instead.
        if (!body_->try_send(*piece)) return false;
        // Written, or dropped because the client is gone; the piece stays
        // where it is, so that its room serves the next one.
        ++notifications_;
        log_token(piece->text);
        return true;
    }
    if (std::holds_alternative<te::Failure>(event)) return false;  // logged once, in take
    // What is left is read, not moved from, but for a progress notice,
    // which is left out when there is no room.
    const bool droppable = std::holds_alternative<te::ToolProgress>(event);
    const ChatStreamEvent item = item_of(event);
    return body_->try_send(item) || droppable;
}

boost::asio::awaitable<void> SseTurnSink::take(corvane::TurnEvent event) {
    namespace te = corvane::turn_event;
    if (auto* call = std::get_if<te::ToolCall>(&event)) {
        co_await show_call(std::move(*call));
        co_return;
    }
    if (auto* result = std::get_if<te::ToolResult>(&event)) {
        co_await show_result(std::move(*result));
        co_return;
    }
    if (auto* piece = std::get_if<te::Piece>(&event)) {
        ++notifications_;
        log_token(piece->text);
    }
    const ChatStreamEvent item = item_of(event);
    co_await body_->send(item);
}

boost::asio::awaitable<void> SseTurnSink::show_call(corvane::turn_event::ToolCall call) {
    ++notifications_;
    const Json* ui = co_await settings(call.name);
    std::string body = tool_call_body(ui, call.name, call.arguments);
    log::debug(kLogTarget, "SSE tool_call", {{"tool", call.name}, {"n", notifications_}});
    const ChatStreamEvent shown = chat_event::ToolCall{std::move(call.name), std::move(body)};
    co_await body_->send(shown);
}

boost::asio::awaitable<void> SseTurnSink::show_result(corvane::turn_event::ToolResult result) {
    ++notifications_;
    const Json* ui = co_await settings(result.name);
    std::string body = tool_result_body(ui, result.content, result.success);
    log::debug(kLogTarget, "SSE tool_result", {{"tool", result.name}, {"n", notifications_}});
    const ChatStreamEvent shown = chat_event::ToolResult{result.name, std::move(body)};
    co_await body_->send(shown);
    if (!wants_blocks(ui, result.visual)) co_return;
    auto blocks = chat::render_tool_output(ui, result.content, result.success, std::move(result.visual));
    blocks = chat::register_blocks(std::move(blocks), *continuations_, process_, result.name);
    if (blocks.empty()) co_return;
    log::debug(kLogTarget, "SSE result_blocks", {{"tool", result.name}, {"count", blocks.size()}});
    const ChatStreamEvent shown_blocks = chat_event::ResultBlocks{std::move(result.name), std::move(blocks)};
    co_await body_->send(shown_blocks);
}

}  // namespace brenlow::chat
