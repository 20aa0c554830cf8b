/*
 * Follows one child from start to reaping and passes its exit to the waiters. start() arms the
 * pidfd wait and the optional time limit on a strand, where the descriptor, the timers and
 * escalating_ are used. on_ready() reaps the child, stores the exit once and completes the
 * waiters. The mutex guards the exit, the flags and the waiter list, which callers reach from
 * other threads. Pending handlers hold a shared_ptr, so the watch lives on until the child is
 * reaped.
 */
#include "platform/child_process/exit_watch.hpp"

#include "platform/child_process/live_children.hpp"

#include <sys/wait.h>

#include <boost/asio/dispatch.hpp>

#include <cerrno>
#include <csignal>
#include <vector>

namespace corvane::platform::child_detail {

namespace asio = boost::asio;

ExitWatch::ExitWatch(const asio::any_io_executor& executor, pid_t pid, int pidfd, Duration kill_grace)
    : pid_(pid),
      grace_(kill_grace),
      strand_(asio::make_strand(executor)),
      pidfd_(asio::any_io_executor(strand_), pidfd),
      limit_timer_(asio::any_io_executor(strand_)),
      grace_timer_(asio::any_io_executor(strand_)) {
    // Only registered here, not watched: shared_from_this() does not work inside a constructor,
    // hence the separate start().
    child_started(pid_);
}

ExitWatch::~ExitWatch() {
    // Only reached unreaped when the executor's context went away first:
    // nobody is left to watch the child, so end it here.
    if (exit_) return;
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_reaped(pid_);
}

void ExitWatch::start(std::optional<Duration> time_limit) {
    asio::dispatch(strand_, [self = shared_from_this(), time_limit] {
        self->watch();
        if (!time_limit) return;
        self->limit_timer_.expires_after(*time_limit);
        self->limit_timer_.async_wait([self](boost::system::error_code ec) {
            if (!ec) self->on_time_limit();
        });
    });
}

void ExitWatch::watch() {
    pidfd_.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
        // Other errors go on to on_ready() as well, where waitpid decides whether the child has
        // ended.
        if (ec == asio::error::operation_aborted) return;
        self->on_ready();
    });
}

void ExitWatch::on_ready() {
    std::vector<std::shared_ptr<async::detail::Op<ChildExit>>> woken;
    ChildExit result;
    {
        // Reaping and setting exit_ happen under one lock, so signal_group() finds either an
        // unreaped child, whose id is still its own, or a stored exit.
        std::lock_guard lk(mutex_);
        if (exit_) return;
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r == 0) {
            // Safe to call with the lock held, because asio does not run the handler inside
            // async_wait.
            watch();  // not ended after all
            return;
        }
        // Exit 3 gives exit_code 3, while death by SIGKILL gives term_signal 9.
        if (r == pid_ && WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
        else if (r == pid_ && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        else result.exit_code = -1;  // someone else reaped it
        result.timed_out = timed_out_;
        result.killed = killed_;
        exit_ = result;
        for (auto& op : waiters_) woken.push_back(std::move(op));
        waiters_.clear();
    }
    child_reaped(pid_);
    boost::system::error_code ignored;
    pidfd_.close(ignored);
    limit_timer_.cancel();
    // A planned SIGKILL still goes out to what the child left in its group;
    // with nothing left there it is not needed.
    if (escalating_ && ::kill(-pid_, 0) != 0) grace_timer_.cancel();
    // Done after unlocking, as completing a waiter may lead back into this object.
    for (auto& op : woken) op->complete({}, result);
}

void ExitWatch::on_time_limit() {
    {
        std::lock_guard lk(mutex_);
        // The timer may have fired just before on_ready() cancelled it; its handler then still
        // arrives without an error.
        if (exit_) return;
        timed_out_ = true;
        ::kill(-pid_, SIGTERM);
    }
    escalate();
}

void ExitWatch::escalate() {
    // The first plan stands: with a limit at 10 s and a grace of 5 s, a terminate() at 12 s leaves
    // the SIGKILL at 15 s.
    if (escalating_) return;
    escalating_ = true;
    grace_timer_.expires_after(grace_);
    grace_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return;
        // The group id stays taken while anything is left in the group; the
        // child itself may already have been reaped.
        ::kill(-self->pid_, SIGKILL);
    });
}

void ExitWatch::signal_group(int sig, bool by_caller) {
    std::lock_guard lk(mutex_);
    if (exit_) return;
    // Records that a caller asked, not that the signal was the cause: a child that answers SIGTERM
    // with exit code 0 is still reported as killed.
    if (by_caller) killed_ = true;
    ::kill(-pid_, sig);
}

void ExitWatch::terminate() {
    signal_group(SIGTERM, true);
    if (exit_status()) return;
    asio::dispatch(strand_, [self = shared_from_this()] { self->escalate(); });
}

void ExitWatch::kill() { signal_group(SIGKILL, true); }

std::optional<ChildExit> ExitWatch::exit_status() const {
    std::lock_guard lk(mutex_);
    return exit_;
}

// False means that the wait is not queued, for instance because on_ready() has already taken it to
// complete it.
bool ExitWatch::detach(async::detail::PendingOp& op) noexcept {
    std::shared_ptr<async::detail::Op<ChildExit>> removed;  // released after unlocking
    std::lock_guard lk(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->get() == &op) {
            removed = std::move(*it);
            waiters_.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace corvane::platform::child_detail
