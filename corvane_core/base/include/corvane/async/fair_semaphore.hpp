#pragma once
// FairSemaphore: an async counting semaphore with strict FIFO fairness.
//
// Waiters are served in the order they asked. A released permit goes straight
// to the oldest waiter, so a later try_acquire() can never jump the queue.
//
// Lifetime: the semaphore's state lives in a shared block; every
// SemaphorePermit keeps that block alive, so permits never dangle even if the
// FairSemaphore object itself is gone. Share the semaphore between users with
// std::make_shared<FairSemaphore>(n). If the last reference to the state goes
// away while operations are still queued, they complete with
// boost::asio::error::operation_aborted.
//
// Cancellation: async_acquire()/acquire() honour the handler's cancellation
// slot. A cancelled waiter leaves the queue and completes with
// operation_aborted (an exception of type boost::system::system_error with
// use_awaitable).

#include <corvane/async/detail/pending_op.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::async {

namespace detail {
class SemaphoreCore;
}  // namespace detail

// One permit of a FairSemaphore. Move-only; returns the permit when destroyed
// or when release() is called. A default-constructed or moved-from permit is
// empty.
class SemaphorePermit {
public:
    SemaphorePermit() noexcept = default;
    SemaphorePermit(SemaphorePermit&& other) noexcept : core_(std::move(other.core_)) {}
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit() { release(); }

    // Gives the permit back now. No-op on an empty permit.
    void release() noexcept;

    // True while this object holds a permit.
    bool held() const noexcept { return core_ != nullptr; }
    explicit operator bool() const noexcept { return held(); }

private:
    friend class detail::SemaphoreCore;
    explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreCore> core) noexcept : core_(std::move(core)) {}

    std::shared_ptr<detail::SemaphoreCore> core_;
};

namespace detail {

class SemaphoreCore final : public WaitOwner, public std::enable_shared_from_this<SemaphoreCore> {
public:
    explicit SemaphoreCore(std::size_t permits) : permits_(permits) {}

    ~SemaphoreCore() override {
        // Nobody can release a permit any more: fail whoever is still queued.
        auto waiters = std::move(waiters_);
        for (auto& op : waiters) {
            op->abort();
        }
    }

    std::optional<SemaphorePermit> try_acquire() {
        {
            std::lock_guard lock(mutex_);
            // permits_ > 0 implies nobody is queued: released permits are
            // handed to waiters directly.
            if (permits_ == 0) {
                return std::nullopt;
            }
            --permits_;
        }
        return SemaphorePermit(shared_from_this());
    }

    template <class Handler>
    void start_acquire(Handler&& handler) {
        auto op = make_pending<SemaphorePermit>(std::forward<Handler>(handler), weak_from_this());
        if (!op) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (permits_ == 0) {
                waiters_.push_back(std::move(op));
                return;
            }
            --permits_;
        }
        op->complete({}, SemaphorePermit(shared_from_this()));
    }

    // Returns `n` permits: the oldest waiters get them first.
    void give_back(std::size_t n) noexcept {
        if (n == 0) {
            return;
        }
        std::vector<std::shared_ptr<Op<SemaphorePermit>>> ready;
        {
            std::lock_guard lock(mutex_);
            while (n > 0 && !waiters_.empty()) {
                ready.push_back(std::move(waiters_.front()));
                waiters_.pop_front();
                --n;
            }
            permits_ += n;
        }
        if (ready.empty()) {
            return;
        }
        auto self = shared_from_this();
        for (auto& op : ready) {
            op->complete({}, SemaphorePermit(self));
        }
    }

    bool detach(PendingOp& op) noexcept override {
        std::shared_ptr<Op<SemaphorePermit>> removed;  // released after unlocking
        std::lock_guard lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->get() == &op) {
                removed = std::move(*it);
                waiters_.erase(it);
                return true;
            }
        }
        return false;
    }

    std::size_t available() const {
        std::lock_guard lock(mutex_);
        return permits_;
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

private:
    mutable std::mutex mutex_;
    std::size_t permits_;
    std::list<std::shared_ptr<Op<SemaphorePermit>>> waiters_;
};

}  // namespace detail

inline void SemaphorePermit::release() noexcept {
    if (auto core = std::move(core_)) {
        core->give_back(1);
    }
}

class FairSemaphore {
public:
    explicit FairSemaphore(std::size_t permits) : core_(std::make_shared<detail::SemaphoreCore>(permits)) {}

    FairSemaphore(const FairSemaphore&) = delete;
    FairSemaphore& operator=(const FairSemaphore&) = delete;

    // Waits for a permit. Completion signature:
    //   void(boost::system::error_code, SemaphorePermit)
    // ec is operation_aborted when the wait was cancelled (or the semaphore
    // went away); the permit is empty then.
    template <class CompletionToken>
    auto async_acquire(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, SemaphorePermit)>(
            [](auto handler, std::shared_ptr<detail::SemaphoreCore> core) {
                core->start_acquire(std::move(handler));
            },
            token, core_);
    }

    // Coroutine form of async_acquire(). Throws boost::system::system_error
    // (operation_aborted) when cancelled. Takes a permit without suspending
    // when one is free.
    boost::asio::awaitable<SemaphorePermit> acquire() {
        auto core = core_;
        if (auto permit = core->try_acquire()) {
            co_return std::move(*permit);
        }
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(boost::system::error_code, SemaphorePermit)>(
            [](auto handler, std::shared_ptr<detail::SemaphoreCore> c) { c->start_acquire(std::move(handler)); },
            boost::asio::use_awaitable, core);
    }

    // Takes a permit if one is free right now and nobody is queued ahead.
    std::optional<SemaphorePermit> try_acquire() { return core_->try_acquire(); }

    // Adds `n` permits (the oldest waiters get them first).
    void add_permits(std::size_t n) { core_->give_back(n); }

    std::size_t available_permits() const { return core_->available(); }
    std::size_t waiters() const { return core_->waiting(); }

private:
    std::shared_ptr<detail::SemaphoreCore> core_;
};

}  // namespace corvane::async
