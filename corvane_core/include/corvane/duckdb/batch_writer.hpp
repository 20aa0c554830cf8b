#pragma once
// The one writer of a store: a thread of its own that takes everything queued
// since its last round and writes it in one transaction (group commit).
// Callers queue without touching the database and wait, when they must know
// their row is stored, for the commit of the round that holds it; one commit
// serves every row that arrived while the previous one ran.
//
// A round starts as soon as somebody waits for a queued item, a whole round
// is queued, or the writer stops. Items nobody waits for gather for at most
// `linger` first, so that a turn's events, queued one by one while it runs,
// go out in the one round its end asks for instead of one round each.
//
// A writer with a journal (Journaled) makes an item safe by its record in the
// journal file instead: a second thread appends the records queued since its
// last round in one write and, when somebody waits, forces them to the disk
// with one data sync, so sync() costs one small write however many stores'
// rows it covers. The database then takes the items in large rounds, after
// `apply_linger` or as soon as a reader needs them: every reader of the file
// passes the file's ApplyBarrier, which writes what is queued first. A
// writer that starts over a journal whose records its database lacks (the
// process was killed) writes those first.
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/duckdb/apply_barrier.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/seq_waiters.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/log_file.hpp"

namespace corvane::duckdb {

struct WriterStats {
    std::size_t capacity = 0;
    std::uint64_t queued = 0;   // items waiting now
    std::uint64_t peak = 0;     // most items waiting at once
    std::uint64_t written = 0;  // items handed to the write function
    std::uint64_t rounds = 0;   // write calls (transactions)
};

inline constexpr std::string_view kWriterLogTarget = "corvane_core::store_writer";

// How a writer keeps its journal.
template <class T>
struct Journaled {
    std::string path;  // the journal file (journal_path of the database)
    std::function<void(const T&, JournalOut&)> encode;
    // Nothing for a record that does not read back; it is skipped.
    std::function<std::optional<T>(JournalIn&)> decode;
    // The database's mark (read_journal_mark): records up to it are in the
    // database already.
    std::uint64_t applied = 0;
    // Readers of the database file wait here for what is queued.
    std::shared_ptr<ApplyBarrier> barrier;
    // How long the database may lag behind the journal when nobody reads.
    std::chrono::milliseconds apply_linger{1000};
    // Past this size the journal starts over once the database holds all of
    // it: under steady traffic the database is never quite level with the
    // journal at an append, so without a bound the file would only grow.
    std::uint64_t restart_bytes = 64ull << 20;
};

template <class T>
class BatchWriter {
public:
    // Writes one round, in order. It handles its own failures.
    using Write = std::function<void(std::vector<T>&)>;
    // The same for a writer with a journal: `first` is the journal position
    // of round[0] (round[i] has first + i); the write stamps the position of
    // the last item it stores (stamp_journal_mark) in the same transaction.
    using JournaledWrite = std::function<void(std::vector<T>&, std::uint64_t first)>;

    static constexpr std::chrono::milliseconds kDefaultLinger{10};

    // `capacity`: items that may wait before submit() suspends its caller;
    // `max_round`: items written in one round at most; `linger`: how long an
    // item nobody waits for may wait for others before the writer takes it.
    BatchWriter(Write write, std::size_t capacity, std::size_t max_round,
                std::chrono::milliseconds linger = kDefaultLinger)
        : write_([w = std::move(write)](std::vector<T>& round, std::uint64_t) { w(round); }),
          capacity_(std::max<std::size_t>(capacity, 1)),
          max_round_(std::max<std::size_t>(max_round, 1)),
          linger_(linger),
          apply_linger_(linger) {
        thread_ = std::thread([this] { run(); });
    }

