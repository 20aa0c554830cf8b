#include "brenlow/chat/line_sink.hpp"

#include <utility>

#include "brenlow/channels/budget_message.hpp"
#include "brenlow/channels/error_text.hpp"
#include "brenlow/channels/tool_result.hpp"
#include "brenlow/chat/visual.hpp"
#include "corvane/log/log.hpp"

namespace brenlow::chat {

namespace te = corvane::turn_event;

LineSink::LineSink(Settings settings) : settings_(std::move(settings)) {}

boost::asio::awaitable<void> LineSink::take(corvane::TurnEvent event) {
    if (auto* piece = std::get_if<te::Piece>(&event)) {
        if (buffer_.append(piece->text)) co_await flush();
    } else if (auto* call = std::get_if<te::ToolCall>(&event)) {
        if (shows_tool_calls()) co_await send_line("\U0001F527 " + call->name);
    } else if (auto* result = std::get_if<te::ToolResult>(&event)) {
        co_await show_result(std::move(*result));
    } else if (auto* stop = std::get_if<te::BudgetExhausted>(&event)) {
        co_await send_line(
            channels::budget_notice(settings_.budget_messages, stop->level, stop->spent_total, stop->max_total));
    } else if (std::holds_alternative<te::RateLimited>(event)) {
        co_await send_line(channels::rate_limit_notice(settings_.budget_messages));
    } else if (auto* failure = std::get_if<te::Failure>(&event)) {
        corvane::log::error(settings_.log_target, "agent error: " + failure->message,
                            {{"pid", settings_.pid.short_str()}});
        co_await send_line("\u26A0\uFE0F Ошибка: " + channels::shown_failure(failure->message));
    }
}

boost::asio::awaitable<void> LineSink::flush() {
    auto chunk = buffer_.take_chunk();
    if (!chunk) co_return;
    co_await send_answer(std::move(*chunk));
}

boost::asio::awaitable<void> LineSink::show_result(te::ToolResult result) {
    const std::optional<corvane::Json> ui = co_await channels::tool_ui(*settings_.tools, result.name);
    const corvane::Json* hints = ui ? &*ui : nullptr;
    if (!channels::result_has_blocks(hints, result.visual)) co_return;
    auto blocks = render_tool_output(hints, result.content, result.success, std::move(result.visual));
    co_await send_blocks(result.name, std::move(blocks));
}

}  // namespace brenlow::chat
