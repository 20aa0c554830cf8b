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

Json usage_report(const corvane::TurnUsage& usage) {
    char cost[64];
    std::snprintf(cost, sizeof cost, "$%.4f", usage.cost);
    Json out = Json::object();
    out["cached"] = usage.cached_tokens;
    out["completion"] = usage.completion_tokens;
    out["cost"] = cost;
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

boost::asio::awaitable<void> SseTurnSink::send(ChatStreamEvent event) {
    co_await body_->send(event);
}

void SseTurnSink::log_token(const std::string& text) const {
    if (!log::enabled(log::Level::Debug)) return;
    log::debug(kLogTarget, "SSE token: " + std::string(corvane::util::utf8_prefix(text, 20)), {{"n", notifications_}});
}

bool SseTurnSink::try_token(const std::string& text, bool final_answer) {
    // A full body: the caller waits in on_token instead.
    if (!body_->try_send(chat_event::Token{text, final_answer})) return false;
    // Written, or dropped because the client is gone.
    ++notifications_;
    log_token(text);
    return true;
}

boost::asio::awaitable<void> SseTurnSink::on_token(std::string text, bool final_answer) {
    ++notifications_;
    log_token(text);
    chat_event::Token token{std::move(text), final_answer};
    co_await send(std::move(token));
}

boost::asio::awaitable<void> SseTurnSink::on_tool_call(std::string name, std::string arguments) {
    ++notifications_;
    const Json* ui = co_await settings(name);
    std::string body = tool_call_body(ui, name, arguments);
    log::debug(kLogTarget, "SSE tool_call", {{"tool", name}, {"n", notifications_}});
    chat_event::ToolCall call{std::move(name), std::move(body)};
    co_await send(std::move(call));
}

boost::asio::awaitable<void> SseTurnSink::on_tool_result(std::string name, std::string content, bool success,
                                                         std::optional<Json> visual) {
    ++notifications_;
    const Json* ui = co_await settings(name);
    std::string body = tool_result_body(ui, content, success);
    log::debug(kLogTarget, "SSE tool_result", {{"tool", name}, {"n", notifications_}});
    chat_event::ToolResult result{name, std::move(body)};
    co_await send(std::move(result));
    if (!wants_blocks(ui, visual)) co_return;
    auto blocks = chat::render_tool_output(ui, content, success, std::move(visual));
    blocks = chat::register_blocks(std::move(blocks), *continuations_, process_, name);
    if (blocks.empty()) co_return;
    log::debug(kLogTarget, "SSE result_blocks", {{"tool", name}, {"count", blocks.size()}});
    chat_event::ResultBlocks shown{std::move(name), std::move(blocks)};
    co_await send(std::move(shown));
}

boost::asio::awaitable<void> SseTurnSink::on_usage(corvane::TurnUsage usage) {
    chat_event::Budget report{usage_report(usage)};
    co_await send(std::move(report));
}

boost::asio::awaitable<void> SseTurnSink::on_budget_exhausted(corvane::BudgetLevel level, std::uint32_t spent_total,
                                                              std::uint32_t max_total) {
    chat_event::Token token{budget_notice(budget_messages_, level, spent_total, max_total), true};
    co_await send(std::move(token));
}

boost::asio::awaitable<void> SseTurnSink::on_rate_limited() {
    chat_event::Token token{rate_limit_notice(budget_messages_), true};
    co_await send(std::move(token));
}

boost::asio::awaitable<void> SseTurnSink::on_error(std::string message) {
    log::error(kLogTarget, "agent error in stream: " + message);
    chat_event::Token token{"Error: " + (whole_failures_ ? message : channels::shown_failure(message)), true};
    co_await send(std::move(token));
}

bool SseTurnSink::try_tool_progress(const std::string& name, const std::string& message) {
    log::debug(kLogTarget, "SSE tool_progress", {{"tool", name}});
    return body_->try_send(chat_event::ToolProgress{name, message});
}

void SseTurnSink::on_turn_over() {
    if (auto turn_over = std::exchange(turn_over_, nullptr)) turn_over();
}

}  // namespace brenlow::chat
