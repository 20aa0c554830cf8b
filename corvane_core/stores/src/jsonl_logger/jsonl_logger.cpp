#include "corvane/jsonl_logger/jsonl_logger.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/idle_descriptors.hpp"
#include "corvane/platform/thread.hpp"
#include "jsonl_logger/line_ring.hpp"
#include "jsonl_logger/log_files.hpp"
#include "jsonl_logger/pending_lines.hpp"
#include "jsonl_logger/trace_folders.hpp"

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
// The scratch line kept on a thread between events.
constexpr std::size_t kScratchKept = std::size_t{64} << 10;
// The lines a round of a turn writes without a lock before they join its
// process's pending lines under the lock.
constexpr std::size_t kRingBytes = std::size_t{16} << 10;
// Chunks are handed over when they are due (waited for, old or large): the
// writer only gathers those that come together.
constexpr std::chrono::milliseconds kWriterLinger{10};
constexpr std::string_view kCannotWrite = "the JSONL log cannot write: ";
// The writer's idle files are looked for at least this often while any is open.
constexpr std::chrono::milliseconds kMinTick{10};

// Appends the event's line (its JSON text and a line feed; only the line
// feed when it has no text) to `out`.
void append_line(const KernelEvent& event, std::string& out) {
    const std::size_t from = out.size();
    try {
        event.append_json(out);
    } catch (const std::exception&) {
        out.resize(from);
    }
    out.push_back('\n');
}

// The event's line in this thread's scratch line, valid until the next; no
// allocation of its own for each event.
std::string_view scratch_line(const KernelEvent& event) {
    thread_local std::string scratch;
    // A rare large event does not keep its room on the thread.
    if (scratch.capacity() > kScratchKept) std::string().swap(scratch);
    scratch.clear();
    append_line(event, scratch);
    return scratch;
}

std::chrono::sys_days today() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

// Opens the process's file of the day, appends the chunk's text and closes it.
void append_chunk(jsonl::TraceFolders& folders, const Chunk& chunk) {
    platform::FsError err;
    const char* failure = nullptr;
    const auto path = folders.file_for(chunk.pid, today(), &err);
    if (!err.message.empty()) {
        failure = "failed to open JSONL log file";
    } else if (auto file = platform::AppendFile::open(path, &err)) {
        if (!file->write_all(chunk.text, &err)) failure = "failed to write JSONL log";
    } else {
        failure = "failed to open JSONL log file";
    }
    jsonl::report_chunk(path, failure, err, chunk);
}

}  // namespace

// The pending lines are kept in shards by process, each under its own lock,
// so that the tasks of many processes seldom wait for each other.
constexpr std::size_t kShards = 16;

// What the logger shares with its flusher thread. A process's lines go to
// the writer only under its shard's lock, so its chunks reach the writer, and
// so its file, in the order of their lines.
struct JsonlLogger::State {
    struct Shard {
        std::mutex mu;
        jsonl::PendingLines pending;
        // The rings of the running rounds of this shard's processes: their
        // lines join the pending lines of their process (take_rings) before
        // any other line of it, and whenever its lines are handed over.
        std::vector<std::pair<std::string, jsonl::LineRing*>> rings;
    };

