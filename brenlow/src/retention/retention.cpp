#include "brenlow/retention/retention.hpp"

#include <exception>
#include <optional>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/log/log.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::retention {
namespace {

constexpr std::string_view kTarget = "brenlow";

// The round on the blocking pool; whatever it throws (DuckDB's fatal
// error included) becomes its error here.
corvane::Result<RetentionRound> guarded_round(const RoundFn& round, std::chrono::system_clock::time_point cutoff) {
    try {
        return round(cutoff);
    } catch (const std::exception& e) {
        return corvane::Err{std::string(e.what())};
    } catch (...) {
        return corvane::Err{std::string("the round failed with an exception that is no std::exception")};
    }
}

corvane::Result<void> guarded_after(const std::function<corvane::Result<void>()>& after) {
    try {
        return after();
    } catch (const std::exception& e) {
        return corvane::Err{std::string(e.what())};
    } catch (...) {
        return corvane::Err{std::string("failed with an exception that is no std::exception")};
    }
}

}  // namespace

std::chrono::system_clock::time_point retention_cutoff(std::chrono::system_clock::time_point now, std::int64_t days) {
    std::int64_t secs;
    if (__builtin_mul_overflow(days, std::int64_t{86400}, &secs) || __builtin_add_overflow(secs, 5, &secs))
        secs = days > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return corvane::util::minus_seconds_clamped(now, secs);
}

boost::asio::awaitable<corvane::Result<std::uint64_t>> run_job(const RetentionJob& job) {
    const auto cutoff = retention_cutoff(std::chrono::system_clock::now(), job.days);
    std::uint64_t removed = 0;
    std::optional<std::string> failure;
    for (;;) {
        // The call holds its own copy of the round, and so its store: the
        // jobs may go (the server stopping) while a round runs. (A named
        // work, not a temporary of the co_await.)
        auto work = [fn = job.round, cutoff] { return guarded_round(fn, cutoff); };
        auto round = co_await corvane::platform::run_blocking(std::move(work));
        if (!round.ok()) {
            failure = round.error();
            corvane::log::warn(kTarget, "retention round failed",
                               {{"retention", job.name}, {"error", round.error()}, {"purged", removed}});
            break;
        }
        removed += round->removed;
        if (!round->more) break;
    }
    if (removed > 0) {
        corvane::log::info(kTarget, job.name + ": purged " + std::to_string(removed) + " expired " + job.rows + "(s)");
        if (job.after) {
            auto work = [fn = job.after] { return guarded_after(fn); };
            auto after = co_await corvane::platform::run_blocking(std::move(work));
            if (!after.ok())
                corvane::log::warn(kTarget, "retention checkpoint failed", {{"retention", job.name}, {"error", after.error()}});
        }
    }
    if (failure) co_return corvane::Err{*failure};
    co_return removed;
}

boost::asio::awaitable<void> run_jobs(const std::vector<RetentionJob>& jobs) {
    for (const auto& job : jobs)
        if (job.days > 0 && job.round) (void)co_await run_job(job);
}

boost::asio::awaitable<void> retention_loop(std::vector<RetentionJob> jobs, std::chrono::steady_clock::duration interval) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(boost::asio::use_awaitable);
        next += interval;
        co_await run_jobs(jobs);
    }
}

void start_retention(boost::asio::any_io_executor executor, std::vector<RetentionJob> jobs) {
    bool any = false;
    for (const auto& job : jobs) any = any || (job.days > 0 && job.round);
    if (!any) return;
    boost::asio::co_spawn(executor, retention_loop(std::move(jobs)), boost::asio::detached);
}

}  // namespace brenlow::retention
