#include "corvane/script_engine/script_pool.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace corvane::script_engine {
namespace {
// Script calls may wait long (sleeps, children, model calls), so the pool is
// wider than the machine by default.
std::atomic<std::size_t> g_shared_size{std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency())};
}  // namespace

ScriptPool::ScriptPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) {
        auto t = platform::StackThread::start([this] { worker(); });
        if (!t.ok()) throw std::runtime_error("failed to spawn thread: " + t.error());
        threads_.push_back(std::move(*t));
    }
}

ScriptPool::~ScriptPool() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void ScriptPool::post(std::function<void()> job) {
    {
        std::lock_guard lk(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ScriptPool::worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void set_shared_script_pool_size(std::size_t threads) { g_shared_size.store(threads == 0 ? 1 : threads); }

ScriptPool& shared_script_pool() {
    // Intentionally never destroyed: a script still running at exit must not be joined.
    static auto* pool = new ScriptPool(g_shared_size.load());
    return *pool;
}

}  // namespace corvane::script_engine
