#pragma once
// Short blocking work (files, DuckDB) of a script call runs on the bounded
// blocking pool while the script thread waits for it.
#include <boost/asio/post.hpp>

#include <future>
#include <type_traits>
#include <utility>

#include "corvane/platform/blocking_pool.hpp"

namespace corvane::script_engine {

template <class F>
std::invoke_result_t<F&> on_blocking_pool(F work) {
    auto& pool = platform::blocking_pool();
    if (pool.get_executor().running_in_this_thread()) return work();
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
    auto done = task.get_future();
    boost::asio::post(pool, [&task] { task(); });
    return done.get();
}

}  // namespace corvane::script_engine
