#include "corvane/kernel/kernel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <exception>
#include <limits>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/session_temp_dirs.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

Kernel::Kernel()
    : sessions_(std::make_unique<SessionTable>()),
      temp_dirs_(std::make_unique<SessionTempDirs>()),
      budgets_(std::make_unique<BudgetBook>(processes_, *sessions_)),
      tools_(std::make_unique<ToolCatalog>()),
      turns_(std::make_unique<TurnEngine>(*this, processes_, *sessions_, *budgets_, *tools_)),
      templates_(std::make_unique<TemplateShelf>()),
      hooks_(std::make_unique<HookRegistry>()) {
    for (auto& lock : session_locks_) lock = std::make_shared<async::FairSemaphore>(1);
}

Kernel::~Kernel() = default;

Kernel& Kernel::with_scheduler(std::uint8_t mode) {
    scheduler_ = SchedulerState{std::nullopt, 30, mode};
    return *this;
}

Kernel& Kernel::with_concurrency_limit(std::size_t limit) {
    if (limit == 0) {
        log::warn(kKernelLogTarget, "concurrency_limit of 0 would block every inference; using 1");
        limit = 1;
    }
    scheduler_ = SchedulerState{limit, 30, 0};
    turns_->set_gate_limit(limit);
    return *this;
}

Kernel& Kernel::with_provider(std::shared_ptr<ModelProvider> provider) {
    providers_["default"] = std::move(provider);
    default_model_ = "default";
    return *this;
}

Kernel& Kernel::with_named_provider(const std::string& name, std::shared_ptr<ModelProvider> provider) {
    providers_[name] = std::move(provider);
    return *this;
}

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

namespace {

using ListenerList = std::vector<std::shared_ptr<KernelListener>>;

// Hands the event to the listeners of `list` from the one at `from` on.
boost::asio::awaitable<void> deliver(const KernelEvent& event, const ListenerList* list, std::size_t from,
                                     bool in_turn) {
    if (list == nullptr) co_return;
    for (std::size_t i = from; i < list->size(); ++i) {
        const auto& l = (*list)[i];
        try {
            if (in_turn)
                co_await l->on_turn_event(event);
            else
                co_await l->on_event(event);
        } catch (const std::exception& e) {
            log::error(kKernelLogTarget, "event listener failed",
                       {{"event", std::string(event.event_type())}, {"error", e.what()}});
        }
    }
}

}  // namespace

boost::asio::awaitable<void> Kernel::emit_event(KernelEvent event) {
    // An event that is emitted reaches every listener (the stores) even when
    // the emitter is being abandoned meanwhile (its turn stopped where it
    // waits): the emitter's next wait after this one fails instead.
    const bool throw_if_cancelled = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    EventTaps taps;
    std::shared_ptr<EventRoute::Watch> watch;
    event_channels_.with_shared(event.pid(), [&](const EventRoute& route) {
        route.channel.send(event);
        taps = route.taps;
        watch = route.watch;
    });
    // The turn's own client first: a streamed piece is framed for it here,
    // and the emitter waits while the client has no room for more.
    if (taps) {
        for (const auto& tap : *taps)
            if (!tap->try_take(event)) co_await tap->take(event);
        // The first piece of an answer goes out before the emitter goes on:
        // the client's writer, woken by it, runs first. Else it would wait
        // for whatever the emitter still does without waiting (the rest of
        // an answer that came at once, its end, the records of the turn).
        const bool piece = event.is<events::Token>();
        const bool after_piece = watch && watch->in_pieces.exchange(piece, std::memory_order_relaxed);
        if (piece && watch && !after_piece) {
            auto ex = co_await boost::asio::this_coro::executor;
            co_await boost::asio::post(ex, boost::asio::use_awaitable);
        }
    }
    // Delivered from the list of now, which stays while the kernel does: no
    // lock is held while listeners run, none is taken for each event. An
    // event of a process with an open turn (a streamed piece is always one)
    // is the turn's: its end waits for the stores. So is a session's
    // resumption, which comes for the message that opens its next turn.
    const bool token = event.is<events::Token>();
    const auto* listeners = (token ? token_listener_list_ : listener_list_).load(std::memory_order_acquire);
    const bool in_turn =
        taps != nullptr || event.is<events::SessionResumed>() || turns_->has_turn(event.pid());
    co_await deliver(event, listeners, 0, in_turn);
    co_await boost::asio::this_coro::throw_if_cancelled(throw_if_cancelled);
}

