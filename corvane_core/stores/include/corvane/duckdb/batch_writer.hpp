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
// rows it covers; a sync asked for right after the last one waits a moment
// (Journaled::sync_gather), so that the syncs of others go with it.
// Records nobody waits for go to the file within `linger`, or, for items
// pushed Due::WithSync (a running turn's, whose end waits for them), with
// that wait: the journal's thread then wakes once a turn. The
// database then takes the items in large rounds, after `apply_linger` or as
// soon as a reader needs them: every reader of the file passes the file's
// ApplyBarrier, which writes what is queued first. A
// writer that starts over a journal whose records its database lacks (the
// process was killed, or the database lost the end of its write-ahead log)
// writes those first. Records leave the journal only once a checkpoint has
// put them into the database file itself.
//
// Nothing is given up because the disk is full or the database cannot
// write: a round the database does not take is kept and tried again (after
// a pause that grows to a few seconds), and the journal keeps its records;
// meanwhile the writer is failing, and whoever waits for an item that is not
// safe hears so at once (false) instead of waiting. A journal write that
// fails is taken back and made again.
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "corvane/duckdb/apply_barrier.hpp"
#include "corvane/duckdb/journal.hpp"
#include "corvane/duckdb/seq_waiters.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/log_file.hpp"
#include "corvane/platform/thread.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

struct WriterStats {
    std::size_t capacity = 0;
    std::uint64_t queued = 0;   // items waiting now
    std::uint64_t peak = 0;     // most items waiting at once
    std::uint64_t written = 0;  // items handed to the write function and done with
    std::uint64_t rounds = 0;   // write calls (transactions)
    std::uint64_t syncs = 0;    // data syncs of the journal
    bool failing = false;       // the database or the journal cannot write now
};

inline constexpr std::string_view kWriterLogTarget = "corvane_core::store_writer";

// What one round of writes came to.
struct RoundOutcome {
    // The leading items of the round that are done with: stored, or given
    // up for a fault of their own (a row the database refuses).
    std::size_t finished = 0;
    // Why the others could not be written now (the database cannot write:
    // a full disk, a failed commit); empty when every item is finished. The
    // writer keeps them and tries them again.
    std::string error;

    static RoundOutcome all(std::size_t n) { return {n, {}}; }
};

// How a writer keeps its journal.
template <class T>
struct Journaled {
    std::string path;  // the journal file (journal_path of the database)
    std::function<void(const T&, JournalOut&)> encode;
    // Nothing for a record that does not read back: the journal is taken to
    // end there (the rest is kept aside in a file of its own).
    std::function<std::optional<T>(JournalIn&)> decode;
    // The database's mark (read_journal_mark): records up to it are in the
    // database already.
    std::uint64_t applied = 0;
    // Readers of the database file wait here for what is queued.
    std::shared_ptr<ApplyBarrier> barrier;
    // How long the database may lag behind the journal when nobody reads.
    std::chrono::milliseconds apply_linger{1000};
    // Past this size the journal starts over once the database holds (and
    // has checkpointed) all of it: under steady traffic the database is
    // never quite level with the journal at an append, so without a bound
    // the file would only grow.
    std::uint64_t restart_bytes = 64ull << 20;
    // The store as /health names it ("event store"), and whether turns'
    // records are in it (a turn is not reported stored while it fails).
    std::string store;
    bool holds_turns = false;
    // Puts what the database's write-ahead log holds into its file
    // (CHECKPOINT). With it, records leave the journal only after a
    // checkpoint, so a write-ahead log that is lost or cut short is made
    // good from the journal; without it, once the database has them.
    std::function<Result<void>()> checkpoint;
    // Past this many bytes in the journal, a moment when the database holds
    // every record is used to checkpoint it and empty the journal.
    std::uint64_t checkpoint_bytes = 4ull << 20;
    // The zero bytes the file keeps ahead of its records, so that a data
    // sync writes the records alone (LogFile::open_with_room).
    std::size_t room = 1u << 20;
    // A data sync asked for within this long after the last one waits for
    // the rest of this time, so that the syncs others ask for meanwhile go
    // with it: under a steady stream of turns one sync covers several of
    // their ends instead of about two. A sync asked for later (a quiet
    // server) goes at once.
    std::chrono::microseconds sync_gather{1000};
    // The position the database's files hold (mark_once_reopened), read
    // before a round that failed is tried again: what they hold already (a
    // commit that reported failure but stuck) is not written twice. An
    // error: the round is written again whole.
    std::function<Result<std::uint64_t>()> applied_now;
};

// How a writer without a journal takes its rounds when it must know how far
// each got: a round that the database (or a file) did not take whole is
// kept from the first item not done with and tried again, as a journaled
// writer's is, and the store is failing meanwhile.
template <class T>
struct Rounds {
    std::function<RoundOutcome(std::vector<T>&)> write;
    std::string store;          // as /health names it ("access log")
    std::string database_path;  // its file, for the notices
};