    // A writer with a journal. When the journal cannot be opened the writer
    // works without one (every item safe only once it is written), after
    // logging why.
    BatchWriter(JournaledWrite write, std::size_t capacity, std::size_t max_round, Journaled<T> journal,
                std::chrono::milliseconds linger = kDefaultLinger)
        : write_(std::move(write)),
          capacity_(std::max<std::size_t>(capacity, 1)),
          max_round_(std::max<std::size_t>(max_round, 1)),
          linger_(linger),
          apply_linger_(linger) {
        platform::FsError error;
        auto file = platform::LogFile::open(journal.path, &error);
        if (!file) {
            log::error(kWriterLogTarget, "cannot open the store journal — writing without one",
                       {{"path", journal.path}, {"error", error.message}});
        } else {
            file_.emplace(std::move(*file));
            journal_path_ = journal.path;
            encode_ = std::move(journal.encode);
            base_ = replay(journal);
            apply_linger_ = std::max(journal.apply_linger, linger);
            restart_bytes_ = journal.restart_bytes;
            if (journal.barrier) {
                gate_ = std::make_shared<Gate>();
                gate_->writer = this;
                barrier_ = journal.barrier;
                std::weak_ptr<Gate> weak = gate_;
                barrier_id_ = barrier_->attach([weak] {
                    if (auto gate = weak.lock()) {
                        std::lock_guard lock(gate->mu);
                        if (gate->writer) gate->writer->flush();
                    }
                });
            }
            journal_thread_ = std::thread([this] { run_journal(); });
        }
        thread_ = std::thread([this] { run(); });
    }

    // Writes everything still queued, then stops the threads.
    ~BatchWriter() {
        if (gate_) {
            std::lock_guard lock(gate_->mu);
            gate_->writer = nullptr;
        }
        if (barrier_) barrier_->detach(barrier_id_);
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
        {
            std::lock_guard lock(mu_);
            journal_stopping_ = true;
        }
        journal_cv_.notify_all();
        if (journal_thread_.joinable()) journal_thread_.join();
    }

    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    // Queues the item at once and returns its number; the awaitable suspends
    // (without blocking the thread) while more than `capacity` items wait for
    // the writer. (Not a coroutine itself: the item is moved straight into the
    // queue, never into a coroutine frame.)
    boost::asio::awaitable<std::uint64_t> submit(T item) { return room_for(push(std::move(item))); }

    // Completes, with `seq`, once at most `capacity` items wait before the
    // item numbered `seq`: the wait submit() makes, for an item queued with
    // push().
    boost::asio::awaitable<std::uint64_t> room_for(std::uint64_t seq) {
        if (seq > capacity_) co_await taken_.wait(seq - capacity_);
        co_return seq;
    }

    // Queues the item without ever waiting; its number.
    std::uint64_t push(T item) {
        std::uint64_t seq = 0;
        bool wake = false;
        bool wake_journal = false;
        {
            std::lock_guard lock(mu_);
            // The writer sleeps without a deadline on an empty queue, and
            // until the oldest item's deadline otherwise: the first item
            // gives it one, a whole round ends its wait.
            if (queue_.empty()) {
                oldest_ = Clock::now();
                wake = true;
            }
            seq = ++pushed_;
            if (file_) {
                if (journal_buf_.empty()) {
                    journal_oldest_ = Clock::now();
                    wake_journal = true;
                }
                append_journal_record(journal_buf_, base_ + seq, [&](JournalOut& out) { encode_(item, out); });
            }
            queue_.push_back(std::move(item));
            peak_ = std::max<std::uint64_t>(peak_, queue_.size());
            if (queue_.size() == std::min(max_round_, capacity_)) wake = true;
        }
        if (wake) cv_.notify_one();
        if (wake_journal) journal_cv_.notify_one();
        return seq;
    }

    // Completes once the item numbered `seq`, and every earlier one, is safe:
    // in the journal on the disk, or written. (Not a coroutine: the writer
    // hears of the wait at the call.)
    boost::asio::awaitable<void> written(std::uint64_t seq) {
        if (!file_) {
            want(seq);
            return written_.wait(seq);
        }
        want_safe(seq);
        return safe_.wait(seq);
    }

    // Returns once the item numbered `seq`, and every earlier one, is written
    // to the database (blocking).
    void wait_written(std::uint64_t seq) {
        want(seq);
        written_.wait_blocking(seq);
    }

    // Completes once everything queued before the call is safe.
    boost::asio::awaitable<void> sync() { return written(last_pushed()); }

    // Returns once everything queued before the call is written (blocking).
    void flush() { wait_written(last_pushed()); }

    WriterStats stats() const {
        std::lock_guard lock(mu_);
        return WriterStats{capacity_, queue_.size(), peak_, written_.value(), rounds_};
    }

    // Whether the writer keeps a journal.
    bool journaled() const { return file_.has_value(); }

private:
    using Clock = std::chrono::steady_clock;

    // The barrier's way into a writer that may be going away.
    struct Gate {
        std::mutex mu;
        BatchWriter* writer = nullptr;
    };

