// The retention scheduler: a job's rounds until none remains, its log
// records, a failed or throwing round, a job that keeps everything, and the
// loop's first run at start.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "brenlow/retention/retention.hpp"
#include "corvane/log/log.hpp"
#include "support/retention_run.hpp"
#include "corvane/platform/blocking_pool.hpp"

using namespace brenlow;
using namespace std::chrono_literals;

namespace {

// Rounds answered from a script (the last answer repeats), counted.
struct Script {
    // Guards answers and cutoff, which a round touches on a pool thread. The counters and the flag
    // are atomic and need no lock.
    std::mutex mu;
    // Must hold at least one answer before the job runs, since each round takes the front without
    // checking. With answers A and B, three rounds give A, B, B.
    std::deque<std::function<corvane::Result<retention::RetentionRound>()>> answers;
    std::atomic<int> calls{0};
    std::atomic<int> afters{0};
    // Set by a round that finds itself outside the blocking pool and never cleared, so one stray
    // round is enough to show.
    std::atomic<bool> off_pool{false};
    // The value passed to the latest round. Tests read it without the lock, after the job has
    // returned.
    std::chrono::system_clock::time_point cutoff{};
};

// Builds a job whose round and after functions share ownership of the script, so it stays alive as
// long as the job or a copy of it does.
retention::RetentionJob scripted(std::shared_ptr<Script> script, std::int64_t days) {
    retention::RetentionJob job;
    job.name = "Thing retention";
    job.rows = "thing";
    job.days = days;
    job.round = [script](std::chrono::system_clock::time_point cutoff) -> corvane::Result<retention::RetentionRound> {
        if (!corvane::platform::blocking_pool().get_executor().running_in_this_thread()) script->off_pool = true;
        ++script->calls;
        std::function<corvane::Result<retention::RetentionRound>()> answer;
        {
            std::lock_guard lk(script->mu);
            script->cutoff = cutoff;
            // Copied, because pop_front below destroys the stored function.
            answer = script->answers.front();
            // The last answer is never popped, which keeps the front valid however often the job
            // comes round.
            if (script->answers.size() > 1) script->answers.pop_front();
        }
        // Runs with the lock already released; an answer that throws passes its exception on to
        // the job.
        return answer();
    };
    // Counts its calls, which shows whether the job took its closing step; it never fails.
    job.after = [script]() -> corvane::Result<void> {
        ++script->afters;
        return {};
    };
    return job;
}

// An answer that reports n removed rows; `more` tells the job whether to ask for another round.
std::function<corvane::Result<retention::RetentionRound>()> removes(std::uint64_t n, bool more) {
    return [n, more] { return corvane::Result<retention::RetentionRound>(retention::RetentionRound{n, more}); };
}

using brenlow::testkit::run_retention_job;

TEST(Retention, AJobRunsItsRoundsOnThePoolUntilNoneRemains) {
    auto script = std::make_shared<Script>();
    // The job must stop at the first answer without more: 3 + 2 + 1 gives 6. The fourth answer is
    // bait and would raise the sum to 105.
    script->answers = {removes(3, true), removes(2, true), removes(1, false), removes(99, false)};
    corvane::log::ScopedCapture logs;
    // The job takes its own reading of the clock somewhere between these two, so the cutoff can be
    // checked as a range and not as an exact value.
    const auto before = std::chrono::system_clock::now();
    auto removed = run_retention_job(scripted(script, 2));
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(*removed, 6u);
    EXPECT_EQ(script->calls.load(), 3);
    EXPECT_FALSE(script->off_pool.load());
    EXPECT_EQ(script->afters.load(), 1);
    // Two days (and five seconds) before the run.
    EXPECT_GE(script->cutoff, before - 48h - 5s);
    EXPECT_LE(script->cutoff, after - 48h - 5s);
    EXPECT_EQ(logs->count("Thing retention: purged 6 expired thing(s)"), 1u);
}

TEST(Retention, OneRunPerOutcome) {
    struct Case {
        const char* name;
        std::function<corvane::Result<retention::RetentionRound>()> answer;
        bool ok;
        std::size_t warnings;
        // Left empty when the text is not checked, as for `throw 7`, which carries no message to
        // compare.
        std::optional<std::string> error;
    } cases[] = {
        {"nothing to purge logs nothing", removes(0, false), true, 0, {}},
        {"a failed round warns with the error",
         [] { return corvane::Result<retention::RetentionRound>(corvane::Err{std::string("IO Error: disk")}); }, false, 1,
         "IO Error: disk"},
        {"a round that throws is a failed round",
         []() -> corvane::Result<retention::RetentionRound> { throw std::runtime_error("FATAL Error: gone"); }, false, 1,
         "FATAL Error: gone"},
        {"a round that throws something else too", []() -> corvane::Result<retention::RetentionRound> { throw 7; },
         false, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<Script>();
        script->answers = {c.answer};
        corvane::log::ScopedCapture logs;
        auto removed = run_retention_job(scripted(script, 30));
        EXPECT_EQ(removed.ok(), c.ok);
        // A failure ends the run; the same job is not asked again within it.
        EXPECT_EQ(script->calls.load(), 1);
        // No row was removed in any of these cases, so the closing step is skipped.
        EXPECT_EQ(script->afters.load(), 0);
        EXPECT_EQ(logs->count("retention round failed"), c.warnings);
        if (c.error) {
            auto records = logs->records();
            // The warning must be the sole record: with nothing removed there is no purge line
            // beside it.
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, corvane::log::Level::Warn);
            EXPECT_EQ(records[0].field("error"), c.error);
            EXPECT_EQ(records[0].field("retention"), std::optional<std::string>("Thing retention"));
        }
        if (c.ok) {
            EXPECT_TRUE(logs->records().empty());
        }
    }
}

// The first round removes 4 rows and the second fails. The run as a whole is a failure, but the 4
// rows are gone, so they are still logged and the closing step still runs once.
TEST(Retention, RowsRemovedBeforeAFailureAreLoggedAndCheckpointed) {
    auto script = std::make_shared<Script>();
    script->answers = {removes(4, true),
                       [] { return corvane::Result<retention::RetentionRound>(corvane::Err{std::string("Out of Memory Error: x")}); }};
    corvane::log::ScopedCapture logs;
    auto removed = run_retention_job(scripted(script, 1));
    EXPECT_FALSE(removed.ok());
    EXPECT_EQ(logs->count("Thing retention: purged 4 expired thing(s)"), 1u);
    EXPECT_EQ(script->afters.load(), 1);
}

TEST(Retention, ZeroOrFewerDaysKeepEverything) {
    for (std::int64_t days : {0, -3}) {
        auto script = std::make_shared<Script>();
        // This answer would remove a row if it were asked, so a count of zero calls shows that the
        // job never reached its round.
        script->answers = {removes(1, false)};
        boost::asio::io_context io;
        std::vector<retention::RetentionJob> jobs{scripted(script, days)};
        boost::asio::co_spawn(io, retention::run_jobs(jobs), boost::asio::detached);
        // Returns once run_jobs has ended, so the test also shows that a job without a limit does
        // not keep the context busy.
        io.run();
        EXPECT_EQ(script->calls.load(), 0) << days;
    }
}

TEST(Retention, AnEnormousRetentionHasTheEarliestCutoff) {
    const auto now = std::chrono::system_clock::now();
    // The largest 64-bit number of days does not fit a clock duration, so the cutoff has to be
    // clamped instead of wrapping round to a later time. More than 200 years back is early enough.
    EXPECT_LT(retention::retention_cutoff(now, std::numeric_limits<std::int64_t>::max()), now - std::chrono::hours(24 * 365 * 200));
    // Kept to the microsecond.
    const auto one_day = retention::retention_cutoff(now, 1);
    // Together with the next line this allows rounding down by less than one microsecond, and no
    // rounding up, which would move the cutoff later.
    EXPECT_LE(one_day, now - 24h - 5s);
    EXPECT_GT(one_day, now - 24h - 5s - 1us);
}

// Runs the loop until `done` holds, then cancels it and runs the context
// until no work is left.
template <class Pred>
void run_loop(std::vector<retention::RetentionJob> jobs, std::chrono::steady_clock::duration interval, Pred done) {
    boost::asio::io_context io;
    boost::asio::cancellation_signal stop;
    // Set by the completion handler, so it proves that the coroutine really finished after the
    // cancellation.
    bool ended = false;
    // The slot is bound to the completion handler, which is how the signal reaches the coroutine.
    // The handler ignores the exception, so the loop may end by returning or by throwing.
    boost::asio::co_spawn(io, retention::retention_loop(std::move(jobs), interval),
                          boost::asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended = true; }));
    // Bounded to 600 turns of at most 50 ms, 30 seconds in all. Running out is no failure here;
    // the caller's own checks find that the expected log lines are missing.
    for (int i = 0; i < 600 && !done(); ++i) io.run_one_for(50ms);
    // Runs what is already due, so the loop can get on to its next wait before it is cancelled.
    io.poll();
    // A coroutine started by co_spawn reacts to terminal cancellation by default; the weaker types
    // would be filtered out.
    stop.emit(boost::asio::cancellation_type::terminal);
    io.run();
    ASSERT_TRUE(ended);
}