    State(const std::filesystem::path& dir, const Options& options)
        : linger(options.linger),
          tick(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(options.idle_close / 2), kMinTick)),
          folders(dir),
          files(folders, options.open_files ? options.open_files : jsonl::open_files_for(platform::open_descriptor_limit()),
                options.idle_close, platform::open_descriptor_limit()) {
        writer = std::make_unique<duckdb::BatchWriter<Chunk>>(
            [this](std::vector<Chunk>& round) { files.write_round(round); }, kQueueCapacity, kMaxRound, kWriterLinger);
        writer->name_threads("jsonl");
        flusher = std::thread([this] {
            platform::name_this_thread("jsonl-flusher");
            run_flusher();
        });
        // Short of descriptors, the process gets back the files kept open.
        holder.emplace([this] {
            files.release_idle();
            poke();
        });
    }

    // Stops the flusher, then hands every pending line to the writer and
    // waits for the writer to write them and stop.
    ~State() {
        holder.reset();
        {
            std::lock_guard lock(flusher_mu);
            stopping = true;
        }
        cv.notify_all();
        flusher.join();
        hand_over_all();
        writer.reset();
    }

    Shard& shard_of(const std::string& pid) { return shards[std::hash<std::string>{}(pid) % kShards]; }

    // Under the shard's lock: what the rings of `pid` (of every process
    // when none is named) hold joins the pending lines. A ring written to
    // while it was taken may hold a line that came meanwhile: the flusher
    // looks again (the caller pokes it when this says so).
    static bool take_rings(Shard& shard, const std::string* pid) {
        bool left = false;
        for (auto& [owner, ring] : shard.rings) {
            if (pid && owner != *pid) continue;
            shard.pending.add_ring(owner, *ring);
            left = left || !ring->empty();
        }
        return left;
    }

    // Under the chunk's shard's lock: the chunk goes to the writer; its
    // number there.
    std::uint64_t hand_over(Chunk chunk) {
        // A file may be open now: the flusher looks after it.
        if (!handed_since_tick.exchange(true, std::memory_order_relaxed)) poke();
        return writer->push(std::move(chunk));
    }

    // A ring's first line came: the flusher is poked only when it may wait
    // for no lines (a ring's lines are due after every line it waits for).
    // The fence pairs with the flusher's: either it sees the line, or this
    // sees that it does not know of any.
    void ring_started() {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!lines_due_known.load(std::memory_order_relaxed)) poke();
    }

    // The flusher looks again (once for any number of pokes). Its lock is
    // taken under a shard's, never the other way round.
    void poke() {
        if (wake_flusher.load(std::memory_order_relaxed)) return;
        {
            std::lock_guard lock(flusher_mu);
            wake_flusher.store(true, std::memory_order_relaxed);
        }
        cv.notify_one();
    }

    // Takes the lines pending in `shard` that `take` picks and hands them
    // over, under the shard's lock.
    template <class Take>
    void hand_over_from(Shard& shard, Take&& take) {
        std::vector<Chunk> chunks;
        std::lock_guard lock(shard.mu);
        take(shard, chunks);
        for (auto& chunk : chunks) hand_over(std::move(chunk));
    }

    void hand_over_all() {
        bool left = false;
        for (auto& shard : shards)
            hand_over_from(shard, [&](Shard& s, std::vector<Chunk>& out) {
                left = take_rings(s, nullptr) || left;
                s.pending.take_all(out);
            });
        if (left) poke();
    }

    // Hands over the lines that waited `linger`, with those that would within
    // the next quarter of it; while files may be open, gives the writer a
    // round now and then, in which it closes the idle ones.
    void run_flusher() {
        auto last_tick = Clock::now();
        std::unique_lock lock(flusher_mu);
        while (!stopping) {
            // A poke from now on is seen by the wait below.
            wake_flusher.store(false, std::memory_order_relaxed);
            lines_due_known.store(false, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            lock.unlock();
            const auto now = Clock::now();
            std::optional<Clock::time_point> oldest_left;
            const auto older = [&](Clock::time_point t) {
                if (!oldest_left || t < *oldest_left) oldest_left = t;
            };
            const auto cutoff = now - (linger - linger / 4);
            for (auto& shard : shards) {
                hand_over_from(shard, [&](Shard& s, std::vector<Chunk>& out) {
                    // A ring's lines are due as a pending process's are.
                    for (auto& [owner, ring] : s.rings) {
                        if (ring->empty()) continue;
                        if (ring->since() <= cutoff) s.pending.add_ring(owner, *ring);
                        if (!ring->empty()) older(ring->since());
                    }
                    if (s.pending.empty()) return;
                    if (const auto left = s.pending.take_older(cutoff, out)) older(*left);
                });
            }
            std::optional<Clock::time_point> wake_at;
            if (oldest_left) {
                wake_at = *oldest_left + linger;
                lines_due_known.store(true, std::memory_order_relaxed);
            }
            if (files.release_asked()) {
                // A round now, at whose end the files close.
                handed_since_tick.store(false, std::memory_order_relaxed);
                writer->push(Chunk{});
                last_tick = now;
            }
            if (handed_since_tick.load(std::memory_order_relaxed) || files.open_now() > 0) {
                if (now >= last_tick + tick) {
                    handed_since_tick.store(false, std::memory_order_relaxed);
                    writer->push(Chunk{});
                    last_tick = now;
                }
                wake_at = wake_at ? std::min(*wake_at, last_tick + tick) : last_tick + tick;
            }
            lock.lock();
            const auto woken = [&] { return stopping || wake_flusher.load(std::memory_order_relaxed); };
            if (wake_at)
                cv.wait_until(lock, *wake_at, woken);
            else
                cv.wait(lock, woken);
        }
    }

    const std::chrono::milliseconds linger;
    const std::chrono::milliseconds tick;
    jsonl::TraceFolders folders;
    jsonl::LogFiles files;  // the writer's thread only (but its counters)
    std::unique_ptr<duckdb::BatchWriter<Chunk>> writer;

    std::array<Shard, kShards> shards;
    std::atomic<bool> handed_since_tick{false};

    std::mutex flusher_mu;
    std::condition_variable cv;  // the flusher waits here
    std::atomic<bool> wake_flusher{false};
    // The flusher knows when lines it waits for are due (ring_started).
    std::atomic<bool> lines_due_known{false};
    bool stopping = false;  // under flusher_mu
    std::thread flusher;
    std::optional<platform::IdleDescriptorHolder> holder;
};

JsonlLogger::JsonlLogger(std::filesystem::path dir, Options options)
    : dir_(std::move(dir)), state_(std::make_unique<State>(dir_, options)) {}

JsonlLogger::~JsonlLogger() = default;

