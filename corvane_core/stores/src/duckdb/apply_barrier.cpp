/*
 * Lets a caller have the attached writers' queued work flushed before it goes on. Writers register
 * a flush with attach() and drop it with detach(), while pass() copies the registered flushes
 * under the mutex and runs them outside it.
 */
#include "corvane/duckdb/apply_barrier.hpp"

#include <vector>

#include "per_file.hpp"

namespace corvane::duckdb {
namespace {

// Counted per thread so that scopes nest; pass() returns at once inside one, where a writer would
// otherwise wait for itself.
thread_local int writer_depth = 0;

}  // namespace

ApplyBarrier::WriterScope::WriterScope() { ++writer_depth; }
ApplyBarrier::WriterScope::~WriterScope() { --writer_depth; }

std::uint64_t ApplyBarrier::attach(Flush flush) {
    std::lock_guard lock(mu_);
    const auto id = ++next_;
    writers_.emplace(id, std::move(flush));
    any_.store(true, std::memory_order_release);
    return id;
}

void ApplyBarrier::detach(std::uint64_t id) {
    std::lock_guard lock(mu_);
    writers_.erase(id);
    any_.store(!writers_.empty(), std::memory_order_release);
}

void ApplyBarrier::pass() {
    if (writer_depth > 0) return;
    if (!any_.load(std::memory_order_acquire)) return;
    std::vector<Flush> flushes;
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, flush] : writers_) flushes.push_back(flush);
    }
    // Without the lock: a flush waits for a writer thread.
    for (const auto& flush : flushes) flush();
}

std::shared_ptr<ApplyBarrier> apply_barrier_for(const std::string& key) { return detail::per_file<ApplyBarrier>(key); }

}  // namespace corvane::duckdb
