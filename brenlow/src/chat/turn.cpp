#include "brenlow/chat/turn.hpp"

#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/log/log.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/turn.hpp"

namespace brenlow::chat {

namespace asio = boost::asio;

asio::awaitable<void> run_chat_turn(ChatTurnInputs inputs) {
    auto sink = std::make_shared<SseTurnSink>(inputs.body, std::move(inputs.budget_messages),
                                              std::move(inputs.tool_ui), std::move(inputs.continuations),
                                              inputs.processes->hold(inputs.pid));
    sink->show_whole_failures(inputs.caller_is_admin);
    sink->read_ui_from(corvane::tools_of(inputs.kernel));
    corvane::TurnOutcome outcome;
    try {
        outcome = co_await corvane::turn::run_and_stream(inputs.kernel, inputs.turn, sink, false, false);
    } catch (const std::exception& e) {
        corvane::log::error(kLogTarget, "chat turn failed",
                            {{"pid", inputs.pid.short_str()}, {"error", e.what()}});
    }
    sink.reset();
    // `done` tells the client its turn is kept and it got the whole answer.
    // A turn whose records could not be stored, or that was stopped (the
    // stopping server, the session's next message, the session closed),
    // ends with the error that says why instead. (A send that fails: the
    // client is gone; nothing more to tell.)
    using corvane::TurnReason;
    std::optional<std::string> failure;
    if (outcome.not_stored) {
        failure = "the turn's records could not be stored: " + *outcome.not_stored;
    } else if (outcome.end) {
        failure = std::string(corvane::stopped_text(*outcome.end));
    }
    if (outcome.end == TurnReason::Superseded || outcome.end == TurnReason::SessionClosed) {
        // The client of a superseded turn may be the one that stalled it:
        // the reason goes out when there is room, and the stream ends either
        // way (a stream without its end is never taken for a whole answer).
        (void)inputs.body->try_send(chat_event::Error{std::move(*failure)});
    } else if (failure) {
        const ChatStreamEvent error = chat_event::Error{std::move(*failure)};
        co_await inputs.body->send(error);
    } else {
        const ChatStreamEvent done = chat_event::Done{};
        co_await inputs.body->send(done);
    }
    inputs.body->end();
}

}  // namespace brenlow::chat
