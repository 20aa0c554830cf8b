/*
 * Gathers lines into one text per process until they are taken as chunks. Lines come in singly
 * through add or in bulk from a LineRing through add_ring, and both keep the time of the oldest
 * line, which take_older compares with its cutoff. Taking moves the text out and removes the
 * entry, so a pid in the map is one with something waiting.
 */
#include "jsonl_logger/pending_lines.hpp"

#include <algorithm>

namespace corvane::jsonl {
namespace {

// Room for a turn's worth of lines at once, so that a process's text rarely grows.
constexpr std::size_t kFirstReserve = 4096;

}  // namespace

std::optional<PendingLines::Added> PendingLines::add(const std::string& pid, std::string_view text,
                                                     std::string_view type, bool keep_type, std::size_t below) {
    // Read before try_emplace, which would make the map non-empty.
    const bool first = by_pid_.empty();
    // Refused before the map is touched, so no empty entry is left behind. This also covers the
    // limit for a fresh entry, which the later check skips.
    if (text.size() >= below) return std::nullopt;
    auto [it, fresh] = by_pid_.try_emplace(pid);
    Entry& entry = it->second;
    if (!fresh && entry.text.size() + text.size() >= below) return std::nullopt;
    if (fresh) {
        entry.since = Clock::now();
        entry.text.reserve(std::max(kFirstReserve, text.size()));
    }
    entry.text += text;
    ++entry.lines;
    if (keep_type) entry.types.push_back(type);
    return Added{entry.text.size(), first};
}

void PendingLines::add_ring(const std::string& pid, LineRing& ring) {
    // An empty ring must not create an entry, or empty() would report lines that don't exist.
    if (ring.empty()) return;
    // Read before the take: once the ring is emptied, the writer's next push sets a new time.
    const auto since = ring.since();
    auto [it, fresh] = by_pid_.try_emplace(pid);
    Entry& entry = it->second;
    if (fresh) {
        entry.since = since;
        entry.text.reserve(kFirstReserve);
    } else {
        entry.since = std::min(entry.since, since);
    }
    entry.lines += ring.take(entry.text);
}

Chunk PendingLines::chunk_of(std::string pid, Entry& entry) {
    return Chunk{std::move(pid), std::move(entry.text), entry.lines, std::move(entry.types)};
}

std::optional<Chunk> PendingLines::take(const std::string& pid) {
    auto node = by_pid_.extract(pid);
    if (node.empty()) return std::nullopt;
    // The extracted node owns its key and entry, so both can be moved without a copy.
    return chunk_of(std::move(node.key()), node.mapped());
}

void PendingLines::take_all(std::vector<Chunk>& out) {
    out.reserve(out.size() + by_pid_.size());
    // Keys inside the map are const, so the pid is copied here while the text is moved.
    for (auto& [pid, entry] : by_pid_) out.push_back(chunk_of(pid, entry));
    by_pid_.clear();
}

std::optional<PendingLines::Clock::time_point> PendingLines::take_older(Clock::time_point cutoff,
                                                                        std::vector<Chunk>& out) {
    std::optional<Clock::time_point> oldest_left;
    for (auto it = by_pid_.begin(); it != by_pid_.end();) {
        if (it->second.since <= cutoff) {
            // The iterator steps on before extract, which invalidates only the iterator to the
            // removed element.
            auto node = by_pid_.extract(it++);
            out.push_back(chunk_of(std::move(node.key()), node.mapped()));
            continue;
        }
        if (!oldest_left || it->second.since < *oldest_left) oldest_left = it->second.since;
        ++it;
    }
    return oldest_left;
}

}  // namespace corvane::jsonl