    std::uint64_t last_pushed() const {
        std::lock_guard lock(mu_);
        return pushed_;
    }

    // Somebody waits for the item numbered `seq` to be written: the writer
    // takes it now.
    void want(std::uint64_t seq) {
        bool wake = false;
        {
            std::lock_guard lock(mu_);
            if (seq > wanted_) wanted_ = seq;
            wake = seq > taken_count_;
        }
        if (wake) cv_.notify_one();
    }

    // Somebody waits for the item numbered `seq` to be safe: the journal
    // thread writes and syncs it now.
    void want_safe(std::uint64_t seq) {
        bool wake = false;
        {
            std::lock_guard lock(mu_);
            if (seq > safe_wanted_) safe_wanted_ = seq;
            wake = seq > synced_;
        }
        if (wake) journal_cv_.notify_one();
    }

    // Writes the records of the journal that the database lacks, then
    // empties the file. The position the next item gets follows the last
    // record or the mark, whichever is later.
    std::uint64_t replay(const Journaled<T>& journal) {
        std::uint64_t last = journal.applied;
        platform::FsError error;
        auto content = file_->read_all(&error);
        if (!content) {
            log::error(kWriterLogTarget, "cannot read the store journal", {{"path", journal.path}, {"error", error.message}});
            return last;
        }
        std::size_t good = 0;
        const auto records = parse_journal(*content, good);
        if (good < content->size())
            log::warn(kWriterLogTarget, "store journal ends in an incomplete record — dropped",
                      {{"path", journal.path}, {"bytes", content->size() - good}});
        ApplyBarrier::WriterScope scope;
        std::vector<T> round;
        std::uint64_t first = 0;
        std::uint64_t replayed = 0;
        auto write_round = [&] {
            if (round.empty()) return;
            write_(round, first);
            replayed += round.size();
            round.clear();
        };
        for (const auto& record : records) {
            if (record.position <= last) continue;  // in the database already
            JournalIn in(record.payload);
            std::optional<T> item = journal.decode(in);
            if (!round.empty() && (record.position != first + round.size() || round.size() >= max_round_ || !item))
                write_round();
            last = record.position;
            if (!item) {
                log::warn(kWriterLogTarget, "store journal record does not read back — skipped",
                          {{"path", journal.path}, {"position", record.position}});
                continue;
            }
            if (round.empty()) first = record.position;
            round.push_back(std::move(*item));
        }
        write_round();
        if (replayed > 0)
            log::info(kWriterLogTarget, "store journal replayed", {{"path", journal.path}, {"rows", replayed}});
        if (!file_->truncate(0, &error))
            log::error(kWriterLogTarget, "cannot empty the store journal", {{"path", journal.path}, {"error", error.message}});
        return last;
    }

    // Whether a round should start now; otherwise how long to wait at most.
    bool round_due(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            if (queue_.empty()) {
                if (stopping_) return false;
                cv_.wait(lock);
                continue;
            }
            if (stopping_ || wanted_ > taken_count_ || queue_.size() >= std::min(max_round_, capacity_))
                return true;
            const auto deadline = oldest_ + apply_linger_;
            if (Clock::now() >= deadline) return true;
            cv_.wait_until(lock, deadline);
        }
    }

    void run() {
        ApplyBarrier::WriterScope scope;
        std::vector<T> round;
        for (;;) {
            std::uint64_t last = 0;
            {
                std::unique_lock lock(mu_);
                if (!round_due(lock)) break;  // stopping, and nothing left
                // Items left behind by a full round keep their time, so the
                // next round follows at once.
                const std::size_t n = std::min(queue_.size(), max_round_);
                round.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
                queue_.erase(queue_.begin(), queue_.begin() + n);
                taken_count_ += n;
                last = taken_count_;
                ++rounds_;
            }
            taken_.reach(last);
            write_(round, base_ + last - round.size() + 1);
            round.clear();
            written_.reach(last);
            // What the database holds is as safe as the journal.
            safe_.reach(last);
            if (file_) journal_cv_.notify_one();
        }
    }

