#pragma once
// The bridge from synchronous script code to asynchronous services: one
// operation runs to completion on a new thread with a single-threaded
// io_context of its own while the caller blocks.
//
// Callable from any thread (an Asio worker, a plain thread, a plug-in's
// thread, or the worker of an outer run_io). The caller waits until the worker
// thread has ended; whatever the operation left running on the worker's
// io_context is destroyed with it. An exception escaping the operation makes
// run_io throw std::runtime_error("a scoped thread panicked") once the worker
// has ended; a thread that cannot be created throws "failed to spawn thread: "
// with the system's reason.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "corvane/util/result.hpp"

namespace corvane::script_engine {

namespace detail {
// Runs `start` then the io_context on a new worker thread and joins it;
// `start` spawns the operation, whose completion stops the context at once.
// Whatever the operation left behind is destroyed with the context; a
// completion of one of its waits under way on another thread at that moment
// is waited for by the context's shut-down (see async/detail/pending_op.hpp,
// which every cross-thread completion of the system goes through).
void run_scoped_io(const std::function<void(boost::asio::io_context&)>& start);
}  // namespace detail

// `make_op` is called on the worker thread and yields the operation.
template <class T, class MakeOp>
Result<T, std::string> run_io(MakeOp make_op) {
    std::optional<Result<T, std::string>> result;
    detail::run_scoped_io([&](boost::asio::io_context& io) {
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                Result<T, std::string> r = co_await make_op();
                result.emplace(std::move(r));
            },
            [&io](std::exception_ptr failure) {
                if (failure) std::rethrow_exception(failure);
                io.stop();
            });
    });
    if (!result) return Err{std::string("io task was dropped")};
    return std::move(*result);
}

}  // namespace corvane::script_engine
