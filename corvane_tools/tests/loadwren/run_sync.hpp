#pragma once
// Runs one coroutine to its end on a runtime of a few threads.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace loadwren::testkit {

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

template <class T>
T run_sync(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(boost::asio::make_strand(io), as_optional(std::move(task)),
                          [&promise](std::exception_ptr e, std::optional<T> value) {
                              if (e) promise.set_exception(e);
                              else promise.set_value(std::move(*value));
                          });
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });
    T out = future.get();
    io.stop();
    for (auto& t : threads) t.join();
    return out;
}

}  // namespace loadwren::testkit