template <class T>
class BatchWriter {
    // The queue's room grows by moving what it holds, under the writer's lock.
    static_assert(std::is_nothrow_move_constructible_v<T>, "a queued item moves without throwing");

public:
    // Writes one round, in order. It handles its own failures.
    using Write = std::function<void(std::vector<T>&)>;
    // The same for a writer with a journal: `first` is the journal position
    // of round[0] (round[i] has first + i); the write stamps the position of
    // the last item it stores (stamp_journal_mark) in the same transaction,
    // and says how far it got.
    using JournaledWrite = std::function<RoundOutcome(std::vector<T>&, std::uint64_t first)>;

    static constexpr std::chrono::milliseconds kDefaultLinger{10};

    // How soon an item nobody waits for goes into the journal's file: within
    // `linger`, or with the next wait for it or a later item (the end of the
    // turn it belongs to), the database's next round, or another item that
    // is due soon, whichever comes first. The second costs the journal's
    // thread no wake-up of its own.
    enum class Due { Soon, WithSync };

    // `capacity`: items that may wait before submit() suspends its caller;
    // `max_round`: items written in one round at most; `linger`: how long an
    // item nobody waits for may wait for others before the writer takes it.
    BatchWriter(Write write, std::size_t capacity, std::size_t max_round,
                std::chrono::milliseconds linger = kDefaultLinger)
        : write_([w = std::move(write)](std::vector<T>& round, std::uint64_t) {
              w(round);
              return RoundOutcome::all(round.size());
          }),
          capacity_(std::max<std::size_t>(capacity, 1)),
          max_round_(std::max<std::size_t>(max_round, 1)),
          linger_(linger),
          apply_linger_(linger) {
        thread_ = std::thread([this] { run(); });
    }

    // A writer whose rounds say how far they got (Rounds), without a journal.
    BatchWriter(Rounds<T> rounds, std::size_t capacity, std::size_t max_round,
                std::chrono::milliseconds linger = kDefaultLinger)
        : write_([w = std::move(rounds.write)](std::vector<T>& round, std::uint64_t) { return w(round); }),
          capacity_(std::max<std::size_t>(capacity, 1)),
          max_round_(std::max<std::size_t>(max_round, 1)),
          linger_(linger),
          apply_linger_(linger),
          store_(std::move(rounds.store)),
          database_path_(std::move(rounds.database_path)) {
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
          apply_linger_(linger),
          store_(journal.store),
          holds_turns_(journal.holds_turns),
          applied_now_(std::move(journal.applied_now)) {
        base_ = journal.applied;
        platform::FsError error;
        auto file = platform::LogFile::open_with_room(journal.path, journal.room, &error);
        if (!file) {
            log::error(kWriterLogTarget, "cannot open the store journal — writing without one",
                       {{"path", journal.path}, {"error", error.message}});
        } else {
            file_.emplace(std::move(*file));
            journal_path_ = journal.path;
            encode_ = std::move(journal.encode);
            checkpoint_ = std::move(journal.checkpoint);
            checkpoint_bytes_ = journal.checkpoint_bytes;
            apply_linger_ = std::max(journal.apply_linger, linger);
            restart_bytes_ = journal.restart_bytes;
            sync_gather_ = journal.sync_gather;
            replay(journal);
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
        // What the journal held is in the database when the store opens,
        // unless the database cannot write now (then it follows).
        if (const auto replayed = last_pushed(); replayed > 0) (void)wait_written(replayed);
    }

    // Writes everything still queued (what a failing database does not
    // take stays in the journal for the next start), then stops the threads.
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
    // the writer, unless it is failing. (Not a coroutine itself: the item is
    // moved straight into the queue, never into a coroutine frame.)
    boost::asio::awaitable<std::uint64_t> submit(T item, Due due = Due::Soon) {
        return room_for(push(std::move(item), due));
    }

    // Completes, with `seq`, once at most `capacity` items wait before the
    // item numbered `seq`, or the writer is failing: the wait submit()
    // makes, for an item queued with push().
    boost::asio::awaitable<std::uint64_t> room_for(std::uint64_t seq) {
        if (seq > capacity_) (void)co_await taken_.wait(seq - capacity_);
        co_return seq;
    }

    // Queues the item without ever waiting; its number.
    std::uint64_t push(T item, Due due = Due::Soon) {
        std::uint64_t seq = 0;
        bool wake = false;
        bool wake_journal = false;
        // The record's payload is made before the lock is taken, and its
        // check by the journal's thread: under the lock it is only copied.
        std::string& payload = journal_scratch();
        if (file_) {
            payload.clear();
            JournalOut out(payload);
            encode_(item, out);
        }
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
                // The journal's thread sleeps without a deadline until the
                // first record that is due soon gives it one.
                if (due == Due::Soon && !journal_timed_) {
                    journal_timed_ = true;
                    journal_oldest_ = Clock::now();
                    wake_journal = !journal_gathering_;  // a gathering thread looks when it ends
                }
                append_unchecked_journal_record(journal_buf_, base_ + seq, payload);
            }
            queue_.push_back(std::move(item));
            peak_ = std::max<std::uint64_t>(peak_, queue_.size());
            if (queue_.size() == std::min(max_round_, capacity_)) wake = true;
        }
        if (payload.capacity() > kKeptScratch) std::string().swap(payload);  // a large record's room goes
        if (wake) cv_.notify_one();
        if (wake_journal) journal_cv_.notify_one();
        return seq;
    }

