#include "brenlow/chat/turn.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/log/log.hpp"
#include "corvane/kernel/turn.hpp"

namespace brenlow::chat {

namespace asio = boost::asio;
using corvane::async::FairSemaphore;

namespace {

// Below this many entries the slot map is never swept.
constexpr std::size_t kSweepFloor = 32;

}  // namespace

std::shared_ptr<FairSemaphore> ProcessTurnSlots::lock_for(const corvane::Pid& pid) {
    std::lock_guard lock(mu_);
    if (locks_.size() > 2 * std::max(live_after_sweep_, kSweepFloor)) {
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        live_after_sweep_ = locks_.size();
    }
    auto& entry = locks_[pid];
    auto live = entry.lock();
    if (!live) {
        live = std::make_shared<FairSemaphore>(1);
        entry = live;
    }
    return live;
}

bool ProcessTurnSlots::busy(const corvane::Pid& pid) const {
    std::lock_guard lock(mu_);
    auto it = locks_.find(pid);
    if (it == locks_.end()) return false;
    auto live = it->second.lock();
    return live && live->available_permits() == 0;
}

asio::awaitable<std::optional<TurnSlot>> ProcessTurnSlots::acquire(const corvane::Pid& pid,
                                                                   std::chrono::milliseconds wait) {
    using namespace asio::experimental::awaitable_operators;
    auto lock = lock_for(pid);
    if (auto permit = lock->try_acquire()) co_return TurnSlot(lock, std::move(*permit));
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    auto first = co_await (lock->acquire() || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return std::nullopt;
    co_return TurnSlot(lock, std::get<0>(std::move(first)));
}

asio::awaitable<void> run_chat_turn(ChatTurnInputs inputs) {
    auto sink = std::make_shared<SseTurnSink>(inputs.body, std::move(inputs.budget_messages),
                                              std::move(inputs.tool_ui), std::move(inputs.continuations),
                                              inputs.kernel->hold_process(inputs.pid));
    sink->show_whole_failures(inputs.caller_is_admin);
    // Released once the turn is over, while its records are still being
    // stored: a request that comes then waits instead of interrupting it.
    auto slot = std::make_shared<TurnSlot>(std::move(inputs.slot));
    sink->set_turn_over([slot] { slot->release(); });
    corvane::TurnOutcome outcome;
    try {
        outcome = co_await corvane::turn::run_and_stream(inputs.kernel, inputs.turn, sink, false);
    } catch (const std::exception& e) {
        corvane::log::error(kLogTarget, "chat turn failed",
                            {{"pid", inputs.pid.short_str()}, {"error", e.what()}});
    }
    // The turn is over: the next request for this process may go ahead.
    slot->release();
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