namespace {

// A round's way for its pieces: its process's route and its token
// listeners' takers, as they were when it was found or last looked at.
class KernelPieceWay final : public PieceWay {
public:
    std::shared_ptr<EventRoute::Watch> watch;  // none: the process has no route
    std::uint32_t taps_seen = 0;
    EventTaps taps;
    std::optional<EventSender> channel;
    const ListenerList* listeners = nullptr;
    // By listener of `listeners`: its taker of the round's pieces, if it has one.
    std::vector<std::unique_ptr<KernelListener::TurnPieces>> takers;
};

}  // namespace

std::unique_ptr<PieceWay> Kernel::piece_way(const Pid& pid) {
    auto way = std::make_unique<KernelPieceWay>();
    event_channels_.with_shared(pid, [&](const EventRoute& route) {
        way->watch = route.watch;
        way->taps = route.taps;
        way->taps_seen = route.watch ? route.watch->taps_changed.load(std::memory_order_relaxed) : 0;
        way->channel.emplace(route.channel);
    });
    way->listeners = token_listener_list_.load(std::memory_order_acquire);
    if (way->listeners != nullptr)
        for (const auto& listener : *way->listeners) way->takers.push_back(listener->turn_pieces(pid));
    return way;
}

std::optional<EmitRest> Kernel::emit_piece_now(PieceWay& piece_way, KernelEvent& event) {
    auto& way = static_cast<KernelPieceWay&>(piece_way);
    // Only a piece after the first of a run, for a turn with one tap: the
    // first goes out before the emitter goes on (emit_event), and several
    // taps could each leave it.
    if (!event.is<events::Token>() || !way.watch)
        return EmitRest{std::move(event), EmitRest::From::Start, nullptr, nullptr, 0};
    if (way.watch->taps_changed.load(std::memory_order_acquire) != way.taps_seen) {
        // The taps changed since the round looked: it looks again.
        event_channels_.with_shared(event.pid(), [&](const EventRoute& route) {
            way.taps = route.taps;
            way.taps_seen = way.watch->taps_changed.load(std::memory_order_relaxed);
        });
    }
    const bool after_piece = way.watch->in_pieces.load(std::memory_order_relaxed);
    if (!way.taps || way.taps->size() != 1 || !after_piece)
        return EmitRest{std::move(event), EmitRest::From::Start, nullptr, nullptr, 0};
    way.channel->send(event);
    const auto& tap = way.taps->front();
    if (!tap->try_take(event)) return EmitRest{std::move(event), EmitRest::From::Tap, tap, nullptr, 0};
    const auto* listeners = token_listener_list_.load(std::memory_order_acquire);
    if (listeners == nullptr) return std::nullopt;
    if (listeners != way.listeners) {
        // A listener came meanwhile: the round's takers are found again.
        way.listeners = listeners;
        way.takers.clear();
        for (const auto& listener : *listeners) way.takers.push_back(listener->turn_pieces(event.pid()));
    }
    for (std::size_t i = 0; i < listeners->size(); ++i) {
        bool taken = false;
        try {
            taken = way.takers[i] ? way.takers[i]->take(event) : (*listeners)[i]->take_turn_event_now(event);
        } catch (const std::exception& e) {
            log::error(kKernelLogTarget, "event listener failed",
                       {{"event", std::string(event.event_type())}, {"error", e.what()}});
            taken = true;  // as emit_event: a failing listener is passed over
        }
        if (!taken) return EmitRest{std::move(event), EmitRest::From::Listener, nullptr, listeners, i};
    }
    return std::nullopt;
}

boost::asio::awaitable<void> Kernel::finish_emit(EmitRest rest) {
    if (rest.from == EmitRest::From::Start) {
        co_await emit_event(std::move(rest.event));
        co_return;
    }
    const bool throw_if_cancelled = co_await boost::asio::this_coro::throw_if_cancelled();
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    if (rest.from == EmitRest::From::Tap) {
        co_await rest.tap->take(rest.event);
        rest.listeners = token_listener_list_.load(std::memory_order_acquire);
        rest.listener = 0;
    }
    co_await deliver(rest.event, rest.listeners, rest.listener, true);
    co_await boost::asio::this_coro::throw_if_cancelled(throw_if_cancelled);
}

