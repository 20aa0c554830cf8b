#pragma once
// The response bodies a loaded web-fetch (or PDF) tool keeps for reuse,
// keyed by the request. Bounded: at most 256 entries, the least recently
// used going first, and an entry older than its lifetime is dropped when
// it is next looked up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane/platform/clock.hpp"
#include "corvane/util/bounded_map.hpp"

namespace corvane::tools::pagedrift {

struct CachedResponse {
    std::string body;
    platform::MonoInstant stored;
};

class ResponseCache {
public:
    static constexpr std::size_t kCapacity = 256;

    // `lifetime_secs`: how long a stored body is kept (0: as long as room allows).
    explicit ResponseCache(std::uint64_t lifetime_secs = 0, std::size_t capacity = kCapacity);

    util::BoundedMap<CachedResponse>& entries() { return entries_; }
    platform::MonoDuration lifetime() const { return lifetime_; }

private:
    util::BoundedMap<CachedResponse> entries_;
    platform::MonoDuration lifetime_;
};

// The body stored under `key` fewer than `ttl_secs` whole seconds ago.
std::optional<std::string> response_cache_get(ResponseCache& cache, const std::string& key, std::uint64_t ttl_secs);
// Stores (or replaces) the body under the key, as of now.
void response_cache_put(ResponseCache& cache, std::string key, std::string body);

}  // namespace corvane::tools::pagedrift
