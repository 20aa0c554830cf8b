/*
 * Starts a child process and wraps its pipes and its exit in one movable handle. spawn() turns the
 * raw descriptors from spawn_child into asio ones and gives the pidfd to an ExitWatch, which reaps
 * the child and answers waits, status queries and signals. The handle shares that watch with the
 * watch's own pending handlers, so dropping the handle kills a running child and still leaves the
 * watch to reap it.
 */
#include "corvane/platform/child_process.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <exception>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/child_process/exit_watch.hpp"
#include "platform/child_process/spawn.hpp"

namespace corvane::platform {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

ChildCommand ChildCommand::shell(std::string script) { return ChildCommand{"/bin/sh", {"-c", std::move(script)}}; }

struct ChildProcess::Impl {
    Impl(const asio::any_io_executor& ex, std::shared_ptr<child_detail::ExitWatch> w)
        : watch(std::move(w)), in(ex), out(ex), err(ex) {}
    ~Impl() {
        if (!watch->exit_status()) watch->kill();
    }
    std::shared_ptr<child_detail::ExitWatch> watch;
    Descriptor in, out, err;
    std::vector<Descriptor> extra;
};

namespace {

// A negative number means that no pipe was made for this stream; `d` then stays closed, which
// readers test with is_open().
void adopt(Descriptor& d, child_detail::Fd& fd) {
    if (fd.get() >= 0) d.assign(fd.release());
}

asio::awaitable<ChildExit> wait_for(std::shared_ptr<child_detail::ExitWatch> watch) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, ChildExit)>(
        [](auto handler, std::shared_ptr<child_detail::ExitWatch> w) { w->async_wait(std::move(handler)); },
        asio::use_awaitable, std::move(watch));
}

}  // namespace

Result<ChildProcess, std::string> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                      const ChildCommand& command, const ChildOptions& options) {
    auto started = child_detail::spawn_child(command, options);
    if (!started.ok()) return Err{started.error()};
    auto& s = started.value();
    std::shared_ptr<child_detail::ExitWatch> watch;
    std::unique_ptr<Impl> impl;
    try {
        watch = std::make_shared<child_detail::ExitWatch>(executor, s.pid, s.pidfd.get(), options.kill_grace);
        s.pidfd.release();  // the watch owns it now
        impl = std::make_unique<Impl>(executor, watch);
        adopt(impl->in, s.stdin_fd);
        adopt(impl->out, s.stdout_fd);
        adopt(impl->err, s.stderr_fd);
        for (auto& fd : s.extra_fds) {
            impl->extra.emplace_back(executor);
            adopt(impl->extra.back(), fd);
        }
    } catch (const std::exception& e) {
        // Without a watch nobody would reap it: end it here (the watch, if
        // made, does the same when it goes).
        impl.reset();
        // The kill comes first so that the blocking waitpid is not left waiting for the child to
        // end by itself.
        if (!watch) {
            ::kill(-s.pid, SIGKILL);
            while (::waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        return Err{"cannot watch the child process: " + std::string(e.what())};
    }
    // Started last: from here on the pending handlers hold the watch too, while the error path
    // above counts on it going with this function.
    watch->start(options.time_limit);
    return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from handle has no Impl, so it may only be assigned to or destroyed.
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

pid_t ChildProcess::pid() const { return impl_->watch->pid(); }

Descriptor& ChildProcess::stdin_pipe() { return impl_->in; }
Descriptor& ChildProcess::stdout_pipe() { return impl_->out; }
Descriptor& ChildProcess::stderr_pipe() { return impl_->err; }
// The index follows the order of the requested extra pipes, not the child's descriptor numbers: a
// single pipe on descriptor 5 has index 0. An index out of range throws.
Descriptor& ChildProcess::extra_pipe(std::size_t index) { return impl_->extra.at(index); }

void ChildProcess::close_stdin() {
    boost::system::error_code ignored;
    impl_->in.close(ignored);
}

// The coroutine gets its own share of the watch, so a wait outlives a move or the end of this
// handle.
asio::awaitable<ChildExit> ChildProcess::wait() { return wait_for(impl_->watch); }

std::optional<ChildExit> ChildProcess::exit_status() const { return impl_->watch->exit_status(); }

void ChildProcess::terminate() { impl_->watch->terminate(); }

void ChildProcess::kill() { impl_->watch->kill(); }

}  // namespace corvane::platform