    // Completes with true once the item numbered `seq`, and every earlier
    // one, is safe: in the journal on the disk, or written; with false at
    // once when it is not and the writer cannot make it so now (it goes on
    // trying). (Not a coroutine: the writer hears of the wait at the call.)
    boost::asio::awaitable<bool> written(std::uint64_t seq) {
        if (!file_) {
            want(seq);
            return written_.wait(seq);
        }
        want_safe(seq);
        return safe_.wait(seq);
    }

    // Returns true once the item numbered `seq`, and every earlier one, is
    // written to the database (blocking); false at once while the database
    // cannot write.
    bool wait_written(std::uint64_t seq) {
        want(seq);
        return written_.wait_blocking(seq);
    }

    // Completes once everything queued before the call is safe (true), or
    // cannot be made so now (false). The journal (or the database) is asked
    // at the call, so several writers asked one after the other work at
    // once, whenever each wait is awaited.
    boost::asio::awaitable<bool> sync() { return written(last_pushed()); }

    // written() as a result: when not safe, `what` followed by why the
    // writer cannot write now. Asked at the call, like written().
    boost::asio::awaitable<Result<void>> written_result(std::uint64_t seq, std::string_view what) {
        if (file_)
            want_safe(seq);
        else
            want(seq);
        return result_of(seq, what);
    }

    // sync() as a result (written_result for everything queued before the call).
    boost::asio::awaitable<Result<void>> sync_result(std::string_view what) {
        return written_result(last_pushed(), what);
    }

    // Returns once everything queued before the call is written (true), or
    // the database cannot write now (false; blocking).
    bool flush() { return wait_written(last_pushed()); }

    WriterStats stats() const {
        std::lock_guard lock(mu_);
        return WriterStats{capacity_, queue_.size(), peak_, written_.value(), rounds_, syncs_,
                           db_failing_ || journal_failing_};
    }

    // Names the writer's thread `base` and its journal's "<base>-journal".
    void name_threads(std::string_view base) {
        platform::name_thread(thread_, base);
        platform::name_thread(journal_thread_, std::string(base) + "-journal");
    }

    // Whether the writer keeps a journal.
    bool journaled() const { return file_.has_value(); }

    // Why the writer cannot write now (the database's error first); empty
    // while it can.
    std::string failure() const {
        std::lock_guard lock(mu_);
        if (db_failing_) return db_error_;
        if (journal_failing_) return journal_error_;
        return {};
    }

private:
    // The wait of written_result, asked before.
    boost::asio::awaitable<Result<void>> result_of(std::uint64_t seq, std::string_view what) {
        bool safe = false;
        if (file_)
            safe = co_await safe_.wait(seq);
        else
            safe = co_await written_.wait(seq);
        if (safe) co_return Result<void>{};
        co_return Err{std::string(what) + failure()};
    }

    using Clock = std::chrono::steady_clock;

    // The barrier's way into a writer that may be going away.
    struct Gate {
        std::mutex mu;
        BatchWriter* writer = nullptr;
    };

    enum class Step { Round, Checkpoint, Stop };

    // A journal that has not synced for this long holds this much at most.
    static constexpr std::size_t kUnsyncedBytes = 1u << 20;
    // Room for this many items the queue and a round keep even while the
    // rounds are small.
    static constexpr std::size_t kKeptRoom = 1024;
    // A thread keeps this much room for the records it makes.
    static constexpr std::size_t kKeptScratch = 64 * 1024;
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kLongestPause{5000};
    // A checkpoint held off is not asked for again for this long.
    static constexpr std::chrono::milliseconds kCheckpointHeldOff{1000};

    // Where the calling thread makes a record's payload.
    static std::string& journal_scratch() {
        thread_local std::string scratch;
        return scratch;
    }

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
    // thread writes and syncs it now (the database writes it, while the
    // journal cannot).
    void want_safe(std::uint64_t seq) {
        bool wake = false;
        bool journal_down = false;
        {
            std::lock_guard lock(mu_);
            if (seq > safe_wanted_) safe_wanted_ = seq;
            wake = seq > synced_ && !journal_gathering_;  // a gathering thread syncs it when it ends
            journal_down = journal_failing_;
        }
        if (wake) journal_cv_.notify_one();
        if (journal_down) want(seq);
    }

