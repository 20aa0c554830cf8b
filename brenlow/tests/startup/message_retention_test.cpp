// The message-retention purge: one purge and its log records, the first
// tick at start, and the real message store.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>

#include "brenlow/startup/message_retention.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/platform/blocking_pool.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
using namespace std::chrono_literals;

namespace {

// A message store that only answers purges, from a script.
class FakeStore final : public corvane::MessageBackend {
public:
    // The answer is fixed for the store's life, so a scripted failure repeats at every tick.
    explicit FakeStore(corvane::Result<std::uint64_t> answer) : answer_(std::move(answer)) {}

    // Called on a thread of the blocking pool while the test thread may be reading, hence the lock
    // around the recorded arguments. It also notes whether the caller really is on that pool,
    // since a purge run on the io_context's thread would hold up everything else there.
    corvane::Result<std::uint64_t> purge_older_than(const std::string& prefix, std::int64_t days) override {
        std::lock_guard lk(mu_);
        prefix_ = prefix;
        days_ = days;
        on_blocking_pool_ = corvane::platform::blocking_pool().get_executor().running_in_this_thread();
        ++calls_;
        return answer_;
    }
    // Read without the mutex, which is why the counter is atomic.
    int calls() const { return calls_.load(); }
    std::string prefix() const { std::lock_guard lk(mu_); return prefix_; }
    std::int64_t days() const { std::lock_guard lk(mu_); return days_; }
    bool on_blocking_pool() const { std::lock_guard lk(mu_); return on_blocking_pool_; }

    // This override and the ones below exist only to make the class concrete. They answer with an
    // error, so code that strayed into them would get a failed result instead of a plausible
    // value.
    corvane::Result<std::int64_t> append(const std::string&, const std::string&, const std::string&,
                                         const std::optional<std::string>&) override { return unused<std::int64_t>(); }
    corvane::Result<std::int64_t> append_kind(const std::string&, const std::string&, const std::string&,
                                              const std::string&, const std::optional<std::string>&) override {
        return unused<std::int64_t>();
    }
    corvane::Result<std::vector<corvane::StoredMessage>> search(const std::string&, const std::string&,
                                                                std::size_t) override {
        return unused<std::vector<corvane::StoredMessage>>();
    }
    corvane::Result<std::vector<corvane::StoredMessage>> recent(const std::string&, std::size_t) override {
        return unused<std::vector<corvane::StoredMessage>>();
    }
    corvane::Result<std::uint64_t> count(const std::string&) override { return unused<std::uint64_t>(); }
    corvane::Result<std::uint64_t> delete_by_content(const std::string&, const std::string&) override {
        return unused<std::uint64_t>();
    }
    corvane::Result<std::uint64_t> clear_scope(const std::string&) override { return unused<std::uint64_t>(); }

private:
    template <class T>
    static corvane::Result<T> unused() { return corvane::Err{std::string("not used by the purge")}; }

