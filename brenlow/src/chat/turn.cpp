#include "brenlow/chat/turn.hpp"

#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"

namespace brenlow::chat {

namespace asio = boost::asio;

asio::awaitable<void> run_chat_turn(std::shared_ptr<corvane::TurnRunner> runner,
                                    std::shared_ptr<corvane::ToolCatalog> tools, std::shared_ptr<corvane::Turn> turn,
                                    std::shared_ptr<ChatEventStream> body, std::shared_ptr<SseTurnSink> sink) {
    sink->read_ui_from(std::move(tools));
    const corvane::Pid pid = turn->pid();
    corvane::TurnOutcome outcome;
    try {
        outcome = co_await runner->run_and_stream(std::move(turn), sink, false, false);
    } catch (const std::exception& e) {
        corvane::log::error(kLogTarget, "chat turn failed", {{"pid", pid.short_str()}, {"error", e.what()}});
    }
    // `done` tells the client its turn is kept and it got the whole answer.
    // A turn whose records could not be stored, that was stopped (the
    // stopping server, the session's next message, the session closed), or
    // whose answer failed (the model's call, an answer the provider cut or
    // filtered) ends with the error that says why instead. (A send that
    // fails: the client is gone; nothing more to tell.)
    using corvane::TurnReason;
    std::optional<std::string> failure =
        outcome.ended.client_failure([&](const std::string& error) { return sink->failure_text(error); });
    sink.reset();
    const ChatStreamEvent last =
        failure ? ChatStreamEvent(chat_event::Error{std::move(*failure)}) : ChatStreamEvent(chat_event::Done{});
    // The client of a superseded turn may be the one that stalled it: the
    // reason goes out when there is room, and the stream ends either way (a
    // stream without its end is never taken for a whole answer).
    const auto why = outcome.ended.reason();
    if (why == TurnReason::Superseded || why == TurnReason::SessionClosed)
        (void)body->try_send(last);
    else
        co_await body->send(last);
    body->end();
}

}  // namespace brenlow::chat
