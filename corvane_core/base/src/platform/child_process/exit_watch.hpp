#pragma once
// Learning of a child's end: its pidfd is watched by the reactor, the child is
// reaped as soon as it ends, and waiters are woken on their own executors. The
// time limit and the escalation from SIGTERM to SIGKILL live here too.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "corvane/async/detail/pending_op.hpp"
#include "corvane/platform/child_process.hpp"

namespace corvane::platform::child_detail {

class ExitWatch final : public async::detail::WaitOwner, public std::enable_shared_from_this<ExitWatch> {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Takes over `pidfd`. Call start() once the object is owned by a shared_ptr.
    ExitWatch(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd, Duration kill_grace);
    ~ExitWatch() override;

    void start(std::optional<Duration> time_limit);

    pid_t pid() const { return pid_; }
    std::optional<ChildExit> exit_status() const;
    void terminate();
    void kill();

    // Completes with the exit once the child has been reaped.
    template <class Handler>
    void async_wait(Handler&& handler) {
        auto op = async::detail::make_pending<ChildExit>(std::forward<Handler>(handler), weak_from_this());
        if (!op) return;
        std::optional<ChildExit> done;
        {
            std::lock_guard lk(mutex_);
            if (exit_) done = exit_;
            else waiters_.push_back(op);
        }
        if (done) op->complete({}, *done);
    }

    bool detach(async::detail::PendingOp& op) noexcept override;

private:
    void watch();
    void on_ready();
    void on_time_limit();
    void escalate();  // SIGKILL after the grace, unless already planned
    // Sends `sig` to the group while the child is not reaped. Holds the lock so
    // that the group id cannot have been given up in between.
    void signal_group(int sig, bool by_caller);

    const pid_t pid_;
    const Duration grace_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::posix::stream_descriptor pidfd_;
    boost::asio::steady_timer limit_timer_;
    boost::asio::steady_timer grace_timer_;
    bool escalating_ = false;  // on the strand

    mutable std::mutex mutex_;
    std::optional<ChildExit> exit_;
    bool timed_out_ = false;
    bool killed_ = false;
    std::list<std::shared_ptr<async::detail::Op<ChildExit>>> waiters_;
};

}  // namespace corvane::platform::child_detail