    corvane::Result<std::uint64_t> answer_;
    mutable std::mutex mu_;
    std::string prefix_;
    std::int64_t days_ = 0;
    bool on_blocking_pool_ = false;
    std::atomic<int> calls_{0};
};

// Runs `io` until `done` holds; a generous bound keeps a broken task from hanging the test.
template <class Pred>
void run_until(boost::asio::io_context& io, Pred done) {
    // At most 600 waits of 50 ms, about 30 seconds. The condition is tested again after each
    // single handler, so the loop stops close to the moment it becomes true. Running out of time
    // is not reported here; the caller's own checks have to notice it.
    for (int i = 0; i < 600 && !done(); ++i) io.run_one_for(50ms);
}

// Runs the purge task until `done` holds, then cancels it and runs the
// context until no work is left: a purge still on the blocking pool must have
// handed back its answer before the context goes away.
template <class Pred>
void run_purge_task(std::shared_ptr<corvane::MessageBackend> store, std::int64_t days,
                    std::chrono::steady_clock::duration interval, Pred done) {
    boost::asio::io_context io;
    boost::asio::cancellation_signal stop;
    bool ended = false;
    // The slot ties `stop` to the running coroutine. The handler ignores the exception, because
    // only the fact that the task ended matters, however cancellation surfaces.
    boost::asio::co_spawn(io, startup::purge_old_messages(std::move(store), days, interval),
                          boost::asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
    run_until(io, done);
    io.poll();  // whatever is ready now, e.g. a second purge that should not be there
    // The task waits for its next tick again and again, so without this the run below would not
    // return, or only after the full interval. It is emitted on the thread that runs the context,
    // between handlers, because a cancellation signal must not be used from two threads at once.
    stop.emit(boost::asio::cancellation_type::terminal);
    io.run();
    // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
    ASSERT_TRUE(ended);
}

// Stores the purge's result through a pointer, so it can be read although the coroutine is spawned
// detached. The pointed-to optional must outlive the run, and if it is still empty afterwards, the
// purge did not finish.
boost::asio::awaitable<void> purge_into(std::shared_ptr<corvane::MessageBackend> store, std::int64_t days,
                                        std::optional<corvane::Result<std::uint64_t>>* out) {
    *out = co_await startup::purge_session_messages(std::move(store), days);
}

// Covers one purge without the timer. Retention below one day is raised to one, so 0 and -5 both
// reach the store as 1, while 7 and 30 pass unchanged. A positive count gives one info record,
// zero gives none, and an error gives one warning and is also handed back to the caller.
TEST(MessageRetention, OnePurge) {
    struct Case {
        const char* name;
        std::int64_t configured_days;
        corvane::Result<std::uint64_t> answer;
        std::int64_t days;            // what the store is asked for
        const char* info;             // nullptr: no info record
        std::optional<std::string> warn_error;
    } cases[] = {
        {"count logged", 30, std::uint64_t{3}, 30, "Message retention: purged 3 expired message(s)", {}},
        {"nothing purged logs nothing", 7, std::uint64_t{0}, 7, nullptr, {}},
        {"zero days is one day", 0, std::uint64_t{0}, 1, nullptr, {}},
        {"negative days is one day", -5, std::uint64_t{1}, 1, "Message retention: purged 1 expired message(s)", {}},
        {"failure warns with the error", 30, corvane::Err{std::string("disk I/O error")}, 30, nullptr,
         "disk I/O error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<FakeStore>(c.answer);
        corvane::log::ScopedCapture logs;
        boost::asio::io_context io;
        std::optional<corvane::Result<std::uint64_t>> result;
        boost::asio::co_spawn(io, purge_into(store, c.configured_days, &result), boost::asio::detached);
        // Returns once the coroutine has finished, including its trip to the blocking pool, so
        // everything below can be read without waiting.
        io.run();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok(), c.answer.ok());
        EXPECT_EQ(store->prefix(), "session:");
        EXPECT_EQ(store->days(), c.days);
        EXPECT_TRUE(store->on_blocking_pool());

        auto records = logs->records();
        // Exactly one record or none: a case that expects neither an info text nor an error must
        // leave the log empty.
        ASSERT_EQ(records.size(), (c.info || c.warn_error) ? 1u : 0u);
        if (records.empty()) continue;
        EXPECT_EQ(records[0].target, "brenlow");
        if (c.info) {
            EXPECT_EQ(records[0].level, corvane::log::Level::Info);
            EXPECT_EQ(records[0].message, c.info);
        } else {
            EXPECT_EQ(records[0].level, corvane::log::Level::Warn);
            EXPECT_EQ(records[0].message, "message retention purge failed");
            EXPECT_EQ(records[0].field("error"), c.warn_error);
        }
    }
}

// With an interval of one hour, a record within the 30-second bound can only come from a purge
// made at the start. The poll in run_purge_task then gives a wrongly scheduled second purge its
// chance to show up before the calls are counted.
TEST(MessageRetention, FirstPurgeRunsAtOnceThenWaitsForTheInterval) {
    auto store = std::make_shared<FakeStore>(std::uint64_t{2});
    corvane::log::ScopedCapture logs;
    const std::string done = "Message retention: purged 2 expired message(s)";
    // Waits for the log record and not for the store's call counter, which rises on the pool
    // thread before the coroutine has resumed and logged.
    run_purge_task(store, 30, 1h, [&] { return logs->count(done) == 1; });
    EXPECT_EQ(logs->count(done), 1u);
    EXPECT_EQ(store->calls(), 1);
}

// Three warnings prove that an error does not end the loop. The check is a lower bound because, at
// 1 ms, further ticks may fire before the cancellation arrives.
TEST(MessageRetention, AFailedPurgeIsRetriedAtTheNextTick) {
    auto store = std::make_shared<FakeStore>(corvane::Err{std::string("locked")});
    corvane::log::ScopedCapture logs;
    run_purge_task(store, 30, 1ms, [&] { return logs->count("message retention purge failed") >= 3; });
    EXPECT_GE(logs->count("message retention purge failed"), 3u);
}

TEST(MessageRetention, FirstTickDeletesExpiredSessionMessagesOnly) {
    corvane::testkit::TempDir dir;
    auto opened = corvane::MessageStore::open(dir.file("logs/messages.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto store = opened.value();
    // Appends through the store and then moves created_at back by SQL, as append takes no time.
    // The connection's lock ends with the lambda, before the next store call.
    auto add = [&](const std::string& scope, const std::string& content, const std::string& age) {
        auto id = store->append(scope, "user", content, std::nullopt);
        ASSERT_TRUE(id.ok());
        auto conn = store->connection()->lock();
        ASSERT_TRUE(conn->execute_batch("UPDATE messages SET created_at = now() - INTERVAL " + age +
                                        " WHERE id = " + std::to_string(*id))
                        .ok());
    };
    // With 30 days kept, only the first of the three rows qualifies: 2 days is too young, and the
    // cron row, though 400 days old, lies outside the "session:" prefix. Hence the expected count
    // of 1.
    add("session:old", "expired words", "40 DAY");
    add("session:new", "fresh words", "2 DAY");
    add("cron:job", "old cron output", "400 DAY");

    corvane::log::ScopedCapture logs;
    const std::string done = "Message retention: purged 1 expired message(s)";
    run_purge_task(store, 30, 1h, [&] { return logs->count(done) == 1; });
    EXPECT_EQ(logs->count(done), 1u);
    EXPECT_EQ(store->count("session:old").value(), 0u);
    EXPECT_EQ(store->count("session:new").value(), 1u);
    EXPECT_EQ(store->count("cron:job").value(), 1u);
    // Searching by a word of the deleted text checks that it cannot be found that way either,
    // which the row count alone would not show.
    EXPECT_TRUE(store->search("session:old", "expired", 10).value().empty());
}

}  // namespace

namespace {

// The largest 64-bit day count reaches far beyond any date the database can hold. The purge must
// still succeed and report 0, rather than fail on the date arithmetic or wrap round to a cutoff
// that deletes the row.
TEST(MessageRetention, AnEnormousRetentionPurgesNothing) {
    corvane::testkit::TempDir dir;
    auto opened = corvane::MessageStore::open(dir.file("messages.db"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto store = opened.value();
    auto id = store->append("session:s", "user", "kept", std::nullopt);
    ASSERT_TRUE(id.ok());
    {
        // The block releases the connection before the purge, which works on another thread. No
        // WHERE is needed with a single row in the table.
        auto conn = store->connection()->lock();
        ASSERT_TRUE(conn->execute_batch("UPDATE messages SET created_at = now() - INTERVAL 3000 DAY").ok());
    }
    corvane::log::ScopedCapture logs;
    boost::asio::io_context io;
    std::optional<corvane::Result<std::uint64_t>> result;
    boost::asio::co_spawn(io, purge_into(store, std::numeric_limits<std::int64_t>::max(), &result),
                          boost::asio::detached);
    io.run();
    ASSERT_TRUE(result && result->ok()) << (result && !result->ok() ? result->error() : "");
    EXPECT_EQ(**result, 0u);
    EXPECT_EQ(store->count("session:s").value(), 1u);
    // Neither a count nor a failure may be logged.
    EXPECT_TRUE(logs->records().empty());
}

}  // namespace