bool Kernel::tap_events(const Pid& pid, std::shared_ptr<EventTap> tap) {
    return event_channels_.with(pid, [&](EventRoute& route) {
        auto taps = route.taps ? std::make_shared<std::vector<std::shared_ptr<EventTap>>>(*route.taps)
                               : std::make_shared<std::vector<std::shared_ptr<EventTap>>>();
        taps->push_back(std::move(tap));
        route.taps = std::move(taps);
        if (!route.watch) route.watch = std::make_shared<EventRoute::Watch>();
        route.watch->taps_changed.fetch_add(1, std::memory_order_release);
    });
}

void Kernel::untap_events(const Pid& pid, const EventTap* tap) {
    event_channels_.with(pid, [&](EventRoute& route) {
        if (!route.taps) return;
        auto taps = std::make_shared<std::vector<std::shared_ptr<EventTap>>>();
        for (const auto& t : *route.taps)
            if (t.get() != tap) taps->push_back(t);
        if (taps->empty())
            route.taps = nullptr;
        else
            route.taps = std::move(taps);
        if (route.watch) route.watch->taps_changed.fetch_add(1, std::memory_order_release);
    });
}

boost::asio::awaitable<void> Kernel::add_listener(std::shared_ptr<KernelListener> listener) {
    auto guard = co_await listeners_.write();
    guard->push_back(std::move(listener));
    auto list = std::make_unique<const std::vector<std::shared_ptr<KernelListener>>>(*guard);
    std::vector<std::shared_ptr<KernelListener>> takers;
    for (const auto& l : *guard)
        if (l->takes_tokens()) takers.push_back(l);
    auto tokens = std::make_unique<const std::vector<std::shared_ptr<KernelListener>>>(std::move(takers));
    std::lock_guard lock(listener_lists_mu_);
    listener_list_.store(list.get(), std::memory_order_release);
    token_listener_list_.store(tokens.get(), std::memory_order_release);
    listener_lists_.push_back(std::move(list));
    listener_lists_.push_back(std::move(tokens));
}

boost::asio::awaitable<void> Kernel::emit_process_event(const Pid& pid, std::string message) {
    EventIdentity id = sessions_->identity_of(pid);
    KernelEvent ev(events::Error{pid, id.session_id, id.user_id, std::move(message), platform::utc_now()});
    co_await emit_event(std::move(ev));
}

namespace {

std::uint64_t micros_from_units(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

boost::asio::awaitable<void> Kernel::emit_cost(const Pid& pid, std::uint32_t prompt, std::uint32_t completion,
                                               std::uint32_t cached, std::uint64_t extra_micros) {
    const double cost = budgets_->pricing_for_pid(pid).cost(prompt, completion, cached);
    std::uint64_t converted = micros_from_units(cost * 1e6);
    std::uint64_t total = extra_micros + converted;
    if (total < extra_micros) total = std::numeric_limits<std::uint64_t>::max();
    EventIdentity id = sessions_->identity_of(pid);
    KernelEvent ev(events::Cost{pid, id.session_id, id.user_id, total, platform::utc_now()});
    co_await emit_event(std::move(ev));
}

KernelResult<EventReceiver> Kernel::subscribe_events(const Pid& pid) const {
    auto rx = event_channels_.with_shared(pid, [](const EventRoute& route) { return route.channel.subscribe(); });
    if (!rx) return Err{KernelError::process_not_found(pid)};
    return std::move(*rx);
}

ProgressReporter Kernel::progress_reporter(const Pid& pid, std::string tool_name) const {
    EventIdentity id = sessions_->identity_of(pid);
    return ProgressReporter(std::move(tool_name), std::move(id.session_id), std::move(id.user_id),
                            event_channels_.get(pid), pid);
}

ProgressReporter::ProgressReporter(std::string tool_name, std::optional<std::string> session_id,
                                   std::optional<std::string> user_id, std::optional<EventRoute> route, Pid pid)
    : tool_name_(std::move(tool_name)),
      session_id_(std::move(session_id)),
      user_id_(std::move(user_id)),
      route_(std::move(route)),
      pid_(pid) {}

void ProgressReporter::operator()(std::string message) const {
    if (!route_) return;
    KernelEvent event(
        events::ToolProgress{pid_, session_id_, user_id_, tool_name_, std::move(message), platform::utc_now()});
    if (route_->taps)
        for (const auto& tap : *route_->taps) tap->offer(event);
    route_->channel.send(std::move(event));
}

}  // namespace corvane
