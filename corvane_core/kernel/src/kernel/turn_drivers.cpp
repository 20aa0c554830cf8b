#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "corvane/async/serial.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/kernel/turn.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/exception_text.hpp"
#include "front_end_feed.hpp"

namespace corvane {

namespace turn {
namespace {

// What a driver reaches of the kernel: the engine that runs the turn, the
// kernel as the engine sees it, and the parts the driver reads.
struct DriverReach {
    TurnEngine& turns;
    TurnHost& host;
    const ProcessTable& processes;
    SessionTable& sessions;
    const BudgetBook& budgets;
};

// What the front end is shown of the event, if anything.
std::optional<TurnEvent> shown(const BudgetBook& budgets, const Pid& pid, const KernelEvent& event, bool quiet) {
    if (const auto* e = event.as<events::Token>()) return static_cast<const StreamedText&>(*e);
    if (const auto* e = event.as<events::ToolCall>()) return turn_event::ToolCall{e->request.name, e->request.arguments};
    if (const auto* e = event.as<events::ToolResult>())
        return turn_event::ToolResult{e->name, e->content, e->success, e->visual.as_optional()};
    if (const auto* e = event.as<events::BudgetExhausted>())
        return turn_event::BudgetExhausted{e->level, e->spent_total, e->max_total};
    if (event.is<events::RateLimited>()) return turn_event::RateLimited{};
    if (const auto* e = event.as<events::Error>()) return turn_event::Failure{e->message};
    if (quiet) return std::nullopt;
    if (const auto* e = event.as<events::ToolProgress>()) return turn_event::ToolProgress{e->name, e->message};
    if (const auto* e = event.as<events::BudgetConsumed>()) {
        return turn_event::Usage{budgets.pricing_for_pid(pid).cost(e->prompt_tokens, e->completion_tokens,
                                                                    e->cached_tokens),
                         e->tokens,
                         e->prompt_tokens,
                         e->completion_tokens,
                         e->cached_tokens,
                         e->spent_total,
                         e->estimated};
    }
    return std::nullopt;
}

// The driver's line to its turn: every event of the process, as it is
// emitted, goes into the outcome and, when the front end shows it, to the
// front end's feed, on the driver's executor. An event the front end takes
// at once (a piece with room for it) goes to it straight away; any other
// waits in the feed's short queue, so the turn goes on while the front end
// renders and sends, and waits only while the queue is full: nothing of the
// answer is ever dropped.
class DriverTap final : public EventTap, public std::enable_shared_from_this<DriverTap> {
public:
    DriverTap(const DriverReach& reach, Pid pid, std::shared_ptr<TurnSink> sink, bool quiet, bool keep_text,
              boost::asio::any_io_executor ex)
        : reach_(reach), pid_(pid), quiet_(quiet), keep_text_(keep_text), ex_(std::move(ex)) {
        if (sink) feed_ = std::make_shared<FrontEndFeed>(std::move(sink), pid_, ex_);
    }

    bool try_take(const KernelEvent& event) override { return async::runs_here(ex_) && take_here(event); }

    boost::asio::awaitable<void> take(const KernelEvent& event) override {
        if (async::runs_here(ex_)) {
            co_await show(event);  // try_take folded it
            co_return;
        }
        // Named first: g++ 12 mishandles a temporary with captures in a co_await's operand.
        auto there = [self = shared_from_this(), event]() -> boost::asio::awaitable<void> {
            if (!self->take_here(event)) co_await self->show(event);
        };
        co_await boost::asio::co_spawn(ex_, std::move(there), boost::asio::use_awaitable);
    }

    void offer(KernelEvent event) override {
        if (async::runs_here(ex_)) {
            (void)take_here(event);
            return;
        }
        boost::asio::post(ex_, [self = shared_from_this(), event = std::move(event)] { (void)self->take_here(event); });
    }

    // The turn is over: the tap comes off, later events are not the
    // driver's any more, and a feeder still running (the frame is going)
    // stops. Once.
    void untap() {
        if (std::exchange(closed_, true)) return;
        if (feed_) feed_->stop();
        reach_.host.untap_events(pid_, this);
    }
    TurnOutcome& outcome() { return out_; }
    // The front end's feed; none for a turn that is only collected.
    FrontEndFeed* feed() const { return feed_.get(); }

