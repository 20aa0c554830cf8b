// The connections own transfers left open for later requests.
#include "corvane/platform/descriptor.hpp"
#include "own_transfer.hpp"

namespace corvane::http::detail {

namespace {

// How long an idle connection is kept (as long as libcurl keeps one).
constexpr auto kMostIdle = std::chrono::seconds(118);
// Connections kept for each transfer of the busiest moment.
constexpr std::size_t kKeptPerTransfer = 4;

}  // namespace

std::optional<OwnConnection> KeptOwnConnections::take(const std::string& origin) {
    auto it = by_origin_.find(origin);
    if (it == by_origin_.end()) return std::nullopt;
    auto& idle = it->second;
    const auto now = std::chrono::steady_clock::now();
    std::optional<OwnConnection> found;
    // The most recently used first: the one least likely to have been closed.
    while (!idle.empty() && !found) {
        OwnConnection connection = std::move(idle.back());
        idle.pop_back();
        --count_;
        // A connection with something to read between answers was closed
        // by its peer (or holds bytes nobody asked for): it is let go.
        if (now - connection.idle_since < kMostIdle &&
            !platform::descriptor_readiness(connection.lowest().native_handle()).readable)
            found = std::move(connection);
    }
    if (idle.empty()) by_origin_.erase(it);
    return found;
}

void KeptOwnConnections::give(const std::string& origin, OwnConnection connection) {
    const auto now = std::chrono::steady_clock::now();
    if (count_ >= kKeptPerTransfer * std::max<std::size_t>(busiest_, 1)) return;
    auto& idle = by_origin_[origin];
    // The oldest of a server's connections goes once it has idled too long.
    while (!idle.empty() && now - idle.front().idle_since >= kMostIdle) {
        idle.pop_front();
        --count_;
    }
    idle.push_back(std::move(connection));
    ++count_;
}

void KeptOwnConnections::note_running(std::size_t running) { busiest_ = std::max(busiest_, running); }

void KeptOwnConnections::close_all() {
    by_origin_.clear();
    count_ = 0;
    busiest_ = 0;
}

}  // namespace corvane::http::detail
