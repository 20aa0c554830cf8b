// The connections an engine keeps for reuse, given back when the process
// runs short of descriptors.
#include <boost/asio/post.hpp>

#include "engine.hpp"

namespace corvane::http::detail {

namespace {

// How long after the process ran short an engine busy then still closes its
// kept connections when its last transfer ends.
constexpr auto kReleaseWithin = std::chrono::seconds(10);

}  // namespace

CURLM* Engine::open_multi() {
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::socket_callback);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::timer_callback);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    return multi;
}

void Engine::keep_connections_for(std::size_t transfers) {
    // curl keeps four idle connections for each transfer it holds at the
    // moment one is given back: when fewer run than a moment before, the
    // connections of the busier moment are closed as they come back, and
    // opened anew as soon as the transfers come back. The cache is sized for
    // the busiest moment instead (descriptors run short: see release_idle).
    if (transfers <= busiest_ || !multi_) return;
    busiest_ = transfers;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(4 * transfers));
}

void Engine::release_idle() {
    if (stopping_ || !multi_) return;
    release_until_ = std::chrono::steady_clock::now() + kReleaseWithin;
    // The own connections: the idle ones now, the busy ones at their transfer's end.
    kept_own_.close_all();
    for (auto& [id, own] : own_) own->close_at_end();
    release_if_idle();
}

void Engine::release_if_idle() {
    if (!release_until_ || stopping_ || !multi_ || !transfers_.empty()) return;
    const bool due = std::chrono::steady_clock::now() < *release_until_;
    release_until_.reset();
    if (due) close_kept_connections();
}

void Engine::close_kept_connections() {
    // curl offers no way to empty a multi handle's connection cache but
    // closing the handle: a fresh one takes its place.
    CURLM* fresh = open_multi();
    if (!fresh) return;
    CURLM* old = nullptr;
    {
        std::lock_guard lock(gate_);
        old = std::exchange(multi_, fresh);
    }
    busiest_ = 0;  // the fresh handle keeps curl's own measure until busier
    // Closes the kept connections through close_socket; what curl still
    // watched for them goes with it.
    curl_multi_cleanup(old);
    for (auto& [fd, w] : watches_) discard(*w);
    watches_.clear();
    ++timer_generation_;
    deadline_.reset();
    if (timer_expiry_) {
        timer_expiry_.reset();
        timer_->cancel();
    }
}

}  // namespace corvane::http::detail
