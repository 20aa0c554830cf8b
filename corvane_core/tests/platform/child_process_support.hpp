#pragma once
// Helpers for the child process tests.
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

namespace corvane::platform::testing {

// Runs `aw` on a private context until everything it started has ended.
template <class T>
T run_to_end(boost::asio::awaitable<T> aw) {
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(
        io,
        [](boost::asio::awaitable<T> a, std::optional<T>& o) -> boost::asio::awaitable<void> {
            o.emplace(co_await std::move(a));
        }(std::move(aw), out),
        [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

// True when `pid` is no child of ours any more (reaped, nothing left to wait for).
inline bool reaped(pid_t pid) {
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace corvane::platform::testing
