#pragma once
// The lines of each process that wait to be handed to the JSONL log's
// writer, by short pid. The logger guards each with a lock of its own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jsonl_logger/line_ring.hpp"
#include "jsonl_logger/log_files.hpp"

namespace corvane::jsonl {

class PendingLines {
public:
    using Clock = std::chrono::steady_clock;

    struct Added {
        std::size_t bytes = 0;  // the process's pending text now
        bool first = false;     // nothing of any process was pending here before
    };

    // Appends one line (its text ends in a line feed); `type` is kept with it
    // when `keep_type`. Only when the process's pending text stays below
    // `below` bytes with it: nothing otherwise (and nothing appended).
    std::optional<Added> add(const std::string& pid, std::string_view text, std::string_view type, bool keep_type,
                             std::size_t below = SIZE_MAX);

    // What waits in a running turn's ring of the process (LineRing),
    // appended; its lines count from the time the ring's first came.
    void add_ring(const std::string& pid, LineRing& ring);

    // The process's pending text, taken; nothing when none waits.
    std::optional<Chunk> take(const std::string& pid);
    // Every process's pending text, taken.
    void take_all(std::vector<Chunk>& out);
    // The pending text of every process whose oldest pending line came at or
    // before `cutoff`, taken. Returns when the oldest line left came.
    std::optional<Clock::time_point> take_older(Clock::time_point cutoff, std::vector<Chunk>& out);

    bool empty() const { return by_pid_.empty(); }

private:
    struct Entry {
        std::string text;
        std::uint32_t lines = 0;
        std::vector<std::string_view> types;
        Clock::time_point since{};  // when the oldest of them came
    };

    static Chunk chunk_of(std::string pid, Entry& entry);

    std::unordered_map<std::string, Entry> by_pid_;
};

}  // namespace corvane::jsonl
