/*
 * Configures the kernel through chained setters, picks the model provider for a request, and
 * delivers process events. emit_event sends an event on the process's channel first and then
 * awaits the registered listeners one after another. The error and cost emitters look up the
 * process's identity, build their event and hand it to emit_event, while a ProgressReporter writes
 * to the channel alone. Listeners live in a guarded list, but delivery reads a separate immutable
 * snapshot that add_listener replaces.
 */
#include "corvane/kernel/kernel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <exception>
#include <limits>

#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

// The gate starts with 16 permits. Each slot of session_locks_ needs its own semaphore, since the
// pointers start out null; one permit means one holder at a time.
Kernel::Kernel() : turn_gate_(std::make_shared<async::FairSemaphore>(16)) {
    for (auto& lock : session_locks_) lock = std::make_shared<async::FairSemaphore>(1);
}

Kernel& Kernel::with_scheduler(std::uint8_t mode) {
    scheduler_ = SchedulerState{std::nullopt, 30, mode};
    return *this;
}

// Replaces both the scheduler state and the gate. The mode goes back to 0, so a with_scheduler
// call made earlier loses its mode, and one made later clears the recorded limit but leaves this
// gate in place.
Kernel& Kernel::with_concurrency_limit(std::size_t limit) {
    if (limit == 0) {
        log::warn(kKernelLogTarget, "concurrency_limit of 0 would block every inference; using 1");
        limit = 1;
    }
    scheduler_ = SchedulerState{limit, 30, 0};
    turn_gate_ = std::make_shared<async::FairSemaphore>(limit);
    return *this;
}

// Also makes this provider the fallback for requests that name no model, which with_named_provider
// does not do.
Kernel& Kernel::with_provider(std::shared_ptr<ModelProvider> provider) {
    providers_["default"] = std::move(provider);
    default_model_ = "default";
    return *this;
}

Kernel& Kernel::with_model_pricing(const std::string& name, Pricing pricing) {
    pricing_[name] = pricing;
    return *this;
}

Kernel& Kernel::with_named_provider(const std::string& name, std::shared_ptr<ModelProvider> provider) {
    providers_[name] = std::move(provider);
    return *this;
}

// Tries the trimmed requested name, then default_model_, then an entry called "default", then a
// sole provider. An unknown name falls through instead of failing: with only "a" registered and no
// default, asking for "c" yields "a"; with "a" and "b" it yields null.
std::shared_ptr<ModelProvider> Kernel::provider_for(const std::optional<std::string>& model_config) const {
    if (model_config) {
        auto name = std::string(util::trim_unicode(*model_config));
        if (!name.empty())
            if (auto it = providers_.find(name); it != providers_.end()) return it->second;
    }
    if (default_model_)
        if (auto it = providers_.find(*default_model_); it != providers_.end()) return it->second;
    if (providers_.empty()) return nullptr;
    if (auto it = providers_.find("default"); it != providers_.end()) return it->second;
    if (providers_.size() == 1) return providers_.begin()->second;
    return nullptr;
}

// ---- events ----

boost::asio::awaitable<void> Kernel::emit_event(KernelEvent event, bool take_turns) {
    // An event that is emitted reaches every listener (the stores) even when
    // the emitter is being abandoned meanwhile (its turn stopped where it
    // waits): the emitter's next wait after this one fails instead.
    const bool throw_if_cancelled = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    // A process without a channel counts as having no followers, and the listeners still get the
    // event.
    const std::size_t followers =
        event_channels_.with_shared(event.pid(), [&](const EventSender& tx) { return tx.send(event); }).value_or(0);
    // Whoever follows the process (a turn's driver, which shares the turn's
    // strand) takes the event before the emitter goes on: a streamed token
    // reaches its client at once, not after the rest of the turn.
    if (followers > 0 && take_turns)
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    // Deliver from a snapshot of the list so that no lock is held while listeners run.
    std::shared_ptr<const std::vector<std::shared_ptr<KernelListener>>> listeners;
    {
        // The mutex covers only the pointer copy. The vector behind it is const, so a listener
        // added meanwhile does not disturb the loop below.
        std::lock_guard lock(listener_snapshot_mu_);
        listeners = listener_snapshot_;
    }
    for (const auto& l : *listeners) {
        try {
            // Awaited in order, so a slow listener delays the emitter and those after it; a
            // std::exception is logged and the next listener still runs.
            co_await l->on_event(event);
        } catch (const std::exception& e) {
            log::error(kKernelLogTarget, "event listener failed",
                       {{"event", std::string(event.event_type())}, {"error", e.what()}});
        }
    }
    co_await boost::asio::this_coro::throw_if_cancelled(throw_if_cancelled);
}