    // A session in the middle of a turn is active: the sweeper must not end it.
    void touch_session() { (void)reach_.sessions.touch_of(pid_); }

private:
    // On the tap's executor: folds the event into the outcome and shows it
    // when that takes no wait; false when show() must follow.
    bool take_here(const KernelEvent& event) {
        if (closed_) return true;
        if (keep_text_ || !event.is<events::Token>()) apply_turn_event(event, out_);
        if (event.is<events::TurnStart>() || event.is<events::TurnEnd>()) touch_session();
        if (!feed_) return true;
        if (const auto* token = event.as<events::Token>()) {
            // Every piece is offered in one value, whose text keeps its room
            // unless the feed keeps the piece.
            auto* piece = std::get_if<StreamedText>(&piece_);
            if (piece == nullptr) piece = &piece_.emplace<StreamedText>();
            *piece = static_cast<const StreamedText&>(*token);
            return feed_->try_put(piece_);
        }
        auto front = shown(reach_.budgets, pid_, event, quiet_);
        return !front || feed_->try_put(*front);
    }

    boost::asio::awaitable<void> show(const KernelEvent& event) {
        if (closed_ || !feed_) co_return;
        auto front = shown(reach_.budgets, pid_, event, quiet_);
        if (front) co_await feed_->put(std::move(*front));
    }

