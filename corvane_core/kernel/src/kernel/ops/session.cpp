/*
 * Fills hook contexts from session and process data, closes sessions, and runs the periodic sweep
 * that ends idle ones. Closing and sweeping both finish in release_session_resources, which drops
 * what is kept per session id outside the session table. The sweeper is a detached coroutine that
 * alternates between waiting on a timer, sweeping stale sessions and evicting terminated
 * processes.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "corvane/duckdb/box_pool.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/session_temp_dirs.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

// A process without a session still gets a context, with the session fields left unset; a pid
// without a row gives an empty agent name.
HookContext Kernel::build_hook_context(const Pid& pid, const HookEntry& entry) const {
    HookContext ctx;
    auto s = sessions_->session_of_pid(pid);
    if (s) {
        ctx.session_id = s->session_id;
        ctx.user_id = s->user_id;
        ctx.template_name = s->template_name;
    }
    ctx.agent = processes_.with_shared(pid, [](const Process& p) { return p.name; }).value_or(std::string());
    ctx.config = entry.config;
    ctx.pid = pid;
    ctx.kernel = self_handle();
    ctx.state_store = state_store();
    return ctx;
}

std::optional<Session> Kernel::close_session_resources(const std::string& session_id) {
    auto removed = sessions_->remove(session_id);
    // Removing the session decides who cleans up: a second close of the same id finds nothing and
    // releases nothing.
    if (!removed) return std::nullopt;
    release_session_resources(session_id);
    return removed;
}

void Kernel::release_session_resources(const std::string& session_id) {
    tool_call_log_->remove_session(session_id);
    temp_dirs_->remove(session_id);
    duckdb::BoxPool::session_ended(session_id);
}

boost::asio::awaitable<std::size_t> Kernel::sweep_stale_sessions(std::uint64_t ttl_secs) {
    // A session whose process is in the middle of a turn is active, however long the turn takes.
    auto stale = sessions_->stale_sessions(ttl_secs, [this](const Session& s) {
        // A session whose process has no row reads as ready here, so it does not count as active.
        return process_state(s.pid).value_or(ProcessState::ready()).is_running();
    });
    for (auto& s : stale) {
        auto now = platform::mono_now();
        // Activity stamped later than this clock reading would give a negative gap, which the
        // unsigned cast below would turn into a huge number; it counts as zero instead.
        auto idle = now > s.last_active ? now - s.last_active : platform::MonoDuration::zero();
        auto idle_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(idle).count());
        log::info(kKernelLogTarget, "cleaning up stale session",
                  {{"session_id", s.session_id}, {"pid", s.pid.short_str()}, {"idle_secs", idle_secs}});
        KernelEvent ev(events::SessionExpired{s.pid, s.session_id, s.user_id, s.template_name, s.template_vars,
                                              idle_secs, platform::utc_now()});
        // Listeners hear of the expiry before the process tree is killed and the session's
        // resources are released.
        co_await emit_event(std::move(ev));
        (void)co_await kill_process_tree(s.pid);
        // This follows the kill, so the session's own processes have ended before the group is
        // tested for use.
        budgets_->remove_group_if_unused(s.budget_group);
        release_session_resources(s.session_id);
    }
    co_return stale.size();
}

void Kernel::start_session_sweeper(std::shared_ptr<Kernel> self, boost::asio::any_io_executor executor,
                                   std::uint64_t ttl_secs, std::uint64_t interval_secs) {
    // With a period of 0 the next deadline would never move on, and the loop would run without a
    // pause.
    if (interval_secs == 0) {
        log::warn(kKernelLogTarget, "session_cleanup_interval_secs of 0 is not a valid period; sweeping every second");
        interval_secs = 1;
    }
    // The lambda captures nothing and takes its values as parameters, which live in the
    // coroutine's frame. Captures would belong to the lambda object, which is gone once this
    // function returns. The shared pointer keeps the kernel alive while the loop runs.
    auto loop = [](std::shared_ptr<Kernel> kernel, std::uint64_t ttl,
                   std::uint64_t interval) -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer timer(ex);
        // The first pass runs at once; missed ticks are caught up one after another.
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            timer.expires_at(next);
            co_await timer.async_wait(boost::asio::use_awaitable);
            std::size_t removed = co_await kernel->sweep_stale_sessions(ttl);
            if (removed > 0)
                log::info(kKernelLogTarget, "session cleanup: removed " + std::to_string(removed) + " stale sessions");
            kernel->evict_terminated();
            // The deadline advances from the previous deadline, not from the end of the pass. With
            // a period of 60 seconds and a first pass of 150, the deadlines at 60 and 120 have
            // passed and run back to back; the next wait is until 180.
            next += std::chrono::seconds(interval);
        }
    };
    boost::asio::co_spawn(executor, loop(std::move(self), ttl_secs, interval_secs), boost::asio::detached);
}

}  // namespace corvane