namespace {

// A follower this far behind holds a streaming turn back until it is below
// the low mark again; both well below the event channel's capacity, which
// the turn's other events and tool progress share.
constexpr std::size_t kFollowerHighMark = kEventChannelCapacity / 2;
constexpr std::size_t kFollowerLowMark = kEventChannelCapacity / 8;

}  // namespace

// Waiting starts at the high mark and ends at the low one: with a capacity of 1024 that would be
// 512 and 128. The gap keeps the turn from stopping and starting on every token.
boost::asio::awaitable<void> Kernel::keep_pace_with_followers(const Pid& pid) {
    // The outer optional says whether the channel exists, the inner one whether a follower lags.
    // The sender is copied out so that the wait happens after the shared access has ended.
    auto behind = event_channels_.with_shared(pid, [](const EventSender& tx) -> std::optional<EventSender> {
        if (tx.slowest_backlog() < kFollowerHighMark) return std::nullopt;
        return tx;
    });
    if (!behind || !*behind) co_return;
    co_await (**behind).async_wait_room(kFollowerLowMark, boost::asio::use_awaitable);
}

boost::asio::awaitable<void> Kernel::add_listener(std::shared_ptr<KernelListener> listener) {
    auto guard = co_await listeners_.write();
    guard->push_back(std::move(listener));
    // Copied and published while the write guard is still held, so two concurrent additions cannot
    // publish an older list over a newer one.
    auto snapshot = std::make_shared<const std::vector<std::shared_ptr<KernelListener>>>(*guard);
    std::lock_guard lock(listener_snapshot_mu_);
    listener_snapshot_ = std::move(snapshot);
}

boost::asio::awaitable<void> Kernel::emit_process_event(const Pid& pid, std::string message) {
    EventIdentity id = event_identity(pid);
    KernelEvent ev(events::Error{pid, id.session_id, id.user_id, std::move(message), platform::utc_now()});
    co_await emit_event(std::move(ev));
}

namespace {

// Truncates to whole units. Casting NaN, a negative or a too large double would be undefined, so
// these are mapped to 0 or the maximum first; the literal below rounds to 2^64 as a double, the
// first value that no longer fits.
std::uint64_t micros_from_units(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

// Prices are per million tokens. With 1,000,000 prompt tokens, 500,000 of them cached, 250,000
// completion tokens and prices of 2, 1 and 8 for prompt, cached and completion, the cost is 0.5 +
// 1 + 2 = 3.5 units, or 3,500,000 micros before extra_micros is added.
boost::asio::awaitable<void> Kernel::emit_cost(const Pid& pid, std::uint32_t prompt, std::uint32_t completion,
                                               std::uint32_t cached, std::uint64_t extra_micros) {
    Pricing p = pricing_for_pid(pid);
    // Cached tokens are part of the prompt count; the check keeps the unsigned subtraction from
    // wrapping.
    std::uint32_t uncached = prompt > cached ? prompt - cached : 0;
    double cost = (static_cast<double>(cached) / 1e6) * p.cached_per_million +
                  (static_cast<double>(uncached) / 1e6) * p.prompt_per_million;
    cost += (static_cast<double>(completion) / 1e6) * p.completion_per_million;
    std::uint64_t converted = micros_from_units(cost * 1e6);
    std::uint64_t total = extra_micros + converted;
    // A sum smaller than one of its parts has wrapped, so it is pinned to the maximum.
    if (total < extra_micros) total = std::numeric_limits<std::uint64_t>::max();
    EventIdentity id = event_identity(pid);
    KernelEvent ev(events::Cost{pid, id.session_id, id.user_id, total, platform::utc_now()});
    co_await emit_event(std::move(ev));
}

KernelResult<EventReceiver> Kernel::subscribe_events(const Pid& pid) const {
    auto rx = event_channels_.with_shared(pid, [](const EventSender& tx) { return tx.subscribe(); });
    if (!rx) return Err{KernelError::process_not_found(pid)};
    return std::move(*rx);
}

// Identity and channel are captured once, here. If the process has no channel, the reporter
// silently drops its messages.
ProgressReporter Kernel::progress_reporter(const Pid& pid, std::string tool_name) const {
    EventIdentity id = event_identity(pid);
    return ProgressReporter(std::move(tool_name), std::move(id.session_id), std::move(id.user_id),
                            event_channels_.get(pid), pid);
}

ProgressReporter::ProgressReporter(std::string tool_name, std::optional<std::string> session_id,
                                   std::optional<std::string> user_id, std::optional<EventSender> channel, Pid pid)
    : tool_name_(std::move(tool_name)),
      session_id_(std::move(session_id)),
      user_id_(std::move(user_id)),
      channel_(std::move(channel)),
      pid_(pid) {}

void ProgressReporter::operator()(std::string message) const {
    if (!channel_) return;
    channel_->send(KernelEvent(
        events::ToolProgress{pid_, session_id_, user_id_, tool_name_, std::move(message), platform::utc_now()}));
}

}  // namespace corvane
