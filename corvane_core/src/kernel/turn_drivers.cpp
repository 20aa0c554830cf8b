#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/async/serial.hpp"
#include "corvane/log/log.hpp"
#include "corvane/kernel/turn.hpp"

namespace corvane {

void TurnStop::request() {
    std::function<void()> stop;
    {
        std::lock_guard lk(mu_);
        if (requested_) return;
        requested_ = true;
        stop = std::move(stop_);
        stop_ = nullptr;
    }
    if (stop) stop();
}

bool TurnStop::requested() const {
    std::lock_guard lk(mu_);
    return requested_;
}

void TurnStop::attach(std::function<void()> stop) {
    {
        std::lock_guard lk(mu_);
        if (!requested_) {
            stop_ = std::move(stop);
            return;
        }
    }
    stop();
}

void TurnStop::detach() {
    std::function<void()> dropped;
    std::lock_guard lk(mu_);
    dropped.swap(stop_);
}

bool TurnSink::try_token(const std::string&, bool) { return false; }
boost::asio::awaitable<void> TurnSink::on_tool_progress(std::string, std::string) { co_return; }
boost::asio::awaitable<void> TurnSink::on_usage(TurnUsage) { co_return; }
boost::asio::awaitable<void> TurnSink::on_delivery_cut(std::string message) { co_await on_error(std::move(message)); }

namespace turn {
namespace {

// Shared between a driver, the turn it runs and its deadline; all on one strand.
struct DriveState {
    boost::asio::cancellation_signal wake_reader;  // cut the driver's wait for the next event
    boost::asio::cancellation_signal stop_turn;    // abandon the turn at the point where it waits
    bool finished = false;
    bool timed_out = false;
    bool interrupted = false;  // stopped because the server stops
};

// What a turn stopped because the server stops ends with.
constexpr std::string_view kInterruptedText = "the server is shutting down; the turn was interrupted";

boost::asio::awaitable<void> forward(Kernel& kernel, const Pid& pid, const KernelEvent& event, TurnSink& sink,
                                     bool quiet) {
    if (auto* e = event.as<events::Token>()) {
        co_await sink.on_token(e->token, e->final_answer);
    } else if (auto* e = event.as<events::ToolCall>()) {
        co_await sink.on_tool_call(e->request.name, e->request.arguments);
    } else if (auto* e = event.as<events::ToolResult>()) {
        co_await sink.on_tool_result(e->name, e->content, e->success, e->visual);
    } else if (auto* e = event.as<events::ToolProgress>()) {
        if (!quiet) co_await sink.on_tool_progress(e->name, e->message);
    } else if (auto* e = event.as<events::BudgetConsumed>()) {
        if (quiet) co_return;
        TurnUsage usage{usage_cost(kernel.pricing_for_pid(pid), e->prompt_tokens, e->completion_tokens,
                                   e->cached_tokens),
                        e->tokens,
                        e->prompt_tokens,
                        e->completion_tokens,
                        e->cached_tokens,
                        e->spent_total};
        co_await sink.on_usage(usage);
    } else if (auto* e = event.as<events::BudgetExhausted>()) {
        co_await sink.on_budget_exhausted(e->level, e->spent_total, e->max_total);
    } else if (event.is<events::RateLimited>()) {
        co_await sink.on_rate_limited();
    } else if (auto* e = event.as<events::Error>()) {
        co_await sink.on_error(e->message);
    }
}

boost::asio::awaitable<TurnOutcome> drive(std::shared_ptr<Kernel> kernel, Pid pid, std::shared_ptr<TurnSink> sink,
                                          bool quiet, std::optional<std::uint64_t> timeout_secs,
                                          std::shared_ptr<TurnStop> stop) {
    TurnOutcome out;
    // Until the outcome is read, after the turn.
    const ProcessHold hold = kernel->hold_process(pid);
    auto subscription = kernel->subscribe_events(pid);
    if (!subscription.ok()) {
        out.status = "error";
        out.error = subscription.error().to_string();
        co_return out;
    }
    EventReceiver events = std::move(subscription.value());
    auto strand = co_await boost::asio::this_coro::executor;
    // A session in the middle of a turn is active: the sweeper must not end it.
    auto touch_session = [&] {
        if (auto session = kernel->session_for_pid(pid)) kernel->session_touch(session->session_id);
    };
    touch_session();
    auto state = std::make_shared<DriveState>();

    boost::asio::co_spawn(strand, kernel->run_turn_for(pid),
                          boost::asio::bind_cancellation_slot(state->stop_turn.slot(), [state](std::exception_ptr e) {
                              state->finished = true;
                              state->wake_reader.emit(boost::asio::cancellation_type::terminal);
                              if (e) {
                                  try {
                                      std::rethrow_exception(e);
                                  } catch (const std::exception& ex) {
                                      log::error(kKernelLogTarget, "turn failed", {{"error", ex.what()}});
                                  } catch (...) {
                                  }
                              }
                          }));

    std::optional<boost::asio::steady_timer> deadline;
    if (timeout_secs && *timeout_secs > 0) {
        deadline.emplace(strand, std::chrono::seconds(*timeout_secs));
        deadline->async_wait([state, kernel, pid](boost::system::error_code ec) {
            if (ec || state->finished) return;
            state->timed_out = true;
            kernel->cancel_turn(pid);
            state->stop_turn.emit(boost::asio::cancellation_type::terminal);
        });
    }
    if (stop) {
        // Requested from anywhere; carried out on the driver's strand.
        stop->attach([state, kernel, pid, strand] {
            boost::asio::post(strand, [state, kernel, pid] {
                if (state->finished) return;
                kernel->cancel_turn(pid);
                state->stop_turn.emit(boost::asio::cancellation_type::terminal);
            });
        });
    }
    // The server that stops stops this turn the same way.
    // The kernel keeps this stop until the turn is over: it holds the
    // kernel weakly, and the turn's frame takes it back however the frame
    // ends (also destroyed unfinished with its execution context), so
    // neither keeps the other alive.
    const std::uint64_t enlisted =
        kernel->enlist_turn([state, weak = std::weak_ptr<Kernel>(kernel), pid, strand] {
            boost::asio::post(strand, [state, weak, pid] {
                auto kernel = weak.lock();
                if (!kernel || state->finished) return;
                state->interrupted = true;
                kernel->cancel_turn(pid);
                state->stop_turn.emit(boost::asio::cancellation_type::terminal);
            });
        });
    struct Enlisted {
        Kernel& kernel;
        std::uint64_t key;
        ~Enlisted() { kernel.delist_turn(key); }
    } const enlisted_guard{*kernel, enlisted};

    auto sink_failed = [&](const std::exception& e) {
        // A front-end that fails stops receiving; the outcome is still collected.
        log::warn(kKernelLogTarget, "turn sink failed", {{"pid", pid.short_str()}, {"error", e.what()}});
        sink.reset();
    };
    // The part of handling an event that never waits; true when nothing is
    // left to do (a streamed piece the sink took at once).
    auto take = [&](const KernelEvent& event) -> bool {
        apply_turn_event(event, out);
        if (event.is<events::TurnStart>() || event.is<events::TurnEnd>()) touch_session();
        if (!sink) return true;
        if (const auto* token = event.as<events::Token>()) {
            try {
                return sink->try_token(token->token, token->final_answer);
            } catch (const std::exception& e) {
                sink_failed(e);
                return true;
            }
        }
        return false;
    };
    auto handle = [&](const KernelEvent& event) -> boost::asio::awaitable<void> {
        try {
            co_await forward(*kernel, pid, event, *sink, quiet);
        } catch (const std::exception& e) {
            sink_failed(e);
        }
    };
    // Events lost before the front end saw them (it fell a whole channel
    // behind): its account of the turn has a gap, so it is told that the
    // delivery was cut and gets nothing more, and the cut is recorded. The
    // turn itself goes on and keeps its answer whole.
    auto lost = [&](std::uint64_t skipped) -> boost::asio::awaitable<void> {
        if (!sink) co_return;
        std::string message = "delivery cut: " + std::to_string(skipped) +
                              " events of the turn were lost before the client saw them";
        log::warn(kKernelLogTarget, "turn events lost before the front end saw them",
                  {{"pid", pid.short_str()}, {"skipped", skipped}});
        out.delivery_cut = message;
        try {
            co_await sink->on_delivery_cut(message);
        } catch (const std::exception& e) {
            sink_failed(e);
        }
        sink.reset();
        co_await kernel->emit_process_event(pid, std::move(message));
    };

    for (;;) {
        if (state->finished) {
            // Events first: everything the turn emitted still reaches the sink.
            auto waiting = events.try_recv();
            if (waiting.has_value()) {
                if (!take(waiting.value())) co_await handle(waiting.value());
                continue;
            }
            if (waiting.is_lagged()) {
                co_await lost(waiting.skipped());
                continue;
            }
            break;
        }
        // An event that is ready is taken without parking the driver.
        if (auto ready = events.try_recv(); !ready.is_empty()) {
            if (ready.is_closed()) break;
            if (ready.is_lagged()) co_await lost(ready.skipped());
            if (ready.has_value() && !take(ready.value())) co_await handle(ready.value());
            continue;
        }
        auto [ec, next] = co_await events.async_recv(boost::asio::bind_cancellation_slot(
            state->wake_reader.slot(), boost::asio::as_tuple(boost::asio::use_awaitable)));
        if (ec) continue;  // the turn finished while we waited
        if (next.is_closed()) break;
        if (next.is_lagged()) {
            co_await lost(next.skipped());
            continue;
        }
        if (!take(next.value())) co_await handle(next.value());
    }
    // Drain whatever is left without the sink (normally nothing).
    for (;;) {
        auto waiting = events.try_recv();
        if (waiting.is_lagged()) continue;
        if (!waiting.has_value()) break;
        apply_turn_event(waiting.value(), out);
    }
    if (deadline) deadline->cancel();
    if (stop) stop->detach();
    kernel->delist_turn(enlisted);  // the guard's later call finds nothing
    if (sink) sink->on_turn_over();
    // Whoever reports this turn to a user does so only once its events and
    // messages are stored; a turn they could not be stored for is a failure.
    const Result<void> stored = co_await kernel->sync_stores(pid);
    if (!stored.ok()) {
        log::error(kKernelLogTarget, "turn records not stored", {{"pid", pid.short_str()}, {"error", stored.error()}});
        out.not_stored = stored.error();
        if (out.status == "success" || out.status == "timeout") {
            out.status = "error";
            out.error = "the turn's records could not be stored: " + stored.error();
        }
    }
    touch_session();
    if (state->timed_out && out.status == "success") out.status = "timeout";
    if (state->interrupted && out.status == "success") {
        out.status = "interrupted";
        out.error = std::string(kInterruptedText);
    }
    out.output = kernel->with_process(pid, [](const Process& p) { return p.output; }).value_or(std::nullopt);
    co_return out;
}

// Runs the driver on a strand of the caller's executor so that the driver, the
// turn and the deadline never run at the same time on a multi-threaded runtime.
boost::asio::awaitable<TurnOutcome> on_strand(std::shared_ptr<Kernel> kernel, Pid pid, std::shared_ptr<TurnSink> sink,
                                              bool quiet, std::optional<std::uint64_t> timeout_secs,
                                              std::shared_ptr<TurnStop> stop = nullptr) {
    // A caller whose executor is serial already (a connection's strand, or the
    // context of a connection that one thread runs) keeps it: a strand of its
    // own around it would serialise nothing more and cost a second hand-off
    // for every step of the turn.
    auto strand = async::serial_executor(co_await boost::asio::this_coro::executor);
    auto driver = drive(std::move(kernel), pid, std::move(sink), quiet, timeout_secs, std::move(stop));
    co_return co_await boost::asio::co_spawn(strand, std::move(driver), boost::asio::use_awaitable);
}

}  // namespace

double usage_cost(const Pricing& pricing, std::uint32_t prompt, std::uint32_t completion, std::uint32_t cached) {
    double uncached = prompt > cached ? static_cast<double>(prompt - cached) : 0.0;
    return uncached / 1000000.0 * pricing.prompt_per_million +
           static_cast<double>(cached) / 1000000.0 * pricing.cached_per_million +
           static_cast<double>(completion) / 1000000.0 * pricing.completion_per_million;
}

boost::asio::awaitable<TurnOutcome> run_and_stream(std::shared_ptr<Kernel> kernel, Pid pid,
                                                   std::shared_ptr<TurnSink> sink, bool quiet) {
    co_return co_await on_strand(std::move(kernel), pid, std::move(sink), quiet, std::nullopt);
}

boost::asio::awaitable<TurnOutcome> run_and_collect(std::shared_ptr<Kernel> kernel, Pid pid,
                                                    std::optional<std::uint64_t> timeout_secs,
                                                    std::shared_ptr<TurnStop> stop) {
    co_return co_await on_strand(std::move(kernel), pid, nullptr, true, timeout_secs, std::move(stop));
}

}  // namespace turn
}  // namespace corvane
