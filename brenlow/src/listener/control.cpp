/*
 * Keeps the state that a server's listeners and connections share: what to close on shutdown, the
 * limits in force, the counts held against them, and which context a connection runs on. Shutdown
 * has two steps: draining closes the listeners and leaves connections to end by themselves,
 * stopping closes whatever is still registered. The maps, flags, limits and contexts are guarded
 * by one mutex, while the counts are atomics changed without it. A successful claim on a count
 * must be matched by one giving back, or the count stays wrong for good.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "brenlow/listener/descriptor_room.hpp"
#include "brenlow/listener/http_listener.hpp"

namespace brenlow::listener {

void ListenerControl::stop() {
    // The closers are moved out under the lock and called after it is dropped, so a closer may
    // itself call release() or another method that takes mu_. A release() that comes later finds
    // no key and does nothing.
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard lock(mu_);
        // Set in the same locked section that empties the map: an attach() running at the same
        // time either gets in before and is closed here, or sees the flag and closes at once.
        stopped_ = true;
        draining_ = true;
        for (auto& [key, closer] : closers_) closers.push_back(std::move(closer.close));
        closers_.clear();
    }
    for (auto& closer : closers) closer();
}

bool ListenerControl::stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
}

void ListenerControl::drain() {
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard lock(mu_);
        draining_ = true;
        for (auto it = closers_.begin(); it != closers_.end();) {
            // Connection closers stay registered, so a later stop() can still cut those
            // connections.
            if (!it->second.listener) {
                ++it;
                continue;
            }
            closers.push_back(std::move(it->second.close));
            it = closers_.erase(it);
        }
    }
    for (auto& closer : closers) closer();
}

// Also true after stop(). serve_http1 asks this before and after the handler, to refuse a new
// request or to end keep-alive.
bool ListenerControl::draining() const {
    std::lock_guard lock(mu_);
    return draining_;
}

std::optional<boost::asio::ip::tcp::endpoint> ListenerControl::local_endpoint(ListenerRole role) const {
    std::lock_guard lock(mu_);
    auto it = endpoints_.find(role);
    if (it == endpoints_.end()) return std::nullopt;
    return it->second;
}

std::uint64_t ListenerControl::attach(std::function<void()> closer) {
    {
        std::lock_guard lock(mu_);
        // Tests stopped_ and not draining_: during a drain a connection can still register, and is
        // closed by stop().
        if (!stopped_) {
            const std::uint64_t key = next_key_++;
            closers_.emplace(key, Closer{std::move(closer), false});
            return key;
        }
    }
    // Too late to register: the closer runs on the caller's thread before this returns, with the
    // lock released, and 0 is returned in place of a key.
    closer();
    return 0;
}

std::uint64_t ListenerControl::attach_listener(std::function<void()> closer) {
    {
        std::lock_guard lock(mu_);
        // stop() sets draining_ too, so this one flag covers both ways of shutting down.
        if (!draining_) {
            const std::uint64_t key = next_key_++;
            closers_.emplace(key, Closer{std::move(closer), true});
            return key;
        }
    }
    closer();
    return 0;
}

void ListenerControl::release(std::uint64_t key) {
    // Declared before the lock because locals are destroyed in reverse order; what the closer
    // captured may run destructors that need mu_.
    std::function<void()> dropped;  // destroyed after unlocking
    std::lock_guard lock(mu_);
    auto it = closers_.find(key);
    if (it == closers_.end()) return;
    dropped = std::move(it->second.close);
    closers_.erase(it);
}

void ListenerControl::set_local_endpoint(ListenerRole role, boost::asio::ip::tcp::endpoint endpoint) {
    std::lock_guard lock(mu_);
    endpoints_[role] = endpoint;
}

ListenerLimits listener_limits(std::uint64_t max_connections, std::uint64_t write_stall_secs,
                               std::uint64_t body_budget_bytes, std::optional<std::uint64_t> descriptor_limit) {
    ListenerLimits limits;
    std::uint64_t cap = std::max<std::uint64_t>(max_connections, 1);
    if (descriptor_limit) {
        // Three eighths of the descriptors, dividing first so that the product cannot overflow:
        // 1024 gives 384, and a limit below 8 gives 0, raised to 1.
        const std::uint64_t share = std::max<std::uint64_t>(*descriptor_limit / 8 * 3, 1);
        cap = std::min(cap, share);
        limits.descriptor_limit = descriptor_limit;
        // A sixteenth of the descriptors, but at least 4: a limit of 32 gives 2, raised to 4.
        // Without a descriptor limit the default stays.
        limits.max_refusals = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(*descriptor_limit / 16, 4, ListenerLimits::kDefaultMaxRefusals));
    }
    limits.max_connections = static_cast<std::size_t>(cap);
    limits.write_stall_timeout = std::chrono::seconds(std::max<std::uint64_t>(write_stall_secs, 1));
    limits.body_budget = static_cast<std::size_t>(body_budget_bytes);
    return limits;
}

void ListenerControl::set_limits(const ListenerLimits& limits) {
    // The first count of the descriptors in use is made here, before serving.
    auto room = limits.descriptor_limit ? std::make_shared<DescriptorRoom>(*limits.descriptor_limit) : nullptr;
    std::lock_guard lock(mu_);
    limits_ = limits;
    descriptor_room_ = std::move(room);
}

std::shared_ptr<DescriptorRoom> ListenerControl::descriptor_room() const {
    std::lock_guard lock(mu_);
    return descriptor_room_;
}

ListenerLimits ListenerControl::limits() const {
    std::lock_guard lock(mu_);
    return limits_;
}

bool ListenerControl::try_open_connection() {
    const std::size_t cap = limits().max_connections;
    std::size_t open = open_connections_.load();
    // A failed exchange reloads open, so the cap is tested again against the current count. Each
    // true must be paired with one connection_closed(), since the unsigned count would wrap below
    // zero.
    while (open < cap) {
        if (open_connections_.compare_exchange_weak(open, open + 1)) return true;
    }
    return false;
}

void ListenerControl::connection_closed() { open_connections_.fetch_sub(1); }

bool ListenerControl::try_start_refusal() {
    const std::size_t cap = limits().max_refusals;
    std::size_t answering = refusals_.load();
    while (answering < cap) {
        if (refusals_.compare_exchange_weak(answering, answering + 1)) return true;
    }
    return false;
}

bool ListenerControl::reserve_body(std::size_t bytes) {
    const std::size_t budget = limits().body_budget;
    std::size_t held = body_bytes_.load();
    // Subtracting avoids overflow in held + bytes, and the first test keeps budget - held from
    // wrapping if the budget was lowered below what is held. With a budget of 100 and 70 held, 30
    // bytes fit and 31 do not.
    while (held <= budget && bytes <= budget - held) {
        if (body_bytes_.compare_exchange_weak(held, held + bytes)) return true;
    }
    return false;
}

void ListenerControl::release_body(std::size_t bytes) { body_bytes_.fetch_sub(bytes); }

void ListenerControl::set_connection_contexts(std::vector<boost::asio::any_io_executor> contexts) {
    std::lock_guard lock(mu_);
    contexts_ = std::move(contexts);
    // Counting starts afresh at zero; places given out earlier keep the old counters alive and are
    // given back there.
    context_load_ = std::make_shared<ContextLoad>(contexts_.size());
}

void ListenerControl::set_context_clocks(std::vector<ContextGauge::CpuTime> clocks,
                                         std::function<ContextGauge::Clock::time_point()> now,
                                         ContextGauge::CpuTime process) {
    std::lock_guard lock(mu_);
    gauge_.emplace(std::move(clocks), std::move(process));
    gauge_now_ = now ? std::move(now) : [] { return ContextGauge::Clock::now(); };
}

namespace {

// A connection's place on its context, given back when the last holder lets go.
struct ContextShare {
    std::shared_ptr<std::vector<std::atomic<std::size_t>>> load;
    std::size_t index;
    // A copy of this struct would give the same place back twice, so it is built in a shared_ptr
    // and shared through that.
    ~ContextShare() { (*load)[index].fetch_sub(1); }
};

}  // namespace

ListenerControl::ConnectionPlace ListenerControl::place_connection(const boost::asio::any_io_executor& fallback) {
    std::lock_guard lock(mu_);
    // Without contexts the share is null, which connection_arrived() takes as nothing to record.
    if (contexts_.empty()) return {fallback, nullptr};
    ContextLoad& load = *context_load_;
    // The context with the fewest open among the first `among`, passing over
    // those that took their share of this window's arrivals when `spare`.
    const auto fewest = [&](std::size_t among, bool spare) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < among; ++i) {
            if (spare && gauge_ && gauge_->crowded(i)) continue;
            // The strict comparison lets the lowest index win a tie: loads 3, 1, 1 choose index 1.
            if (!best || load[i].load() < load[*best].load()) best = i;
        }
        return best;
    };
    const std::size_t in_use =
        gauge_ ? std::min(gauge_->in_use(gauge_now_()), load.size()) : load.size();
    // When all contexts in use are crowded, the least loaded of all is taken, crowded or not. The
    // fallback is computed even when unneeded; its dereference is valid because contexts_ is not
    // empty here.
    const std::size_t best = fewest(in_use, true).value_or(*fewest(load.size(), false));
    // Counted before the lock is released, so the next placement sees this one. Shares are given
    // back without the lock, so a load may drop during the scan.
    load[best].fetch_add(1);
    return {contexts_[best], std::make_shared<ContextShare>(context_load_, best), best};
}

void ListenerControl::connection_arrived(const ConnectionPlace& place) {
    std::lock_guard lock(mu_);
    if (gauge_ && place.share) gauge_->placed(place.context);
}

boost::asio::any_io_executor ListenerControl::accepting_executor(const boost::asio::any_io_executor& fallback) const {
    std::lock_guard lock(mu_);
    return contexts_.empty() ? fallback : contexts_.front();
}

std::vector<std::size_t> ListenerControl::connections_per_context() const {
    std::lock_guard lock(mu_);
    std::vector<std::size_t> out;
    // Empty until contexts are set. The loads are read one by one while connections may end, so
    // their sum need not match any single moment.
    if (context_load_)
        for (const auto& n : *context_load_) out.push_back(n.load());
    return out;
}

}  // namespace brenlow::listener
