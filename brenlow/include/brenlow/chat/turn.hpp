#pragma once
// One chat turn, run as a task of its own: it drives the agent's turn, writes
// its events into the response body through the web chat sink and ends the
// stream with "done".
// Chat turns of one process never overlap: each holds the process's open
// turn from before its messages go in until the turn has ended.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "brenlow/chat/continuation.hpp"
#include "brenlow/chat/sink.hpp"
#include "brenlow/chat/stream.hpp"
#include "corvane/config/budget_config.hpp"

namespace corvane {
class Kernel;
class ProcessTable;
}  // namespace corvane

namespace brenlow::chat {

// What a chat turn task is given when it starts.
struct ChatTurnInputs {
    std::shared_ptr<ChatEventStream> body;  // ended when the task ends
    std::shared_ptr<corvane::Kernel> kernel;                 // runs the turn
    std::shared_ptr<const corvane::ProcessTable> processes;  // keeps the process while the sink writes
    corvane::Pid pid;
    std::optional<corvane::config::BudgetMessagesConfig> budget_messages;
    ToolDisplaySettings tool_ui;
    std::shared_ptr<chat::ContinuationStore> continuations;
    std::shared_ptr<corvane::Turn> turn;  // claimed for this request; stopped by whoever needs the process next
    bool caller_is_admin = false;  // sees a failure with the addresses it names
};

// Runs the turn, ends the stream with "done" (the answer is whole and kept)
// or with the error that says why not, and ends the body. Started detached,
// on the executor the body was made with.
boost::asio::awaitable<void> run_chat_turn(ChatTurnInputs inputs);

}  // namespace brenlow::chat
