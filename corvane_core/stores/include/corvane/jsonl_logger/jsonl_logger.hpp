#pragma once
// The JSONL event log: every kernel event appended as one line of JSON to
// the file of its process, "process-<short pid>.jsonl" in the folder of the
// UTC day below the log's directory (trace_files.hpp: the layout, the bound
// of files per folder and the retention).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "corvane/values/event.hpp"
#include "corvane/values/listener.hpp"

namespace corvane {

inline constexpr std::string_view kJsonlLoggerTarget = "corvane_core::jsonl_logger";

class JsonlLogger final : public KernelListener {
public:
    struct Options {
        // Files the writer keeps open at most; 0: a quarter of the process's
        // descriptor limit, at least 64 and at most 8192 (256 when the limit
        // is unknown). Past it the least recently written are closed.
        std::size_t open_files = 0;
        // A file not written for this long is closed, so that sessions
        // between turns hold no descriptor. When the process runs short of
        // descriptors every file is closed at once, and for a while each is
        // closed after every write.
        std::chrono::milliseconds idle_close{2000};
        // How long a line nobody waits for may wait for more of its process.
        std::chrono::milliseconds linger{250};
    };

    // Building the logger touches nothing on disk; it never creates the directory.
    explicit JsonlLogger(std::filesystem::path dir) : JsonlLogger(std::move(dir), Options{}) {}
    JsonlLogger(std::filesystem::path dir, Options options);
    // Hands every pending line to the writer, which writes them before it stops.
    ~JsonlLogger() override;
    JsonlLogger(const JsonlLogger&) = delete;
    JsonlLogger& operator=(const JsonlLogger&) = delete;

    // Opens the process's file for appending, writes the event's line and
    // closes it, on the calling thread. A failure is logged and loses that
    // one line.
    void record(const KernelEvent& event) const;

    // The listener operations. A line is formed at once and kept with the
    // pending lines of its process; the emitting task never waits for the
    // file. The logger's own writer thread appends a process's lines in the
    // order they came, in one write for all that were handed to it together:
    // `sync_process` hands over the lines of one process and completes once
    // they are in its file, `sync` does so for every process. Lines nobody
    // syncs are handed over once they have waited `linger`, or once their
    // process has many of them. The writer keeps the files of the processes
    // it wrote for in the last `idle_close` open between rounds.
    boost::asio::awaitable<void> on_event(const KernelEvent& event) override;
    // The same line kept at once, unless keeping it would hand its
    // process's lines over (which may wait for the writer): false then.
    bool take_turn_event_now(const KernelEvent& event) override;
    // A round's pieces: their lines are kept without a lock, in a room of
    // the round's own (16 KiB), until another line of the process comes,
    // they are synced or due, the room is full, or the round ends.
    std::unique_ptr<TurnPieces> turn_pieces(const Pid& pid) override;
    // The log reports its own failures (a line it cannot write is logged
    // and dropped): these always complete without one.
    boost::asio::awaitable<Result<void>> sync() override;
    boost::asio::awaitable<Result<void>> sync_process(const Pid& pid) override;

private:
    // The event's line kept with its process's pending lines. With
    // `at_once`, only when that hands nothing over: nothing is kept
    // otherwise (false). The number the writer gave the lines handed over,
    // if any.
    bool keep_line(const KernelEvent& event, bool at_once, std::optional<std::uint64_t>& handed);

public:
    // The file the process's lines written now go to.
    std::filesystem::path file_for(const Pid& pid) const;
    const std::filesystem::path& dir() const { return dir_; }

    // The writer's files: how many it has opened so far and how many are open.
    struct FileStats {
        std::uint64_t opened = 0;
        std::size_t open = 0;
    };
    FileStats file_stats() const;

    // The line of an event: its JSON text (KernelEvent::to_json_line) and a
    // line feed.
    static std::string line_text(const KernelEvent& event);

    struct State;  // the pending lines, the writer and its files

private:
    std::filesystem::path dir_;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
