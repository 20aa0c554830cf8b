#include "corvane/jsonl_logger/jsonl_logger.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/util/json_write.hpp"
#include "corvane/util/time_format.hpp"
#include "jsonl_logger/log_files.hpp"
#include "jsonl_logger/pending_lines.hpp"

namespace corvane {
namespace {

using jsonl::Chunk;
using Clock = std::chrono::steady_clock;

// Chunks that may wait for the writer before a task handing one over waits
// for room, and chunks written in one round at most.
constexpr std::size_t kQueueCapacity = 1024;
constexpr std::size_t kMaxRound = 1024;
// A process's pending text of this size goes to the writer at once.
constexpr std::size_t kHandOverBytes = std::size_t{32} << 10;
// Chunks are handed over when they are due (waited for, old or large): the
// writer only gathers those that come together.
constexpr std::chrono::milliseconds kWriterLinger{10};
// The writer's idle files are looked for at least this often while any is open.
constexpr std::chrono::milliseconds kMinTick{10};

// Opens the file, appends the chunk's text and closes it.
void append_chunk(const std::filesystem::path& path, const Chunk& chunk) {
    platform::FsError err;
    const char* failure = nullptr;
    if (auto file = platform::AppendFile::open(path, &err)) {
        if (!file->write_all(chunk.text, &err)) failure = "failed to write JSONL log";
    } else {
        failure = "failed to open JSONL log file";
    }
    jsonl::report_chunk(path, failure, err, chunk);
}

// The JSON line of a streamed piece, written directly: the same text as
// KernelEvent::to_json_line gives.
std::string token_line(const events::Token& e) {
    std::string out;
    out.reserve(160 + e.token.size());
    out += R"({"type":"token","pid":")";
    out += e.pid.hyphenated();
    out += R"(","session_id":)";
    util::append_json_string_or_null(out, e.session_id);
    out += R"(,"user_id":)";
    util::append_json_string_or_null(out, e.user_id);
    out += R"(,"token":)";
    util::append_json_string(out, std::string_view(e.token));
    if (e.final_answer) out += R"(,"final_answer":true)";
    out += R"(,"timestamp":")";
    out += util::format_rfc3339(e.timestamp);
    out += "\"}\n";
    return out;
}

}  // namespace

// What the logger shares with its flusher thread. Every hand-over to the
// writer happens under `mu`, so a process's chunks reach the writer, and
// so its file, in the order of their lines.
struct JsonlLogger::State {
    State(const std::filesystem::path& dir, const Options& options)
        : linger(options.linger),
          tick(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(options.idle_close / 2), kMinTick)),
          files(dir, options.open_files ? options.open_files : jsonl::open_files_for(platform::open_descriptor_limit()),
                options.idle_close) {
        writer = std::make_unique<duckdb::BatchWriter<Chunk>>(
            [this](std::vector<Chunk>& round) { files.write_round(round); }, kQueueCapacity, kMaxRound, kWriterLinger);
        flusher = std::thread([this] { run_flusher(); });
    }

    // Stops the flusher, then hands every pending line to the writer and
    // waits for the writer to write them and stop.
    ~State() {
        {
            std::lock_guard lock(mu);
            stopping = true;
        }
        cv.notify_all();
        flusher.join();
        {
            std::lock_guard lock(mu);
            hand_over_all();
        }
        writer.reset();
    }

    // Under `mu`: the chunk goes to the writer; its number there.
    std::uint64_t hand_over(Chunk chunk) {
        if (!handed_since_tick) {
            handed_since_tick = true;
            poke();  // a file may be open now: the flusher looks after it
        }
        return writer->push(std::move(chunk));
    }

    // Under `mu`: the flusher looks again (once for any number of pokes).
    void poke() {
        if (wake_flusher) return;
        wake_flusher = true;
        cv.notify_one();
    }

    void hand_over_all() {
        scratch.clear();
        pending.take_all(scratch);
        for (auto& chunk : scratch) hand_over(std::move(chunk));
        scratch.clear();
    }

    // Hands over the lines that waited `linger`, with those that would within
    // the next quarter of it; while files may be open, gives the writer a
    // round now and then, in which it closes the idle ones.
    void run_flusher() {
        std::unique_lock lock(mu);
        std::vector<Chunk> due;
        auto last_tick = Clock::now();
        while (!stopping) {
            const auto now = Clock::now();
            std::optional<Clock::time_point> wake_at;
            if (!pending.empty()) {
                const auto oldest_left = pending.take_older(now - (linger - linger / 4), due);
                for (auto& chunk : due) hand_over(std::move(chunk));
                due.clear();
                if (oldest_left) wake_at = *oldest_left + linger;
            }
            if (handed_since_tick || files.open_now() > 0) {
                if (now >= last_tick + tick) {
                    writer->push(Chunk{});
                    handed_since_tick = false;
                    last_tick = now;
                }
                wake_at = wake_at ? std::min(*wake_at, last_tick + tick) : last_tick + tick;
            }
            wake_flusher = false;  // what it poked for, it has seen
            if (wake_at)
                cv.wait_until(lock, *wake_at, [&] { return stopping || wake_flusher; });
            else
                cv.wait(lock, [&] { return stopping || wake_flusher; });
        }
    }

    const std::chrono::milliseconds linger;
    const std::chrono::milliseconds tick;
    jsonl::LogFiles files;  // the writer's thread only (but its counters)
    std::unique_ptr<duckdb::BatchWriter<Chunk>> writer;

    std::mutex mu;
    std::condition_variable cv;  // the flusher waits here
    jsonl::PendingLines pending;
    std::vector<Chunk> scratch;
    bool handed_since_tick = false;
    bool wake_flusher = false;
    bool stopping = false;
    std::thread flusher;
};