    // The journal thread: appends what has queued up, syncs it when somebody
    // waits, and empties the file once the database holds all of it.
    void run_journal() {
        std::string out;
        for (;;) {
            std::uint64_t last = 0;
            bool sync = false;
            bool stop = false;
            {
                std::unique_lock lock(mu_);
                for (;;) {
                    const bool bytes = !journal_buf_.empty();
                    const bool waited = safe_wanted_ > synced_;
                    if (bytes && (journal_stopping_ || waited || Clock::now() >= journal_oldest_ + linger_)) break;
                    if (!bytes && waited && appended_ > synced_) break;  // appended, not yet synced
                    if (!bytes && file_bytes_ > 0 && written_.value() >= appended_) break;  // can be emptied
                    if (!bytes && journal_stopping_) {
                        stop = true;
                        break;
                    }
                    if (bytes)
                        journal_cv_.wait_until(lock, journal_oldest_ + linger_);
                    else
                        journal_cv_.wait(lock);
                }
                out.swap(journal_buf_);
                last = pushed_;
                sync = journal_stopping_ || safe_wanted_ > synced_;
            }
            if (stop) return;
            platform::FsError error;
            if (!out.empty()) {
                // A full journal waits once for the database to take all
                // it holds (rows queued meanwhile gather in memory).
                if (file_bytes_ >= restart_bytes_ && written_.value() < appended_) {
                    want(appended_);
                    written_.wait_blocking(appended_);
                }
                // Nothing in the file is still needed: start it over.
                if (file_bytes_ > 0 && written_.value() >= appended_) empty_file();
                if (!file_->append(out, &error)) {
                    log::error(kWriterLogTarget, "store journal write failed — rows are safe only once written",
                               {{"path", journal_path_}, {"error", error.message}});
                    journal_failed_ = true;
                }
                file_bytes_ += out.size();
                out.clear();
                {
                    std::lock_guard lock(mu_);
                    appended_ = last;
                }
            }
            if (sync) {
                std::uint64_t upto = 0;
                {
                    std::lock_guard lock(mu_);
                    upto = appended_;
                }
                if (!journal_failed_ && !file_->sync_data(&error)) {
                    log::error(kWriterLogTarget, "store journal sync failed — rows are safe only once written",
                               {{"path", journal_path_}, {"error", error.message}});
                    journal_failed_ = true;
                }
                {
                    std::lock_guard lock(mu_);
                    synced_ = std::max(synced_, upto);
                }
                // A journal that failed once no longer vouches for anything:
                // the database writes the rows now, and they are safe then.
                if (journal_failed_)
                    want(upto);
                else
                    safe_.reach(upto);
            }
            if (file_bytes_ > 0 && written_.value() >= appended_) empty_file();
        }
    }

    void empty_file() {
        platform::FsError error;
        if (file_->truncate(0, &error))
            file_bytes_ = 0;
        else
            log::error(kWriterLogTarget, "cannot empty the store journal", {{"path", journal_path_}, {"error", error.message}});
    }

    JournaledWrite write_;
    const std::size_t capacity_;
    const std::size_t max_round_;
    const std::chrono::milliseconds linger_;
    std::chrono::milliseconds apply_linger_;
    std::uint64_t restart_bytes_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t taken_count_ = 0;
    std::uint64_t peak_ = 0;
    std::uint64_t rounds_ = 0;
    std::uint64_t wanted_ = 0;    // the highest item somebody waits for
    Clock::time_point oldest_{};  // when the oldest queued item came
    bool stopping_ = false;
    SeqWaiters taken_;    // items the writer has taken from the queue
    SeqWaiters written_;  // items written (committed or given up)
    SeqWaiters safe_;     // items in the journal on the disk, or written

    // The journal (all but the file and the thread guarded by mu_).
    std::optional<platform::LogFile> file_;  // used by the journal thread (and replay) only
    std::string journal_path_;
    std::function<void(const T&, JournalOut&)> encode_;
    std::uint64_t base_ = 0;  // the position of item 0
    std::string journal_buf_;
    Clock::time_point journal_oldest_{};
    std::uint64_t appended_ = 0;     // items whose records are in the file
    std::uint64_t synced_ = 0;       // items whose records are on the disk
    std::uint64_t safe_wanted_ = 0;  // the highest item somebody waits to be safe
    std::size_t file_bytes_ = 0;     // journal thread only
    bool journal_failed_ = false;    // journal thread only: a write or sync failed
    bool journal_stopping_ = false;
    std::condition_variable journal_cv_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<ApplyBarrier> barrier_;
    std::uint64_t barrier_id_ = 0;
    std::thread journal_thread_;
    std::thread thread_;
};

}  // namespace corvane::duckdb