    // The items of the journal that the database lacks are queued again, in
    // their places. A cut last record (a crash in the middle of an append)
    // is dropped; the records from a damaged one on are kept aside in a file
    // of their own. The position the next item gets follows the last record
    // or the mark, whichever is later.
    void replay(const Journaled<T>& journal) {
        platform::FsError error;
        auto content = file_->read_all(&error);
        if (!content) {
            log::error(kWriterLogTarget, "cannot read the store journal", {{"path", journal.path}, {"error", error.message}});
            return;
        }
        std::size_t good = 0;
        JournalEnd end = JournalEnd::Whole;
        const auto records = parse_journal(*content, good, &end);
        std::vector<T> items;
        std::uint64_t first = 0;
        std::uint64_t last = journal.applied;
        for (const auto& record : records) {
            if (record.position <= journal.applied) continue;  // in the database already
            JournalIn in(record.payload);
            std::optional<T> item = journal.decode(in);
            const bool out_of_place = !items.empty() && record.position != first + items.size();
            if (!item || out_of_place) {
                // The journal ends here: what follows cannot be put in its place.
                good = static_cast<std::size_t>(record.payload.data() - content->data()) - detail::kJournalHeader;
                end = JournalEnd::Damaged;
                break;
            }
            if (items.empty()) first = record.position;
            last = record.position;
            items.push_back(std::move(*item));
        }
        if (good < content->size()) keep_tail(*content, good, end);
        if (!items.empty() && first > journal.applied + 1)
            log::error(kWriterLogTarget, "the database lacks rows that its journal no longer holds",
                       {{"path", journal.path}, {"rows", first - journal.applied - 1}});
        base_ = items.empty() ? last : first - 1;
        file_bytes_ = synced_file_bytes_ = good;
        if (items.empty()) return;
        log::warn(kWriterLogTarget, "store journal holds rows its database lacks — writing them",
                  {{"path", journal.path}, {"rows", items.size()}});
        // Already in the file and on the disk: written, not appended again.
        const std::uint64_t n = items.size();
        for (auto& item : items) queue_.push_back(std::move(item));
        pushed_ = appended_ = synced_ = wanted_ = n;
        oldest_ = Clock::now();
        peak_ = n;
        safe_.reach(n);
    }

