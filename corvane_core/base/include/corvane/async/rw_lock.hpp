/*
 * Lets asynchronous callers share one value between many readers or a single writer, parking those
 * who must wait instead of blocking their thread. The value, the hold counts and the queue live
 * together in one core behind a shared_ptr, which the public lock and its outstanding guards
 * co-own. A request either takes its hold at once under the mutex or joins the queue. Destroying
 * or unlocking a guard returns the hold, and the same step admits whoever is now at the head.
 * Holds are recorded before the matching guard is built, and completions run only after the mutex
 * is released.
 */
#pragma once
// AsyncRwLock<T>: a fair async reader-writer lock that owns the T it protects.
//
// Requests are served strictly in arrival order: a writer that is waiting
// blocks every reader that arrives after it (so writers cannot starve), and
// consecutive readers at the head of the queue are admitted together.
//
// Guards are move-only RAII handles; a ReadGuard gives const T&, a WriteGuard
// gives T&. Guards keep the lock's state (and the T) alive, so they never
// dangle even if the AsyncRwLock object goes away first. Do not hold a guard
// across a co_await unless that is the point (it blocks the other side).
//
// Waiting honours per-operation cancellation (operation_aborted, an exception
// with use_awaitable).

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
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::async {

namespace detail {
// Declared ahead because the guards and the core name each other; the guard members that call into
// the core are defined after it.
template <class T>
class RwCore;
}  // namespace detail

// A non-null core_ stands for exactly one count in the core's readers_, which this guard must give
// back once.
template <class T>
class RwReadGuard {
public:
    RwReadGuard() noexcept = default;  // empty
    // Moving leaves the source null, so its destructor gives nothing back and the hold is released
    // once.
    RwReadGuard(RwReadGuard&& other) noexcept : core_(std::move(other.core_)) {}
    RwReadGuard& operator=(RwReadGuard&& other) noexcept {
        // Without this test a self-move would release the lock the guard is meant to keep.
        // Otherwise the old hold is returned before the new one is taken over.
        if (this != &other) {
            unlock();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    RwReadGuard(const RwReadGuard&) = delete;
    RwReadGuard& operator=(const RwReadGuard&) = delete;
    ~RwReadGuard() { unlock(); }

    // Precondition: held().
    const T& operator*() const noexcept;
    const T* operator->() const noexcept { return &**this; }

    // Releases the read lock now. No-op when empty.
    void unlock() noexcept;

    bool held() const noexcept { return core_ != nullptr; }
    explicit operator bool() const noexcept { return held(); }

private:
    friend class detail::RwCore<T>;
    // Adopts a hold the core has already counted and does not count one itself. Building a guard
    // without that count would make the later unlock decrement too far.
    explicit RwReadGuard(std::shared_ptr<detail::RwCore<T>> core) noexcept : core_(std::move(core)) {}

    std::shared_ptr<detail::RwCore<T>> core_;
};

// Same ownership scheme as the read guard, except that a non-null core_ stands for the core's
// writer_ flag.
template <class T>
class RwWriteGuard {
public:
    RwWriteGuard() noexcept = default;  // empty
    RwWriteGuard(RwWriteGuard&& other) noexcept : core_(std::move(other.core_)) {}
    RwWriteGuard& operator=(RwWriteGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    RwWriteGuard(const RwWriteGuard&) = delete;
    RwWriteGuard& operator=(const RwWriteGuard&) = delete;
    ~RwWriteGuard() { unlock(); }

    // Precondition: held().
    T& operator*() const noexcept;
    T* operator->() const noexcept { return &**this; }

    // Releases the write lock now. No-op when empty.
    void unlock() noexcept;

    bool held() const noexcept { return core_ != nullptr; }
    explicit operator bool() const noexcept { return held(); }

private:
    friend class detail::RwCore<T>;
    explicit RwWriteGuard(std::shared_ptr<detail::RwCore<T>> core) noexcept : core_(std::move(core)) {}

    std::shared_ptr<detail::RwCore<T>> core_;
};

namespace detail {

// Must be owned by a shared_ptr, since granting a hold calls shared_from_this() to build the
// guard.
template <class T>
class RwCore final : public WaitOwner, public std::enable_shared_from_this<RwCore<T>> {
public:
    using ReadGuard = RwReadGuard<T>;
    using WriteGuard = RwWriteGuard<T>;

    template <class... Args>
    explicit RwCore(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Runs once no guard or lock object refers to the core, so the mutex is not needed. The queue
    // is moved to a local first, so the loop does not depend on the member while aborting.
    ~RwCore() override {
        auto queue = std::move(queue_);
        for (auto& w : queue) {
            if (w.reader) {
                w.reader->abort();
            } else {
                w.writer->abort();
            }
        }
    }

    // Takes no mutex: the right to touch the value comes from the guard held, and the read guard
    // adds the const.
    T& value() noexcept { return value_; }

    std::optional<ReadGuard> try_read() {
        {
            std::lock_guard lock(mutex_);
            // A non-empty queue refuses even when only readers hold the lock. With one reader
            // inside and a writer queued, a new reader gets nullopt rather than passing the
            // writer.
            if (writer_ || !queue_.empty()) {
                return std::nullopt;
            }
            ++readers_;
        }
        return ReadGuard(this->shared_from_this());
    }

    std::optional<WriteGuard> try_write() {
        {
            std::lock_guard lock(mutex_);
            if (writer_ || readers_ > 0 || !queue_.empty()) {
                return std::nullopt;
            }
            writer_ = true;
        }
        return WriteGuard(this->shared_from_this());
    }

    template <class Handler>
    void start_read(Handler&& handler) {
        // The core is handed over as a weak reference because the queue owns the parked operation;
        // a strong one stored there would form a cycle.
        auto op = make_pending<ReadGuard>(std::forward<Handler>(handler), this->weak_from_this());
        // Nothing has been counted or queued yet, so leaving here keeps the lock state unchanged.
        if (!op) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (writer_ || !queue_.empty()) {
                queue_.push_back(Waiter{std::move(op), nullptr});
                return;
            }
            ++readers_;
        }
        // The hold was counted above, so no other request can slip in between leaving the mutex
        // and this completion.
        op->complete({}, ReadGuard(this->shared_from_this()));
    }

    template <class Handler>
    void start_write(Handler&& handler) {
        auto op = make_pending<WriteGuard>(std::forward<Handler>(handler), this->weak_from_this());
        if (!op) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (writer_ || readers_ > 0 || !queue_.empty()) {
                queue_.push_back(Waiter{nullptr, std::move(op)});
                return;
            }
            writer_ = true;
        }
        op->complete({}, WriteGuard(this->shared_from_this()));
    }

    // Call once per counted reader: readers_ is unsigned and would wrap from 0. Only the last
    // reader out can let a queued writer in.
    void unlock_read() noexcept {
        Grants grants;
        {
            std::lock_guard lock(mutex_);
            --readers_;
            grant_locked(grants);
        }
        deliver(grants);
    }

    void unlock_write() noexcept {
        Grants grants;
        {
            std::lock_guard lock(mutex_);
            writer_ = false;
            grant_locked(grants);
        }
        deliver(grants);
    }

    bool detach(PendingOp& op) noexcept override {
        Grants grants;
        // Keeps the removed operation alive until after the mutex is released, so it is not
        // destroyed under the lock.
        std::optional<Waiter> removed;
        {
            std::lock_guard lock(mutex_);
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                if (it->id() == &op) {
                    removed.emplace(std::move(*it));
                    queue_.erase(it);
                    break;
                }
            }
            // Not in the queue means the operation was already granted or never parked here; false
            // leaves its completion to the other path.
            if (!removed) {
                return false;
            }
            // A writer leaving the head of the queue may let readers in.
            grant_locked(grants);
        }
        deliver(grants);
        return true;
    }

    // This and the two queries below return snapshots that may be out of date as soon as the mutex
    // is released.
    std::size_t readers() const {
        std::lock_guard lock(mutex_);
        return readers_;
    }

    bool write_locked() const {
        std::lock_guard lock(mutex_);
        return writer_;
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    // Exactly one of the two pointers is set, and that tells which kind of hold is wanted.
    struct Waiter {
        std::shared_ptr<Op<ReadGuard>> reader;
        std::shared_ptr<Op<WriteGuard>> writer;

        // Both kinds are converted to the common base so the address can be compared with the one
        // detach() receives.
        const PendingOp* id() const noexcept {
            return reader ? static_cast<const PendingOp*>(reader.get()) : static_cast<const PendingOp*>(writer.get());
        }
    };

    // Filled under the mutex and delivered after it. One pass yields either readers or one writer,
    // never both.
    struct Grants {
        std::vector<std::shared_ptr<Op<ReadGuard>>> readers;
        std::shared_ptr<Op<WriteGuard>> writer;
    };

    // Admits waiters from the head of the queue, in order.
    void grant_locked(Grants& grants) {
        // Caller holds mutex_. With the lock free and R1, R2, W, R3 queued, R1 and R2 are
        // admitted, readers_ becomes 2 and W stops the loop. When both leave, W is admitted and R3
        // keeps waiting.
        while (!queue_.empty()) {
            Waiter& head = queue_.front();
            if (head.reader) {
                // Happens when detach() removes a waiter while a writer still holds the lock; both
                // unlock paths arrive with writer_ false.
                if (writer_) {
                    return;
                }
                ++readers_;
                grants.readers.push_back(std::move(head.reader));
                queue_.pop_front();
            } else {
                if (writer_ || readers_ > 0) {
                    return;
                }
                writer_ = true;
                grants.writer = std::move(head.writer);
                queue_.pop_front();
                return;
            }
        }
    }

    void deliver(Grants& grants) noexcept {
        if (grants.readers.empty() && !grants.writer) {
            return;
        }
        auto self = this->shared_from_this();
        // Must run without mutex_: a guard dropped during completion calls unlock, which locks the
        // same non-recursive mutex.
        for (auto& op : grants.readers) {
            op->complete({}, ReadGuard(self));
        }
        if (grants.writer) {
            grants.writer->complete({}, WriteGuard(self));
        }
    }

    T value_;
    // Guards readers_, writer_ and queue_, but not value_. While writer_ is true, readers_ is 0.
    mutable std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::list<Waiter> queue_;
};

}  // namespace detail

template <class T>
const T& RwReadGuard<T>::operator*() const noexcept {
    return core_->value();
}

template <class T>
void RwReadGuard<T>::unlock() noexcept {
    // The local pointer empties the guard first, making a second unlock a no-op, and keeps the
    // core alive until unlock_read() returns, even if this was the last reference.
    if (auto core = std::move(core_)) {
        core->unlock_read();
    }
}

template <class T>
T& RwWriteGuard<T>::operator*() const noexcept {
    return core_->value();
}

template <class T>
void RwWriteGuard<T>::unlock() noexcept {
    if (auto core = std::move(core_)) {
        core->unlock_write();
    }
}

template <class T>
class AsyncRwLock {
public:
    using ReadGuard = RwReadGuard<T>;
    using WriteGuard = RwWriteGuard<T>;

    // The constraint applies to this constructor alone, so a T without a default constructor can
    // still use the others.
    AsyncRwLock()
        requires std::is_default_constructible_v<T>
        : core_(std::make_shared<Core>(std::in_place)) {}
    explicit AsyncRwLock(T value) : core_(std::make_shared<Core>(std::in_place, std::move(value))) {}
    // Builds T directly inside the core, so T need not be movable.
    template <class... Args>
    explicit AsyncRwLock(std::in_place_t, Args&&... args)
        : core_(std::make_shared<Core>(std::in_place, std::forward<Args>(args)...)) {}

    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    // Completion signature: void(boost::system::error_code, ReadGuard).
    template <class CompletionToken>
    auto async_read(CompletionToken&& token) {
        // The core travels as an argument of the initiation, so a token that starts the operation
        // later still has it.
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, ReadGuard)>(
            [](auto handler, std::shared_ptr<Core> core) { core->start_read(std::move(handler)); }, token, core_);
    }

    // Completion signature: void(boost::system::error_code, WriteGuard).
    template <class CompletionToken>
    auto async_write(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, WriteGuard)>(
            [](auto handler, std::shared_ptr<Core> core) { core->start_write(std::move(handler)); }, token, core_);
    }

    // Coroutine forms; throw boost::system::system_error (operation_aborted)
    // when cancelled. They do not suspend when the lock is free.
    boost::asio::awaitable<ReadGuard> read() {
        // An awaitable's body starts when it is awaited, so the lock object must still exist then.
        // After this copy the coroutine no longer needs it.
        auto core = core_;
        if (auto guard = core->try_read()) {
            co_return std::move(*guard);
        }
        // The lock may have been freed since try_read() failed; start_read() checks again under
        // the mutex and then completes without queueing.
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(boost::system::error_code, ReadGuard)>(
            [](auto handler, std::shared_ptr<Core> c) { c->start_read(std::move(handler)); }, boost::asio::use_awaitable,
            std::move(core));
    }

    boost::asio::awaitable<WriteGuard> write() {
        auto core = core_;
        if (auto guard = core->try_write()) {
            co_return std::move(*guard);
        }
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(boost::system::error_code, WriteGuard)>(
            [](auto handler, std::shared_ptr<Core> c) { c->start_write(std::move(handler)); }, boost::asio::use_awaitable,
            std::move(core));
    }

    // Succeed only when the lock can be taken right now without overtaking
    // anyone who is queued.
    std::optional<ReadGuard> try_read() { return core_->try_read(); }
    std::optional<WriteGuard> try_write() { return core_->try_write(); }

    std::size_t readers() const { return core_->readers(); }
    bool write_locked() const { return core_->write_locked(); }
    std::size_t waiters() const { return core_->waiting(); }

private:
    using Core = detail::RwCore<T>;
    std::shared_ptr<Core> core_;
};

}  // namespace corvane::async
