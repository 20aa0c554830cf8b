#include "brenlow/server/client_limits.hpp"

#include <chrono>

namespace brenlow::server {

using corvane::platform::MonoDuration;
using corvane::platform::MonoInstant;

namespace {

// The seconds of `d`, rounded up, at least 1.
std::uint64_t whole_secs(MonoDuration d) {
    const auto secs = std::chrono::ceil<std::chrono::seconds>(d).count();
    return secs < 1 ? 1 : static_cast<std::uint64_t>(secs);
}

}  // namespace

// Each key keeps one instant, when its next event is due were events spaced
// evenly (`due`): an event is admitted while `due` is at most the minute's
// other events ahead of now, and moves `due` on by one spacing.
std::optional<std::uint64_t> RateLimit::take(const std::string& key, std::uint64_t per_minute) {
    if (per_minute == 0) return std::nullopt;
    const MonoInstant now = corvane::platform::mono_now();
    const MonoDuration spacing = MonoDuration(std::chrono::minutes(1)) / per_minute;
    const MonoDuration ahead = spacing * static_cast<MonoDuration::rep>(per_minute - 1);
    auto use = [&](Bucket& bucket) -> std::optional<std::uint64_t> {
        if (bucket.due < now) bucket.due = now;
        if (bucket.due - now > ahead) return whole_secs(bucket.due - now - ahead);
        bucket.due += spacing;
        return std::nullopt;
    };
    if (auto known = buckets_.with(key, use)) return *known;
    if (keys_.load(std::memory_order_relaxed) >= kMaxKeys) make_room(now);
    bool added = false;
    auto verdict = buckets_.get_or_insert_with(
        key,
        [&] {
            added = true;
            return Bucket{now};
        },
        use);
    if (added) keys_.fetch_add(1, std::memory_order_relaxed);
    return verdict;
}

void RateLimit::make_room(MonoInstant now) {
    buckets_.retain([now](const std::string&, const Bucket& bucket) { return bucket.due > now; });
    if (buckets_.size() > kMaxKeys / 4 * 3) buckets_.clear();
    keys_.store(buckets_.size(), std::memory_order_relaxed);
}

namespace {

// One live thing of a key: taken off its count when the last copy goes.
class Held {
public:
    using Counts = corvane::async::ShardedMap<std::string, std::uint64_t>;
    Held(std::shared_ptr<Counts> counts, std::string key) : counts(std::move(counts)), key(std::move(key)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        counts->remove_when(key, [](std::uint64_t& n) {
            if (n > 0) --n;
            return n == 0;
        });
    }

private:
    std::shared_ptr<Counts> counts;
    std::string key;
};

}  // namespace

LiveCount::LiveCount() : counts_(std::make_shared<Counts>()) {}

std::optional<LiveCount::Lease> LiveCount::acquire(const std::string& key, std::uint64_t limit) {
    const bool admitted = counts_->get_or_insert_with(
        key, [] { return std::uint64_t{0}; },
        [limit](std::uint64_t& n) {
            if (limit != 0 && n >= limit) return false;
            ++n;
            return true;
        });
    if (!admitted) return std::nullopt;
    return Lease(std::make_shared<const Held>(counts_, key));
}

std::uint64_t LiveCount::count(const std::string& key) const { return counts_->get(key).value_or(0); }

}  // namespace brenlow::server