    // What follows the readable records: the room goes (it is made again
    // after them), a cut record is dropped; anything else is kept in
    // "<journal>.unreadable-<time>" and named in an error.
    void keep_tail(const std::string& content, std::size_t good, JournalEnd end) {
        platform::FsError error;
        if (end == JournalEnd::Damaged) {
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    platform::utc_now().time_since_epoch())
                                    .count();
            const std::string aside = journal_path_ + ".unreadable-" + std::to_string(millis);
            auto copy = platform::LogFile::open(aside, &error);
            if (copy && copy->append(std::string_view(content).substr(good), &error) && copy->sync_data(&error))
                log::error(kWriterLogTarget, "store journal has records that cannot be read — kept aside",
                           {{"path", journal_path_}, {"kept_in", aside}, {"bytes", content.size() - good}});
            else
                log::error(kWriterLogTarget, "store journal has records that cannot be read, and keeping them failed",
                           {{"path", journal_path_}, {"error", error.message}});
        } else if (end != JournalEnd::Room) {
            log::warn(kWriterLogTarget, "store journal ends in an incomplete record — dropped",
                      {{"path", journal_path_}, {"bytes", content.size() - good}});
        }
        if (!file_->truncate(good, &error))
            log::error(kWriterLogTarget, "cannot cut the store journal", {{"path", journal_path_}, {"error", error.message}});
    }

    // What the writer does next, waiting until something is due.
    Step next_step(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            // The journal waits for a checkpoint before it can start over.
            if (checkpoint_wanted_) return Step::Checkpoint;
            if (queue_.empty()) {
                if (stopping_) return Step::Stop;
                cv_.wait(lock);
                continue;
            }
            if (stopping_ || wanted_ > taken_count_ || queue_.size() >= std::min(max_round_, capacity_))
                return Step::Round;
            const auto deadline = oldest_ + apply_linger_;
            if (Clock::now() >= deadline) return Step::Round;
            cv_.wait_until(lock, deadline);
        }
    }

    void run() {
        ApplyBarrier::WriterScope scope;
        std::vector<T> round;
        std::uint64_t first = 0;  // the number of round[0]
        std::size_t taken = 0;    // the items of the round when it was taken
        for (;;) {
            if (round.empty()) {
                std::unique_lock lock(mu_);
                const Step step = next_step(lock);
                if (step == Step::Stop) break;
                if (step == Step::Checkpoint) {
                    lock.unlock();
                    if (!run_checkpoint() && !pause_after_failure()) break;
                    continue;
                }
                // Items left behind by a full round keep their time, so the
                // next round follows at once.
                const std::size_t n = std::min(queue_.size(), max_round_);
                if (n == queue_.size()) {
                    round.swap(queue_);  // the round is empty: the queue takes its room
                } else {
                    const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(n);
                    round.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(end));
                    queue_.erase(queue_.begin(), end);
                }
                first = taken_count_ + 1;
                taken = n;
                taken_count_ += n;
                ++rounds_;
                const std::uint64_t last = taken_count_;
                lock.unlock();
                taken_.reach(last);
            }
            // The items whose records the journal does not hold yet wait
            // for the next write.
            std::vector<T> later;
            if (const std::size_t held = in_journal(first, round.size()); held < round.size()) {
                later.assign(std::make_move_iterator(round.begin() + static_cast<std::ptrdiff_t>(held)),
                             std::make_move_iterator(round.end()));
                round.resize(held);
            }
            const RoundOutcome outcome = write_(round, base_ + first);
            const std::size_t done = std::min(outcome.finished, round.size());
            if (done > 0) {
                finish(first + done - 1);
                round.erase(round.begin(), round.begin() + static_cast<std::ptrdiff_t>(done));
                first += done;
            }
            const bool all_done = round.empty();
            round.insert(round.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
            if (all_done) {
                if (round.empty()) {
                    // A round far smaller than its room gives the room back:
                    // what a burst needed is not kept once it is over.
                    if (round.capacity() > kKeptRoom && taken * 4 < round.capacity()) round = std::vector<T>();
                    recovered();
                }
                continue;
            }
            failed(outcome.error.empty() ? std::string("the database did not take the rows") : outcome.error);
            if (!pause_after_failure()) {
                round.clear();
                abandon(first);
                break;
            }
            // What the database holds already (a commit that reported
            // failure but stuck) is not written again.
            if (applied_now_) {
                auto mark = applied_now_();
                if (!mark.ok()) continue;
                std::size_t held = 0;
                while (held < round.size() && base_ + first + held <= mark.value()) ++held;
                if (held > 0) {
                    finish(first + held - 1);
                    round.erase(round.begin(), round.begin() + static_cast<std::ptrdiff_t>(held));
                    first += held;
                }
            }
        }
    }

    // How many of the `n` items from the one numbered `first` on the database
    // may take now: those whose records the journal holds, so that a row
    // stays in the journal until a checkpoint has put it into the database
    // file and a lost write-ahead log of the database loses nothing. The
    // journal is asked to write the round's records and waited for, so that
    // the round is one transaction; only while the journal itself waits for
    // the database (it levels with it before it starts over) do those it
    // holds go alone. All of them while the journal cannot write: the
    // database alone keeps them then. A checkpoint the journal asks for
    // meanwhile is made here.
    std::size_t in_journal(std::uint64_t first, std::size_t n) {
        if (!file_ || n == 0) return n;
        const std::uint64_t last = first + n - 1;
        std::unique_lock lock(mu_);
        for (;;) {
            if (journal_failing_ || journal_broken_ || journal_stopping_) return n;
            if (appended_ >= last) return n;
            if (appended_ >= first && journal_levelling_) return static_cast<std::size_t>(appended_ - first + 1);
            if (checkpoint_wanted_) {
                lock.unlock();
                if (!run_checkpoint() && !pause_after_failure()) return n;
                lock.lock();
                continue;
            }
            journal_wanted_ = std::max(journal_wanted_, last);
            journal_cv_.notify_one();
            cv_.wait(lock, [&] {
                return appended_ >= last || (appended_ >= first && journal_levelling_) || checkpoint_wanted_ ||
                       journal_failing_ || journal_broken_ || journal_stopping_;
            });
        }
    }

    // The items up to the one numbered `seq` are done with.
    void finish(std::uint64_t seq) {
        written_.reach(seq);
        // What the database holds is as safe as the journal.
        safe_.reach(seq);
        if (file_) journal_cv_.notify_one();
    }

    // A checkpoint covering every item written so far; false when the
    // database could not write it (a checkpoint another connection holds
    // off is only given up for now).
    bool run_checkpoint() {
        std::uint64_t upto = 0;
        {
            std::lock_guard lock(mu_);
            checkpoint_wanted_ = false;
            upto = written_.value();
        }
        auto done = checkpoint_ ? checkpoint_() : Result<void>{};
        if (!done.ok() && !cannot_write_now(done.error())) {
            log::debug(kWriterLogTarget, "store checkpoint held off — tried later",
                       {{"store", store_}, {"error", done.error()}});
            {
                std::lock_guard lock(mu_);
                checkpoint_refused_at_ = Clock::now();
            }
            journal_cv_.notify_all();
            return true;
        }
        if (!done.ok()) {
            {
                std::lock_guard lock(mu_);
                checkpoint_wanted_ = true;  // tried again after the pause
            }
            failed("checkpoint failed: " + done.error());
            return false;
        }
        {
            std::lock_guard lock(mu_);
            checkpointed_ = std::max(checkpointed_, upto);
        }
        recovered();
        journal_cv_.notify_all();
        return true;
    }

    // Sleeps before the next try, longer each time in a row; false when the
    // writer is stopping instead.
    bool pause_after_failure() {
        std::unique_lock lock(mu_);
        pause_ = std::min(std::max(pause_ * 2, kFirstPause), kLongestPause);
        cv_.wait_for(lock, pause_, [this] { return stopping_; });
        return !stopping_;
    }

    void failed(const std::string& error) {
        bool first_time = false;
        {
            std::lock_guard lock(mu_);
            first_time = !db_failing_;
            db_failing_ = true;
            db_error_ = error;
        }
        if (first_time)
            log::error(kWriterLogTarget, "store cannot write — its rows wait and are tried again",
                       {{"store", store_}, {"error", error}});
        if (!store_.empty()) report_store_failing(store_, database_path(), error, holds_turns_);
        written_.fail();
        taken_.fail();
        update_safe_failure();
        journal_cv_.notify_all();
    }

    void recovered() {
        {
            std::lock_guard lock(mu_);
            pause_ = std::chrono::milliseconds(0);
            if (!db_failing_) return;
            db_failing_ = false;
            db_error_.clear();
        }
        log::info(kWriterLogTarget, "store writes again", {{"store", store_}});
        if (!store_.empty()) report_store_writing(store_);
        written_.clear_failure();
        taken_.clear_failure();
        update_safe_failure();
    }

    // Items are not safe, and waits for them end at once, while neither the
    // journal nor the database can take them.
    void update_safe_failure() {
        bool down = false;
        {
            std::lock_guard lock(mu_);
            down = db_failing_ && (!file_ || journal_failing_ || journal_broken_);
        }
        if (down)
            safe_.fail();
        else
            safe_.clear_failure();
    }

    // The writer stops with the database failing: the items from the one
    // numbered `first` on are not written. Those in the journal are written
    // when the store opens next.
    void abandon(std::uint64_t first) {
        std::uint64_t left = 0;
        std::uint64_t in_journal = 0;
        {
            std::lock_guard lock(mu_);
            left = pushed_ - first + 1;
            in_journal = synced_ >= first ? synced_ - first + 1 : 0;
            queue_.clear();
        }
        log::error(kWriterLogTarget, "store stops with rows it could not write",
                   {{"store", store_}, {"rows", left}, {"in_journal", in_journal}});
    }

    // The database file the journal belongs to.
    std::string database_path() const {
        if (!database_path_.empty()) return database_path_;
        constexpr std::string_view suffix = ".journal";
        if (journal_path_.ends_with(suffix)) return journal_path_.substr(0, journal_path_.size() - suffix.size());
        return journal_path_;
    }

    // Whether the journal holds nothing a checkpoint has not put into the
    // database file (with the lock).
    bool can_empty_locked(bool pending) const {
        if (file_bytes_ == 0 || pending || written_.value() < appended_) return false;
        return !checkpoint_ || checkpointed_ >= appended_;
    }

    // The journal thread: appends what has queued up, syncs it when somebody
    // waits, takes back a write that failed and makes it again, and empties
    // the file once the database holds (and has checkpointed) all of it.
    void run_journal() {
        std::string pending;             // records handed over, not yet known to be on the disk
        std::uint64_t pending_last = 0;  // the number of the last item in `pending`
        std::size_t in_file = 0;         // how much of `pending` the file holds
        Clock::time_point gather_until{};  // a sync asked for before this waits until then
        std::size_t unchecked_from = std::string::npos;  // where the records taken last begin
        for (;;) {
            bool sync = false;
            {
                std::unique_lock lock(mu_);
                for (;;) {
                    const auto now = Clock::now();
                    const bool bytes = !journal_buf_.empty();
                    const bool waited = safe_wanted_ > synced_;
                    const bool database_waits = journal_wanted_ > appended_;
                    if (journal_broken_) {
                        journal_buf_.clear();  // the database alone makes items safe now
                        journal_timed_ = false;
                        if (journal_stopping_) return;
                        journal_cv_.wait(lock);
                        continue;
                    }
                    // Stopping with a journal that cannot write: one last try
                    // was made; what is left is lost to the journal (and
                    // counted by the writer).
                    if (journal_failing_ && journal_stopping_ && journal_tried_at_stop_) return;
                    if (journal_failing_ && !journal_stopping_ && now < journal_retry_at_) {
                        journal_cv_.wait_until(lock, journal_retry_at_);
                        continue;
                    }
                    // Right after a sync, what is asked for gathers (unless
                    // the database waits for the records, or much is held).
                    journal_gathering_ = waited && !journal_stopping_ && !journal_failing_ && !database_waits &&
                                         now < gather_until &&
                                         pending.size() + journal_buf_.size() < kUnsyncedBytes;
                    if (journal_gathering_) {
                        journal_cv_.wait_until(lock, gather_until);
                        journal_gathering_ = false;
                        continue;
                    }
                    if (bytes && (journal_stopping_ || waited || database_waits || journal_failing_ ||
                                  (journal_timed_ && now >= journal_oldest_ + linger_)))
                        break;
                    if (!bytes && !pending.empty() && (waited || journal_stopping_ || journal_failing_ ||
                                                       pending.size() >= kUnsyncedBytes))
                        break;
                    if (!bytes && can_empty_locked(!pending.empty())) break;
                    if (!bytes && pending.empty() && checkpoint_ && !checkpoint_wanted_ && !db_failing_ &&
                        file_bytes_ >= checkpoint_bytes_ && written_.value() >= appended_ &&
                        checkpointed_ < appended_ && now >= checkpoint_refused_at_ + kCheckpointHeldOff) {
                        // Level with the database: a good moment to empty the file.
                        checkpoint_wanted_ = true;
                        cv_.notify_one();
                    }
                    if (!bytes && journal_stopping_) return;
                    if (bytes && journal_timed_)
                        journal_cv_.wait_until(lock, journal_oldest_ + linger_);
                    else
                        journal_cv_.wait(lock);
                }
                if (!journal_buf_.empty()) {
                    unchecked_from = pending.size();
                    if (pending.empty())
                        pending.swap(journal_buf_);
                    else
                        pending.append(journal_buf_);
                    journal_buf_.clear();
                    journal_timed_ = false;
                    pending_last = pushed_;
                }
                sync = journal_stopping_ || safe_wanted_ > synced_ || journal_failing_ ||
                       pending.size() >= kUnsyncedBytes;
            }
            if (unchecked_from != std::string::npos) {
                check_journal_records(pending, unchecked_from);
                unchecked_from = std::string::npos;
            }
            // A full journal waits once for the database to take (and
            // checkpoint) all it holds; rows queued meanwhile gather in memory.
            if (file_bytes_ >= restart_bytes_ && in_file == 0 && restart_level()) empty_file();
            platform::FsError error;
            if (in_file < pending.size()) {
                const std::string_view rest = std::string_view(pending).substr(in_file);
                if (!file_->append(rest, &error)) {
                    // A write cut short leaves part of a record: take it back.
                    journal_failed("store journal write failed", error.message, file_bytes_, pending_last);
                    continue;
                }
                file_bytes_ += rest.size();
                in_file = pending.size();
                bool database_waits = false;
                {
                    std::lock_guard lock(mu_);
                    database_waits = journal_wanted_ > appended_;
                    appended_ = pending_last;
                }
                if (database_waits) cv_.notify_all();  // it may take them now
            }
            if (sync && !pending.empty()) {
                if (!file_->sync_data(&error)) {
                    // What the failed sync covered may never reach the disk:
                    // it is written again from memory.
                    journal_failed("store journal sync failed", error.message, synced_file_bytes_, pending_last);
                    in_file = 0;
                    continue;
                }
                synced_file_bytes_ = file_bytes_;
                gather_until = Clock::now() + sync_gather_;
                {
                    std::lock_guard lock(mu_);
                    synced_ = std::max(synced_, pending_last);
                    ++syncs_;
                }
                pending.clear();
                in_file = 0;
                journal_recovered();
                safe_.reach(pending_last);
            }
            bool empty_now = false;
            {
                std::lock_guard lock(mu_);
                empty_now = can_empty_locked(!pending.empty());
            }
            if (empty_now) empty_file();
        }
    }

    // The database takes, and checkpoints, everything the journal holds
    // (blocking the journal thread); false when it cannot now.
    bool restart_level() {
        std::uint64_t target = 0;
        {
            std::lock_guard lock(mu_);
            target = appended_;
            journal_levelling_ = true;
        }
        // A round waiting for records the journal has not written yet takes
        // those it holds now.
        cv_.notify_all();
        struct Levelled {
            BatchWriter& writer;
            ~Levelled() {
                std::lock_guard lock(writer.mu_);
                writer.journal_levelling_ = false;
            }
        } const levelled{*this};
        want(target);
        if (!written_.wait_blocking(target)) return false;
        if (!checkpoint_) return true;
        std::unique_lock lock(mu_);
        if (Clock::now() < checkpoint_refused_at_ + kCheckpointHeldOff) return false;
        if (checkpointed_ < target) {
            checkpoint_wanted_ = true;
            cv_.notify_one();
        }
        const auto asked = Clock::now();
        journal_cv_.wait(lock, [&] {
            return checkpointed_ >= target || db_failing_ || journal_stopping_ || checkpoint_refused_at_ >= asked;
        });
        return checkpointed_ >= target;
    }

    // The journal could not write (or sync) what it was given: the file is
    // cut back to its `keep` first bytes, and the records are written again
    // after a pause; meanwhile the database is asked to write them.
    void journal_failed(const char* what, const std::string& error, std::size_t keep, std::uint64_t pending_last) {
        platform::FsError cut_error;
        const bool cut = file_->take_back(keep, &cut_error);
        if (cut) {
            file_bytes_ = keep;
            synced_file_bytes_ = std::min(synced_file_bytes_, keep);
        }
        bool first_time = false;
        {
            std::lock_guard lock(mu_);
            first_time = !journal_failing_;
            journal_failing_ = true;
            journal_error_ = error;
            if (journal_stopping_) journal_tried_at_stop_ = true;
            appended_ = synced_;
            pause_journal_ = std::min(std::max(pause_journal_ * 2, kFirstPause), kLongestPause);
            journal_retry_at_ = Clock::now() + pause_journal_;
            // A file that cannot even be cut back can no longer be trusted
            // to read back: it is given up, and items are safe once written.
            if (!cut) journal_broken_ = true;
        }
        if (first_time || !cut)
            log::error(kWriterLogTarget,
                       cut ? std::string(what) + " — its rows are kept and written again"
                           : std::string(what) + ", and the journal cannot be cut back — rows are safe only once written",
                       {{"path", journal_path_}, {"error", error}});
        cv_.notify_all();  // a database waiting for the journal goes on without it
        want(pending_last);
        update_safe_failure();
    }

    void journal_recovered() {
        {
            std::lock_guard lock(mu_);
            pause_journal_ = std::chrono::milliseconds(0);
            if (!journal_failing_) return;
            journal_failing_ = false;
            journal_error_.clear();
        }
        log::info(kWriterLogTarget, "store journal writes again", {{"path", journal_path_}});
        update_safe_failure();
    }

    void empty_file() {
        platform::FsError error;
        if (file_->truncate(0, &error))
            file_bytes_ = synced_file_bytes_ = 0;
        else
            log::error(kWriterLogTarget, "cannot empty the store journal", {{"path", journal_path_}, {"error", error.message}});
    }

    JournaledWrite write_;
    const std::size_t capacity_;
    const std::size_t max_round_;
    const std::chrono::milliseconds linger_;
    std::chrono::milliseconds apply_linger_;
    const std::string store_;
    const std::string database_path_;  // a writer without a journal: its file
    const bool holds_turns_ = false;
    const std::function<Result<std::uint64_t>()> applied_now_;
    std::uint64_t restart_bytes_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    // Swapped with the writer's round when the round takes all of it, so
    // that both keep their room.
    std::vector<T> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t taken_count_ = 0;
    std::uint64_t peak_ = 0;
    std::uint64_t rounds_ = 0;
    std::uint64_t wanted_ = 0;    // the highest item somebody waits for
    Clock::time_point oldest_{};  // when the oldest queued item came
    bool stopping_ = false;
    bool db_failing_ = false;  // the last round (or checkpoint) failed
    std::string db_error_;
    std::chrono::milliseconds pause_{0};  // writer thread: the pause after the last failure
    SeqWaiters taken_;    // items the writer has taken from the queue
    SeqWaiters written_;  // items written (committed or given up)
    SeqWaiters safe_;     // items in the journal on the disk, or written

    // The journal (all but the file and the thread guarded by mu_).
    std::optional<platform::LogFile> file_;  // used by the journal thread (and replay) only
    std::string journal_path_;
    std::function<void(const T&, JournalOut&)> encode_;
    std::function<Result<void>()> checkpoint_;
    std::uint64_t checkpoint_bytes_ = 0;
    std::uint64_t base_ = 0;  // the position of item 0
    std::string journal_buf_;
    Clock::time_point journal_oldest_{};  // when the oldest record due soon came
    bool journal_timed_ = false;          // journal_buf_ holds a record due soon
    bool journal_gathering_ = false;      // the journal thread gathers the syncs asked for (sync_gather)
    std::chrono::microseconds sync_gather_{0};
    std::uint64_t syncs_ = 0;
    std::uint64_t appended_ = 0;      // items whose records are in the file
    std::uint64_t synced_ = 0;        // items whose records are on the disk
    std::uint64_t safe_wanted_ = 0;   // the highest item somebody waits to be safe
    std::uint64_t journal_wanted_ = 0;  // the highest item the database waits to find in the file
    std::uint64_t checkpointed_ = 0;  // items a checkpoint put into the database file
    bool checkpoint_wanted_ = false;
    Clock::time_point checkpoint_refused_at_{};  // the last checkpoint another connection held off
    std::size_t file_bytes_ = 0;         // bytes in the file (journal thread, and replay)
    std::size_t synced_file_bytes_ = 0;  // of which on the disk (journal thread, and replay)
    bool journal_failing_ = false;       // the last append or sync failed; tried again at journal_retry_at_
    bool journal_broken_ = false;        // the file could not be cut back: given up
    std::string journal_error_;
    Clock::time_point journal_retry_at_{};
    std::chrono::milliseconds pause_journal_{0};
    bool journal_stopping_ = false;
    bool journal_levelling_ = false;  // the journal thread waits for the database (restart_level)
    bool journal_tried_at_stop_ = false;
    std::condition_variable journal_cv_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<ApplyBarrier> barrier_;
    std::uint64_t barrier_id_ = 0;
    std::thread journal_thread_;
    std::thread thread_;
};

}  // namespace corvane::duckdb
