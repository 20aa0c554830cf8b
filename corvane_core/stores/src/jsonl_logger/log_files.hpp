#pragma once
// The files of the JSONL log that its writer keeps open between rounds, and
// the rounds themselves: each file's text of a round appended in one write.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/jsonl_logger/trace_files.hpp"
#include "corvane/platform/fs.hpp"
#include "jsonl_logger/trace_folders.hpp"

namespace corvane::jsonl {

// Whole lines of one process, handed to the writer together.
struct Chunk {
    std::string pid;   // short form: names the file and the log records; empty for a round that only tidies up
    std::string text;  // the lines, each with its line feed
    std::uint32_t lines = 0;
    // The kinds of the lines (static texts), kept only while debug records are on.
    std::vector<std::string_view> types;
};

// How many files the writer keeps open with `limit` descriptors allowed to
// the process: a quarter of them, at least 64 and at most 8192; 256 when
// the limit is unknown.
std::size_t open_files_for(std::optional<std::uint64_t> limit);

class LogFiles {
public:
    using Clock = std::chrono::steady_clock;

    // After the process ran short of descriptors, how long every file is
    // closed as soon as it is written.
    static constexpr std::chrono::seconds kShortOfDescriptorsFor{10};
    // How often a round that opens files counts the process's descriptors.
    static constexpr std::chrono::milliseconds kCountEvery{250};

    // `cap`: files kept open at most; past it the least recently written are
    // closed down to three quarters of it. A file not written for
    // `idle_close` is closed too (looked for at most every quarter of it, at
    // the end of a round). With `descriptor_limit`, a round that would open
    // files while the process's descriptors are tight (platform::
    // descriptors_tight) closes the kept ones first and holds none. A file
    // opens in the folder `folders` gives for the current UTC day; when the
    // day changes every kept file closes, so that the new day's lines go to
    // its own folder.
    LogFiles(TraceFolders& folders, std::size_t cap, std::chrono::milliseconds idle_close,
             std::optional<std::uint64_t> descriptor_limit = std::nullopt);

    // One round, on the writer's thread: the chunks of each process appended
    // to its file in one write, in the order they came.
    void write_round(std::vector<Chunk>& round);

    // From any thread: the process is short of descriptors. The next round
    // closes every file, and for kShortOfDescriptorsFor each file is closed
    // as soon as it is written: none is held between writes.
    void release_idle() { release_asked_.store(true, std::memory_order_relaxed); }
    bool release_asked() const { return release_asked_.load(std::memory_order_relaxed); }

    // Read from any thread.
    std::uint64_t opened() const { return opened_.load(std::memory_order_relaxed); }
    std::size_t open_now() const { return open_now_.load(std::memory_order_relaxed); }

private:
    struct Open {
        platform::AppendFile file;
        std::filesystem::path path;
        std::uint64_t round = 0;      // the last round that wrote to it
        Clock::time_point written{};  // when
    };

    void write_file(const std::string& pid, std::string_view text, const std::vector<const Chunk*>& group,
                    Clock::time_point now, bool keep);
    // Whether opening `opening` more files finds the descriptors tight.
    bool tight(Clock::time_point now, std::size_t opening);
    void close_least_recent();
    void close_idle(Clock::time_point now);

    // Opens the process's file of the current day (its folder made anew
    // once when it went missing).
    std::optional<platform::AppendFile> open_file(const std::string& pid, std::filesystem::path& path,
                                                  platform::FsError* err);

    TraceFolders& folders_;
    std::chrono::sys_days day_{};  // the UTC day of the kept files
    const std::size_t cap_;
    const std::chrono::milliseconds idle_close_;
    std::unordered_map<std::string, Open> open_;
    std::uint64_t round_ = 0;
    Clock::time_point next_idle_check_{};
    Clock::time_point hold_none_until_{};  // short of descriptors until then
    std::atomic<bool> release_asked_{false};
    const std::optional<std::uint64_t> descriptor_limit_;
    std::optional<std::size_t> counted_;  // descriptors at the last count
    std::size_t opened_since_count_ = 0;
    Clock::time_point next_count_{};
    std::string text_;  // a round's text of one file, when it has several chunks
    std::atomic<std::uint64_t> opened_{0};
    std::atomic<std::size_t> open_now_{0};
};

// Logs the records of a chunk that reached its file, or, with `failure`,
// did not: one record per line.
void report_chunk(const std::filesystem::path& path, const char* failure, const platform::FsError& err,
                  const Chunk& chunk);

}  // namespace corvane::jsonl