JsonlLogger::JsonlLogger(std::filesystem::path dir, Options options)
    : dir_(std::move(dir)), state_(std::make_unique<State>(dir_, options)) {}

JsonlLogger::~JsonlLogger() = default;

std::filesystem::path JsonlLogger::file_for(const Pid& pid) const { return dir_ / jsonl::file_name(pid.short_str()); }

JsonlLogger::FileStats JsonlLogger::file_stats() const {
    return FileStats{state_->files.opened(), state_->files.open_now()};
}

std::string JsonlLogger::line_text(const KernelEvent& event) {
    if (const auto* token = event.as<events::Token>()) return token_line(*token);
    std::string text;
    try {
        text = event.to_json_line();
    } catch (const std::exception&) {
        text.clear();
    }
    text.push_back('\n');
    return text;
}

void JsonlLogger::record(const KernelEvent& event) const {
    Chunk chunk{event.pid().short_str(), line_text(event), 1, {event.event_type()}};
    append_chunk(dir_ / jsonl::file_name(chunk.pid), chunk);
}

boost::asio::awaitable<void> JsonlLogger::on_event(const KernelEvent& event) {
    const std::string text = line_text(event);
    const std::string pid = event.pid().short_str();
    const bool keep_type = log::enabled(log::Level::Debug);
    std::optional<std::uint64_t> handed;
    {
        std::lock_guard lock(state_->mu);
        const auto added = state_->pending.add(pid, text, event.event_type(), keep_type);
        if (added.first) state_->poke();  // the flusher may have had nothing to wait for
        if (added.bytes >= kHandOverBytes) handed = state_->hand_over(std::move(*state_->pending.take(pid)));
    }
    // A process that writes much waits when the writer falls behind.
    if (handed) co_await state_->writer->room_for(*handed);
}

boost::asio::awaitable<void> JsonlLogger::sync_process(const Pid& pid) {
    std::optional<std::uint64_t> handed;
    {
        std::lock_guard lock(state_->mu);
        if (auto chunk = state_->pending.take(pid.short_str())) handed = state_->hand_over(std::move(*chunk));
    }
    // Nothing pending: what the process had went to the writer earlier, and
    // everything handed over so far covers it.
    if (handed)
        co_await state_->writer->written(*handed);
    else
        co_await state_->writer->sync();
}

boost::asio::awaitable<void> JsonlLogger::sync() {
    {
        std::lock_guard lock(state_->mu);
        state_->hand_over_all();
    }
    co_await state_->writer->sync();
}

}  // namespace corvane
