#include "corvane/script_engine/script_pool.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane::script_engine {

ScriptPool::ScriptPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) {
        auto t = platform::StackThread::start([this, i] {
            platform::name_this_thread("script-" + std::to_string(i));
            worker();
        });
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

}  // namespace corvane::script_engine

namespace corvane::script_engine {

ScriptPool& shared_script_pool() {
    static ScriptPool* pool = [] {
        std::size_t threads = std::max<std::size_t>(8, std::thread::hardware_concurrency());
        return new ScriptPool(threads);
    }();
    return *pool;
}

}  // namespace corvane::script_engine
