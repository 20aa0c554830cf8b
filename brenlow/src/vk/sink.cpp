#include "brenlow/vk/sink.hpp"

#include <utility>

#include "brenlow/channels/budget_message.hpp"
#include "brenlow/channels/error_text.hpp"
#include "brenlow/channels/tool_result.hpp"
#include "brenlow/chat/visual.hpp"
#include "brenlow/vk/api.hpp"
#include "brenlow/vk/reply.hpp"
#include "corvane/log/log.hpp"

namespace brenlow::vk {
namespace {

constexpr std::string_view kTarget = "brenlow::vk";

}  // namespace

VkTurnSink::VkTurnSink(VkBotRef bot, std::int64_t peer_id, corvane::Pid pid,
                       std::optional<corvane::config::BudgetMessagesConfig> budget_messages)
    : budget_messages_(std::move(budget_messages)), bot_(std::move(bot)), peer_id_(peer_id), pid_(pid) {}

boost::asio::awaitable<void> VkTurnSink::take(corvane::TurnEvent event) {
    namespace te = corvane::turn_event;
    if (auto* piece = std::get_if<te::Piece>(&event)) {
        co_await on_token(std::move(piece->text), piece->final_answer);
    } else if (auto* call = std::get_if<te::ToolCall>(&event)) {
        co_await on_tool_call(std::move(call->name), std::move(call->arguments));
    } else if (auto* result = std::get_if<te::ToolResult>(&event)) {
        co_await on_tool_result(std::move(result->name), std::move(result->content), result->success,
                                std::move(result->visual));
    } else if (auto* stop = std::get_if<te::BudgetExhausted>(&event)) {
        co_await on_budget_exhausted(stop->level, stop->spent_total, stop->max_total);
    } else if (std::holds_alternative<te::RateLimited>(event)) {
        co_await on_rate_limited();
    } else if (auto* failure = std::get_if<te::Failure>(&event)) {
        co_await on_error(std::move(failure->message));
    }
}

boost::asio::awaitable<void> VkTurnSink::on_token(std::string text, bool) {
    if (buffer_.append(text)) co_await flush();
}

boost::asio::awaitable<void> VkTurnSink::flush() {
    auto chunk = buffer_.take_chunk();
    if (!chunk) co_return;
    co_await send_vk_text(*bot_, std::move(*chunk), peer_id_);
}

boost::asio::awaitable<void> VkTurnSink::on_tool_call(std::string name, std::string) {
    if (!bot_->config.show_tool_calls) co_return;
    co_await send_vk_text(*bot_, "\U0001F527 " + name, peer_id_);
}

boost::asio::awaitable<void> VkTurnSink::on_tool_result(std::string name, std::string content, bool success,
                                                        std::optional<corvane::Json> visual) {
    const std::optional<corvane::Json> ui = co_await channels::tool_ui(*bot_->kernel, name);
    if (!channels::result_has_blocks(ui ? &*ui : nullptr, visual)) co_return;
    auto blocks = chat::render_tool_output(ui ? &*ui : nullptr, content, success, std::move(visual));
    co_await send_vk_reply(*bot_, peer_id_, std::move(blocks));
}

boost::asio::awaitable<void> VkTurnSink::on_budget_exhausted(corvane::BudgetLevel level, std::uint32_t spent_total,
                                                             std::uint32_t max_total) {
    co_await send_vk_text(*bot_, channels::budget_notice(budget_messages_, level, spent_total, max_total), peer_id_);
}

boost::asio::awaitable<void> VkTurnSink::on_rate_limited() {
    co_await send_vk_text(*bot_, channels::rate_limit_notice(budget_messages_), peer_id_);
}

boost::asio::awaitable<void> VkTurnSink::on_error(std::string message) {
    corvane::log::error(kTarget, "agent error: " + message, {{"pid", pid_.short_str()}});
    co_await send_vk_text(*bot_, "\u26A0\uFE0F Ошибка: " + channels::shown_failure(message), peer_id_);
}

}  // namespace brenlow::vk
