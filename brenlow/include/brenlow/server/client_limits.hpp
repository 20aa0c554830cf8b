#pragma once
// What one key (a client address, a session) may do: at most so many events
// a minute (RateLimit) and at most so many things alive at once (LiveCount).
// Both are sharded hash maps, one shard lock for one look-up, so a check
// costs the same however many keys there are. Everything is kept in memory
// (a restart forgets it); times come from the monotonic clock (a test's
// manual clock).
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "corvane/async/sharded_map.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::server {

// At most `per_minute` events a minute for each key, as a bucket of that
// many that refills evenly over the minute: a key may spend its whole minute
// at once, then one more each 60/`per_minute` seconds.
class RateLimit {
public:
    // Keys kept at most. Past it the keys whose bucket is full again (they
    // say nothing any more) are dropped, and when that frees too little,
    // every key is: the limit then starts again for all.
    static constexpr std::size_t kMaxKeys = 65536;

    // Nothing when the event is admitted (and counted); else the whole
    // seconds, at least 1, until one more would be. `per_minute` 0 admits
    // everything and counts nothing.
    std::optional<std::uint64_t> take(const std::string& key, std::uint64_t per_minute);

private:
    struct Bucket {
        corvane::platform::MonoInstant due{};
    };
    void make_room(corvane::platform::MonoInstant now);

    corvane::async::ShardedMap<std::string, Bucket> buckets_;
    std::atomic<std::size_t> keys_{0};
};

// At most `limit` live things for each key. A thing is counted while its
// lease lives; the lease's end (the last copy of it dropped) takes it off.
class LiveCount {
public:
    using Lease = std::shared_ptr<const void>;

    LiveCount();
    // A lease on one more live thing of `key`; nothing when `key` has
    // `limit` already. `limit` 0 gives a lease that counts nothing.
    std::optional<Lease> acquire(const std::string& key, std::uint64_t limit);
    // The live things of `key` now.
    std::uint64_t count(const std::string& key) const;

private:
    using Counts = corvane::async::ShardedMap<std::string, std::uint64_t>;
    std::shared_ptr<Counts> counts_;  // shared with every lease
};

}  // namespace brenlow::server
