// Load-more presses.
#include "brenlow/telegram/callback.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "brenlow/chat/visual.hpp"
#include "brenlow/telegram/blocks.hpp"
#include "brenlow/telegram/send.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/log/log.hpp"
#include "corvane/values/syscall.hpp"
#include "telegram/log_target.hpp"

namespace brenlow::telegram {
namespace {

// What follows this prefix in the button's data is the continuation token.
constexpr std::string_view kLoadMore = "loadmore:";

// The name of a kernel call's result kind, for results a press cannot use.
std::string_view result_kind(const corvane::SyscallResult& result) {
    // Indexed by the variant's position, so the names must stand in the order of its alternatives.
    // The assertion below catches a wrong count, not a wrong order.
    static constexpr std::array<std::string_view, 13> kNames{
        "Spawned", "Forked",   "Killed",       "Yielded",      "Sent",     "Received", "ToolResult",
        "StateSet", "StateValue", "StateDeleted", "Checkpointed", "Restored", "Error"};
    static_assert(kNames.size() == std::variant_size_v<corvane::SyscallResult>);
    return kNames[result.index()];
}

}  // namespace

// Turns a press into the next page: the token finds the stored tool, arguments and process, the
// tool is called again with them, and its output is rendered and sent like a first result.
boost::asio::awaitable<void> handle_callback_query(BotRef bot, CallbackQuery query) {
    const std::int64_t chat = query.message ? query.message->chat.id : 0;
    const std::string data = query.data.value_or("");
    if (data.size() <= 8 || data.compare(0, kLoadMore.size(), kLoadMore) != 0) {
        // Other presses are answered too, because Telegram clients show progress on the button
        // until an answer arrives.
        co_await answer_callback_query(bot, query.id, std::nullopt);
        co_return;
    }
    const std::string token = data.substr(kLoadMore.size());
    auto stored = chat::get_continuation(*bot->continuations, token);
    if (!stored) {
        // An unknown token ends here with a notice that the session is over; no tool is called.
        co_await answer_callback_query(bot, query.id, std::string("Сессия завершена"));
        co_return;
    }
    // Answered before the tool runs, so the button does not wait for a slow call.
    co_await answer_callback_query(bot, query.id, std::nullopt);

    const std::optional<corvane::Json> ui = co_await tool_ui(*bot->parts.tools, stored->tool);
    corvane::Syscall call = corvane::syscall::ToolCall{stored->tool, stored->args};
    auto outcome = co_await bot->parts.conversations->syscall(stored->pid, std::move(call));
    // Three outcomes end up in error: a failed call, a refusal by the kernel and a result of the
    // wrong kind. If error stays empty, tool is set and points into outcome, which must therefore
    // outlive its use below. A tool result with success false is not an error here; it is
    // rendered.
    std::optional<std::string> error;
    const corvane::syscall_result::ToolResult* tool = nullptr;
    if (!outcome) {
        error = outcome.error().to_string();
    } else if (auto* refused = std::get_if<corvane::syscall_result::Error>(&*outcome)) {
        error = refused->code.to_string();
    } else if (!(tool = std::get_if<corvane::syscall_result::ToolResult>(&*outcome))) {
        error = "unexpected syscall response: " + std::string(result_kind(*outcome));
    }
    if (error) {
        corvane::log::warn(kTarget, "continuation failed", {{"chat", chat}, {"error", *error}});
        co_await send_plain(bot, chat, "⚠️ " + *error);
        co_return;
    }
    const auto& result = tool->result;
    auto blocks = chat::render_tool_output(ui ? &*ui : nullptr, result.content, result.success, result.visual.as_optional());
    // Registered before sending, so that a further load-more button already has its entry when it
    // appears.
    register_continuations(*bot, stored->tool, stored->pid, blocks);
    co_await send_result_blocks(bot, chat, std::move(blocks));
}

}  // namespace brenlow::telegram