TEST(Retention, TheFirstRunIsAtOnceThenTheLoopWaitsForTheInterval) {
    auto script = std::make_shared<Script>();
    script->answers = {removes(2, false)};
    corvane::log::ScopedCapture logs;
    const std::string done = "Thing retention: purged 2 expired thing(s)";
    // With an interval of an hour, a purge seen within the 30 seconds of run_loop can only come
    // from the run at start.
    run_loop({scripted(script, 30)}, 1h, [&] { return logs->count(done) == 1; });
    EXPECT_EQ(logs->count(done), 1u);
    EXPECT_EQ(script->calls.load(), 1);
}

TEST(Retention, AFailedRunIsRetriedAtTheNextTick) {
    auto script = std::make_shared<Script>();
    // A single answer is enough: it repeats, so every run fails in the same way.
    script->answers = {[] { return corvane::Result<retention::RetentionRound>(corvane::Err{std::string("locked")}); }};
    corvane::log::ScopedCapture logs;
    // At least three, not exactly three, because with a 1 ms interval further runs may fit in
    // before the loop is cancelled.
    run_loop({scripted(script, 30)}, 1ms, [&] { return logs->count("retention round failed") >= 3; });
    EXPECT_GE(logs->count("retention round failed"), 3u);
}

}  // namespace