    const DriverReach reach_;  // outlives the driver; not used once closed
    const Pid pid_;
    const bool quiet_;
    const bool keep_text_;
    const boost::asio::any_io_executor ex_;
    std::shared_ptr<FrontEndFeed> feed_;
    TurnEvent piece_ = StreamedText{};  // the pieces' value (take_here)
    TurnOutcome out_;
    bool closed_ = false;
};

// The front end takes what it has not taken yet, unless the turn is stopped
// (before or meanwhile): then what is queued is dropped.
boost::asio::awaitable<void> finish_feed(FrontEndFeed& feed, Turn& turn, boost::asio::cancellation_slot slot) {
    feed.close();
    if (feed.feeding() && !turn.stopped()) {
        auto strand = co_await boost::asio::this_coro::executor;
        (void)co_await boost::asio::co_spawn(
            strand, feed.fed(), boost::asio::bind_cancellation_slot(slot, boost::asio::as_tuple(boost::asio::use_awaitable)));
    }
    if (!feed.feeding()) co_return;
    feed.stop();
    co_await feed.fed();
}

// `life` keeps the kernel alive for as long as the driver runs (none for a
// kernel that is not shared).
boost::asio::awaitable<TurnOutcome> drive(DriverReach kernel, std::shared_ptr<const void> life,
                                          std::shared_ptr<Turn> turn, std::shared_ptr<TurnSink> sink, bool quiet,
                                          bool keep_text, std::optional<std::uint64_t> timeout_secs) {
    (void)life;  // held by the frame
    const Pid pid = turn->pid();
    const auto began = std::chrono::steady_clock::now();
    const ScopedTurn ended(kernel.turns, turn);
    // Until the outcome is read, after the turn.
    const ProcessHold hold = kernel.processes.hold(pid);
    auto strand = co_await boost::asio::this_coro::executor;
    auto tap = std::make_shared<DriverTap>(kernel, pid, std::move(sink), quiet, keep_text, strand);
    if (!kernel.host.tap_events(pid, tap)) {
        TurnOutcome out;
        out.ended = TurnVerdict::error(KernelError::process_not_found(pid).to_string());
        co_return out;
    }
    // However the frame ends, the tap is taken off.
    struct Tapped {
        DriverTap& tap;
        ~Tapped() { tap.untap(); }
    } const tapped{*tap};
    tap->touch_session();
    // Every stop goes through the turn; it arrives here, on the strand.
    auto slot = turn->bind(strand);

    std::optional<boost::asio::steady_timer> deadline;
    if (timeout_secs && *timeout_secs > 0) {
        deadline.emplace(strand, std::chrono::seconds(*timeout_secs));
        deadline->async_wait([turn](boost::system::error_code ec) {
            if (!ec) turn->stop(TurnReason::TimedOut);
        });
    }

    // The turn runs on this strand and hands its events to the tap as it
    // emits them; a stop abandons it (and the front end's feeder) where it
    // waits. One stopped before it began does not run it.
    if (!turn->stopped()) {
        auto [failure] = co_await boost::asio::co_spawn(
            strand, kernel.turns.run_turn_for(pid, turn),
            boost::asio::bind_cancellation_slot(slot, boost::asio::as_tuple(boost::asio::use_awaitable)));
        if (failure) log::error(kKernelLogTarget, "turn failed", {{"error", util::exception_text(failure)}});
    }
    if (auto* feed = tap->feed()) co_await finish_feed(*feed, *turn, slot);
    // Over: a stop from now on changes nothing.
    (void)turn->seal();
    slot.clear();
    tap->untap();
    if (deadline) deadline->cancel();
    TurnOutcome out = std::move(tap->outcome());
    // Whoever reports this turn to a user does so only once its events and
    // messages are stored; a turn they could not be stored for is a failure.
    const Result<void> stored = co_await kernel.host.sync_stores(pid);
    if (!stored.ok()) {
        kernel.turns.counters().failed(FailureKind::NotStored);
        log::error(kKernelLogTarget, "turn records not stored", {{"pid", pid.short_str()}, {"error", stored.error()}});
        out.ended.not_stored(stored.error());
    }
    tap->touch_session();
    if (auto why = turn->stopped()) out.ended.stopped(*why);
    out.output = kernel.processes.with_shared(pid, [](const Process& p) { return p.output.as_optional(); }).value_or(std::nullopt);
    kernel.turns.counters().turn_ended(out.ended.status(), out.prompt_tokens, out.completion_tokens, out.cached_tokens,
                                          out.cost_micros, std::chrono::steady_clock::now() - began);
    co_return out;
}

// Runs the driver on a strand of the caller's executor so that the driver, the
// turn and the deadline never run at the same time on a multi-threaded runtime.
boost::asio::awaitable<TurnOutcome> on_strand(DriverReach kernel, TurnToRun run, std::shared_ptr<TurnSink> sink,
                                              bool quiet, bool keep_text, std::optional<std::uint64_t> timeout_secs) {
    std::shared_ptr<const void> life = kernel.host.keep_alive();
    auto turn = std::move(run.turn);
    if (!turn) turn = co_await kernel.turns.open_turn(run.pid, InFlight::beside());
    // A caller whose executor is serial already (a connection's strand, or the
    // context of a connection that one thread runs) keeps it: a strand of its
    // own around it would serialise nothing more and cost a second hand-off
    // for every step of the turn.
    auto strand = async::serial_executor(co_await boost::asio::this_coro::executor);
    auto driver = drive(kernel, std::move(life), std::move(turn), std::move(sink), quiet, keep_text, timeout_secs);
    co_return co_await boost::asio::co_spawn(strand, std::move(driver), boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, TurnToRun turn,
                                                   std::shared_ptr<TurnSink> sink, bool quiet, bool keep_text) {
    co_return co_await kernel->turns().run_and_stream(std::move(turn), std::move(sink), quiet, keep_text);
}

boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, TurnToRun turn,
                                                    std::optional<std::uint64_t> timeout_secs) {
    co_return co_await kernel->turns().run_and_collect(std::move(turn), timeout_secs);
}

}  // namespace turn

boost::asio::awaitable<TurnOutcome> TurnEngine::run_and_stream(TurnToRun turn, std::shared_ptr<TurnSink> sink,
                                                               bool quiet, bool keep_text) {
    const turn::DriverReach reach{*this, host_, processes_, sessions_, budgets_};
    co_return co_await turn::on_strand(reach, std::move(turn), std::move(sink), quiet, keep_text, std::nullopt);
}

boost::asio::awaitable<TurnOutcome> TurnEngine::run_and_collect(TurnToRun turn,
                                                                std::optional<std::uint64_t> timeout_secs) {
    const turn::DriverReach reach{*this, host_, processes_, sessions_, budgets_};
    co_return co_await turn::on_strand(reach, std::move(turn), nullptr, true, true, timeout_secs);
}

}  // namespace corvane
