#include "brenlow/listener/descriptor_room.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>

#include "corvane/log/log.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/platform/idle_descriptors.hpp"
#include "brenlow/listener/http_listener.hpp"

namespace brenlow::listener {

namespace {

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// True for one caller at most every `every`, marking the time in `at`.
bool due(std::atomic<std::int64_t>& at, std::chrono::milliseconds every) {
    const std::int64_t now = now_ticks();
    std::int64_t last = at.load(std::memory_order_relaxed);
    const auto gap = std::chrono::duration_cast<std::chrono::steady_clock::duration>(every).count();
    if (last != 0 && now - last < gap) return false;
    return at.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

bool once_a_second(std::atomic<std::int64_t>& at) { return due(at, std::chrono::seconds(1)); }

}  // namespace

DescriptorRoom::DescriptorRoom(std::uint64_t limit)
    : limit_(limit), reserve_(std::max<std::uint64_t>(limit / 16, 16)) {}

bool DescriptorRoom::fits(std::optional<std::size_t> in_use) const {
    if (!in_use) return false;
    return *in_use + kPerConnection + reserve_ <= limit_;
}

bool DescriptorRoom::room() {
    // Below half the limit a count up to a second old will do (what was
    // opened since cannot reach it); above, it is counted afresh as the
    // gauge's age limit says.
    auto in_use = gauge_.in_use(kFarCountAge);
    if (!in_use || *in_use * 2 > limit_) in_use = gauge_.in_use();
    if (in_use && corvane::platform::descriptors_tight(*in_use, limit_)) ask_holders(std::chrono::seconds(1));
    return fits(in_use);
}

bool DescriptorRoom::ask_holders(std::chrono::milliseconds every) {
    if (!due(asked_at_, every)) return false;
    corvane::platform::release_idle_descriptors();
    return true;
}

boost::asio::awaitable<bool> DescriptorRoom::make_room() {
    if (ask_holders(kAskEvery)) {
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, kReleaseGrace);
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
    // What the connections taken since the last count hold is known only
    // roughly: a connection is refused on a count that covers them, made
    // at most every kRecountAfter (the accepts wait for it meanwhile).
    std::optional<std::size_t> in_use;
    if (gauge_.noted_since_count()) {
        if (const auto age = gauge_.count_age(); age < kRecountAfter) {
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, kRecountAfter - age);
            co_await pause.async_wait(boost::asio::use_awaitable);
        }
        in_use = gauge_.count_now();
    } else {
        in_use = gauge_.in_use();
    }
    const bool fit = fits(in_use);
    if (!fit && once_a_second(warned_at_))
        corvane::log::warn(kListenerLogTarget, "descriptors short: new connections are refused",
                           {{"in_use", in_use ? static_cast<std::int64_t>(*in_use) : -1},
                            {"limit", static_cast<std::int64_t>(limit_)}});
    co_return fit;
}

}  // namespace brenlow::listener
