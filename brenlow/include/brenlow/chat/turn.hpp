#pragma once
// One chat turn, run as a task of its own: it drives the agent's turn, writes
// its events into the response body through the web chat sink and ends the
// stream with "done".
// Chat turns of one process never overlap: each holds the process's turn
// slot from before its messages go in until its turn has ended.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "brenlow/chat/continuation.hpp"
#include "brenlow/chat/sink.hpp"
#include "brenlow/chat/stream.hpp"
#include "corvane/async/fair_semaphore.hpp"
#include "corvane/config/budget_config.hpp"
#include "corvane/kernel/kernel.hpp"

namespace brenlow::chat {

// The right to run the next chat turn of one process.
class TurnSlot {
public:
    TurnSlot() = default;
    TurnSlot(std::shared_ptr<corvane::async::FairSemaphore> lock, corvane::async::SemaphorePermit permit)
        : lock_(std::move(lock)), permit_(std::move(permit)) {}
    bool held() const { return permit_.held(); }
    void release() {
        permit_.release();
        lock_.reset();
    }

private:
    std::shared_ptr<corvane::async::FairSemaphore> lock_;  // kept alive while held
    corvane::async::SemaphorePermit permit_;
};

// The turn slots of every process, made on first use and forgotten when
// nobody holds or waits for them.
class ProcessTurnSlots {
public:
    // The slot of `pid`, or nothing when `wait` passed first. Waiters are
    // served in arrival order.
    boost::asio::awaitable<std::optional<TurnSlot>> acquire(const corvane::Pid& pid, std::chrono::milliseconds wait);
    // Someone holds the slot of `pid` now.
    bool busy(const corvane::Pid& pid) const;

private:
    std::shared_ptr<corvane::async::FairSemaphore> lock_for(const corvane::Pid& pid);

    mutable std::mutex mu_;
    std::map<corvane::Pid, std::weak_ptr<corvane::async::FairSemaphore>> locks_;
    std::size_t live_after_sweep_ = 0;
};

// What a chat turn task is given when it starts.
struct ChatTurnInputs {
    std::shared_ptr<ChatEventStream> body;  // ended when the task ends
    std::shared_ptr<corvane::Kernel> kernel;
    corvane::Pid pid;
    std::optional<corvane::config::BudgetMessagesConfig> budget_messages;
    ToolDisplaySettings tool_ui;
    std::shared_ptr<chat::ContinuationStore> continuations;
    std::shared_ptr<corvane::Turn> turn;  // opened for this request; stopped by whoever needs the process next
    TurnSlot slot;  // released as soon as the turn has ended
    bool caller_is_admin = false;  // sees a failure with the addresses it names
};

// Runs the turn, ends the stream with "done" (the answer is whole and kept)
// or with the error that says why not, and ends the body. Started detached,
// on the executor the body was made with.
boost::asio::awaitable<void> run_chat_turn(ChatTurnInputs inputs);

}  // namespace brenlow::chat
