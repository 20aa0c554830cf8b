#include "corvane_tools/pagedrift/response_cache.hpp"

#include <algorithm>
#include <chrono>

namespace corvane::tools::pagedrift {
namespace {

// Longer lifetimes are held here, far beyond any process's life.
constexpr std::uint64_t kMaxLifetimeSecs = 100ULL * 365 * 24 * 3600;

}  // namespace

ResponseCache::ResponseCache(std::uint64_t lifetime_secs, std::size_t capacity)
    : entries_(capacity),
      lifetime_(std::chrono::seconds(lifetime_secs == 0 ? kMaxLifetimeSecs
                                                        : std::min(lifetime_secs, kMaxLifetimeSecs))) {}

std::optional<std::string> response_cache_get(ResponseCache& cache, const std::string& key, std::uint64_t ttl_secs) {
    auto entry = cache.entries().get(key);
    if (!entry) return std::nullopt;
    const auto elapsed = platform::mono_now() - entry->stored;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (whole < 0 || static_cast<std::uint64_t>(whole) >= ttl_secs) return std::nullopt;
    return std::move(entry->body);
}

void response_cache_put(ResponseCache& cache, std::string key, std::string body) {
    cache.entries().put(key, CachedResponse{std::move(body), platform::mono_now()}, cache.lifetime());
}

}  // namespace corvane::tools::pagedrift