std::filesystem::path JsonlLogger::file_for(const Pid& pid) const {
    return state_->folders.peek(pid.short_str(), today());
}

JsonlLogger::FileStats JsonlLogger::file_stats() const {
    return FileStats{state_->files.opened(), state_->files.open_now()};
}

std::string JsonlLogger::line_text(const KernelEvent& event) {
    std::string text;
    append_line(event, text);
    return text;
}

void JsonlLogger::record(const KernelEvent& event) const {
    Chunk chunk{event.pid().short_str(), line_text(event), 1, {event.event_type()}};
    append_chunk(state_->folders, chunk);
}

bool JsonlLogger::keep_line(const KernelEvent& event, bool at_once, std::optional<std::uint64_t>& handed) {
    // Written into this thread's scratch line and copied into the pending text.
    const std::string_view text = scratch_line(event);
    const std::string pid = event.pid().short_str();
    const bool keep_type = log::enabled(log::Level::Debug);
    bool kept = true;
    bool left = false;
    auto& shard = state_->shard_of(pid);
    {
        std::lock_guard lock(shard.mu);
        left = State::take_rings(shard, &pid);
        const auto added =
            shard.pending.add(pid, text, event.event_type(), keep_type, at_once ? kHandOverBytes : SIZE_MAX);
        if (!added) {
            kept = false;
        } else {
            if (added->first) state_->poke();  // the flusher may have had nothing to wait for
            if (added->bytes >= kHandOverBytes) handed = state_->hand_over(std::move(*shard.pending.take(pid)));
        }
    }
    if (left) state_->poke();
    return kept;
}

boost::asio::awaitable<void> JsonlLogger::on_event(const KernelEvent& event) {
    std::optional<std::uint64_t> handed;
    (void)keep_line(event, false, handed);
    // A process that writes much waits when the writer falls behind.
    if (handed) co_await state_->writer->room_for(*handed);
}

bool JsonlLogger::take_turn_event_now(const KernelEvent& event) {
    std::optional<std::uint64_t> handed;
    return keep_line(event, true, handed);
}

namespace {

// The lines of a round's pieces, written into a ring of the round's own
// without a lock; the ring joins its process's pending lines under the
// shard's lock when they are handed over, when another line of the process
// comes and when the round ends. A piece whose line does not fit is left to
// on_turn_event, which takes the ring's lines with it.
class RoundPieces final : public KernelListener::TurnPieces {
public:
    RoundPieces(JsonlLogger::State& state, std::string pid)
        : state_(state), pid_(std::move(pid)), shard_(state.shard_of(pid_)), ring_(kRingBytes) {
        std::lock_guard lock(shard_.mu);
        shard_.rings.emplace_back(pid_, &ring_);
    }

    ~RoundPieces() override {
        bool came = false;
        {
            std::lock_guard lock(shard_.mu);
            came = !ring_.empty();
            shard_.pending.add_ring(pid_, ring_);
            std::erase_if(shard_.rings, [&](const auto& r) { return r.second == &ring_; });
        }
        // The flusher may have had nothing to wait for.
        if (came) state_.ring_started();
    }

    RoundPieces(const RoundPieces&) = delete;
    RoundPieces& operator=(const RoundPieces&) = delete;

    bool take(const KernelEvent& event) override {
        // With debug records on, a line's kind goes with it: the locked way keeps it.
        if (log::enabled(log::Level::Debug)) return false;
        bool first = false;
        if (!ring_.push(scratch_line(event), first)) return false;
        if (first) state_.ring_started();
        return true;
    }

private:
    JsonlLogger::State& state_;
    const std::string pid_;
    JsonlLogger::State::Shard& shard_;
    jsonl::LineRing ring_;
};

}  // namespace

std::unique_ptr<KernelListener::TurnPieces> JsonlLogger::turn_pieces(const Pid& pid) {
    return std::make_unique<RoundPieces>(*state_, pid.short_str());
}

boost::asio::awaitable<Result<void>> JsonlLogger::sync_process(const Pid& pid) {
    std::optional<std::uint64_t> handed;
    const std::string short_pid = pid.short_str();
    auto& shard = state_->shard_of(short_pid);
    bool left = false;
    {
        std::lock_guard lock(shard.mu);
        left = State::take_rings(shard, &short_pid);
        if (auto chunk = shard.pending.take(short_pid)) handed = state_->hand_over(std::move(*chunk));
    }
    if (left) state_->poke();
    // Nothing pending: what the process had went to the writer earlier, and
    // everything handed over so far covers it.
    // (The log's rounds write what they can and log the rest: its writer
    // never fails a wait.)
    if (handed) return state_->writer->written_result(*handed, kCannotWrite);
    return state_->writer->sync_result(kCannotWrite);
}

boost::asio::awaitable<Result<void>> JsonlLogger::sync() {
    state_->hand_over_all();
    return state_->writer->sync_result(kCannotWrite);
}

}  // namespace corvane
