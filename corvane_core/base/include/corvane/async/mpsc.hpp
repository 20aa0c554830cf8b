#pragma once
// Multi-producer, single-consumer channels.
//
//   auto [tx, rx] = make_unbounded<T>();    // send() never waits
//   auto [tx, rx] = make_channel<T>(cap);   // send() waits while `cap` values are queued
//
// Senders are copyable handles; the receiver is move-only. Values arrive in
// the order each sender sent them.
//
// Closing: when every sender is gone, the receiver drains what is queued and
// then receives std::nullopt. When the receiver calls close() or is
// destroyed, sends fail (return false) from then on, and senders blocked on a
// full bounded channel wake up with false (their values are dropped). After
// close() the receiver can still read what was already queued.
//
// A sender can ask to hear of that moment (on_receiver_closed), so that work
// producing values for a reader that left stops at once.
//
// Receiving (and a blocked bounded send) honours per-operation cancellation:
// the operation completes with operation_aborted (an exception with
// use_awaitable). A cancelled bounded send drops its value.

#include <corvane/async/detail/pending_op.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::async {

template <class T>
class ChannelReceiver;
template <class T>
class UnboundedSender;
template <class T>
class ChannelSender;
template <class T>
std::pair<UnboundedSender<T>, ChannelReceiver<T>> make_unbounded();
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity);

namespace detail {

template <class T>
class ChannelCore final : public WaitOwner, public std::enable_shared_from_this<ChannelCore<T>> {
public:
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    explicit ChannelCore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    ~ChannelCore() override {
        // Both ends hold the core, so normally nobody is waiting here.
        auto recv_waiting = std::move(recv_waiting_);
        auto send_waiting = std::move(send_waiting_);
        for (auto& op : recv_waiting) {
            op->abort();
        }
        for (auto& w : send_waiting) {
            w.op->abort();
        }
    }

    // Non-blocking send. Moves from `value` only when it returns true.
    bool try_send(T& value) {
        std::shared_ptr<Op<std::optional<T>>> receiver;
        bool sent = true;
        if (offer_or_full(value, receiver, sent) || !sent) {
            return false;
        }
        if (receiver) {
            receiver->complete({}, std::optional<T>(std::move(value)));
        }
        return true;
    }

    // A send that finds room (or a closed channel) is decided at once and its
    // handler only posted; only a send into a full channel parks.
    template <class Handler>
    void start_send(T value, Handler&& handler) {
        std::shared_ptr<Op<std::optional<T>>> receiver;
        bool sent = true;
        if (!offer_or_full(value, receiver, sent)) {
            if (receiver) {
                receiver->complete({}, std::optional<T>(std::move(value)));
            }
            post_result(std::forward<Handler>(handler), boost::system::error_code{}, sent);
            return;
        }
        auto op = make_pending<bool>(std::forward<Handler>(handler), this->weak_from_this());
        if (!op) {
            return;
        }
        {
            // Room may have come meanwhile.
            std::lock_guard lock(mutex_);
            if (offer_locked(value, receiver, sent)) {
                send_waiting_.push_back(SendWaiting{std::move(op), std::move(value)});
                return;
            }
        }
        if (receiver) {
            receiver->complete({}, std::optional<T>(std::move(value)));
        }
        op->complete({}, sent);
    }

    // nullopt when nothing is queued right now.
    std::optional<T> try_recv() {
        std::optional<T> value;
        std::shared_ptr<Op<bool>> unblocked;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                return std::nullopt;
            }
            value = pop_locked(unblocked);
        }
        if (unblocked) {
            unblocked->complete({}, true);
        }
        return value;
    }

    // A receive that finds a value (or the end) is decided at once and its
    // handler only posted; only a receive from an empty, open channel parks.
    template <class Handler>
    void start_recv(Handler&& handler) {
        std::optional<T> value;
        std::shared_ptr<Op<bool>> unblocked;
        bool decided = true;
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                value = pop_locked(unblocked);
            } else if (!finished_locked()) {
                decided = false;
            }
        }
        if (decided) {
            if (unblocked) {
                unblocked->complete({}, true);
            }
            post_result(std::forward<Handler>(handler), boost::system::error_code{}, std::move(value));
            return;
        }
        auto op = make_pending<std::optional<T>>(std::forward<Handler>(handler), this->weak_from_this());
        if (!op) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty()) {
                value = pop_locked(unblocked);
            } else if (!finished_locked()) {
                recv_waiting_.push_back(std::move(op));
                return;
            }
        }
        if (unblocked) {
            unblocked->complete({}, true);
        }
        op->complete({}, std::move(value));
    }

    // Runs `fn` once when the receiver closes or goes away, on the thread
    // that closes it; at once when that has happened already. A later call
    // replaces an earlier callback that has not run yet.
    void on_receiver_closed(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            if (!closed_) {
                closed_callback_ = std::move(fn);
                return;
            }
        }
        fn();
    }

    // Receiver side: no more sends; blocked senders get false.
    void close() noexcept { shut(false); }

    // The receiver is gone: close and drop whatever is queued.
    void drop_receiver() noexcept { shut(true); }

    void add_sender() noexcept {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void drop_sender() noexcept {
        std::vector<std::shared_ptr<Op<std::optional<T>>>> ending;
        {
            std::lock_guard lock(mutex_);
            if (--senders_ != 0) {
                return;
            }
            // A parked receive implies an empty queue: it ends now.
            ending.assign(std::make_move_iterator(recv_waiting_.begin()), std::make_move_iterator(recv_waiting_.end()));
            recv_waiting_.clear();
        }
        for (auto& op : ending) {
            op->complete({}, std::nullopt);
        }
    }

    bool detach(PendingOp& op) noexcept override {
        std::shared_ptr<Op<std::optional<T>>> removed_recv;  // released after unlocking
        std::optional<SendWaiting> removed_send;
        std::lock_guard lock(mutex_);
        for (auto it = recv_waiting_.begin(); it != recv_waiting_.end(); ++it) {
            if (it->get() == &op) {
                removed_recv = std::move(*it);
                recv_waiting_.erase(it);
                return true;
            }
        }
        for (auto it = send_waiting_.begin(); it != send_waiting_.end(); ++it) {
            if (it->op.get() == &op) {
                removed_send.emplace(std::move(*it));
                send_waiting_.erase(it);
                return true;
            }
        }
        return false;
    }

    // Read without the lock: a channel, once closed, stays closed.
    bool is_closed() const { return closed_seen_.load(std::memory_order_acquire); }

    // No value can arrive any more (closed, or every sender gone).
    bool no_more_sends() const {
        std::lock_guard lock(mutex_);
        return closed_ || senders_ == 0;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    std::size_t blocked_senders() const {
        std::lock_guard lock(mutex_);
        return send_waiting_.size();
    }

    std::size_t capacity() const noexcept { return capacity_; }

private:
    struct SendWaiting {
        std::shared_ptr<Op<bool>> op;
        T value;
    };

    // Hands `value` to a parked receive (returned in `receiver`, to be
    // completed by the caller after the lock) or queues it; `sent` false when
    // the channel is closed. True, with nothing done, when the channel is full.
    bool offer_or_full(T& value, std::shared_ptr<Op<std::optional<T>>>& receiver, bool& sent) {
        std::lock_guard lock(mutex_);
        return offer_locked(value, receiver, sent);
    }

    // offer_or_full() with the mutex held.
    bool offer_locked(T& value, std::shared_ptr<Op<std::optional<T>>>& receiver, bool& sent) {
        if (closed_) {
            sent = false;
        } else if (!recv_waiting_.empty()) {
            // The queue is empty whenever a receive is parked.
            receiver = std::move(recv_waiting_.front());
            recv_waiting_.erase(recv_waiting_.begin());
        } else if (queue_.size() < capacity_) {
            queue_.push_back(std::move(value));
        } else {
            return true;
        }
        return false;
    }

    bool finished_locked() const { return closed_ || senders_ == 0; }

    // Pops the front value; refills from the oldest blocked sender.
    T pop_locked(std::shared_ptr<Op<bool>>& unblocked) {
        T value = std::move(queue_.front());
        queue_.pop_front();
        if (!send_waiting_.empty()) {
            // Blocked senders only exist while the queue is full, so their
            // order is kept.
            queue_.push_back(std::move(send_waiting_.front().value));
            unblocked = std::move(send_waiting_.front().op);
            send_waiting_.pop_front();
        }
        return value;
    }

    void shut(bool drop_queue) noexcept {
        std::list<SendWaiting> senders;
        std::vector<std::shared_ptr<Op<std::optional<T>>>> receivers;
        // Destroyed after unlocking; made only when there is something to
        // drop (an empty deque allocates already).
        std::optional<std::deque<T>> dropped;
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            closed_seen_.store(true, std::memory_order_release);
            callback.swap(closed_callback_);
            senders.swap(send_waiting_);
            if (drop_queue && !queue_.empty()) {
                dropped.emplace().swap(queue_);
            }
            if (queue_.empty()) {
                receivers.swap(recv_waiting_);
            }
        }
        for (auto& w : senders) {
            w.op->complete({}, false);
        }
        for (auto& op : receivers) {
            op->complete({}, std::nullopt);
        }
        if (callback) {
            callback();
        }
    }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<T> queue_;
    std::list<SendWaiting> send_waiting_;
    // The one receiver parks here (room for more is kept): a receive that
    // parks once per value allocates nothing.
    std::vector<std::shared_ptr<Op<std::optional<T>>>> recv_waiting_;
    std::size_t senders_ = 0;
    bool closed_ = false;
    std::atomic<bool> closed_seen_{false};  // closed_, for is_closed
    std::function<void()> closed_callback_;
};

// Copy-counting handle on the sending side.
template <class T>
class SenderHandle {
public:
    SenderHandle() = default;
    explicit SenderHandle(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {
        if (core_) {
            core_->add_sender();
        }
    }
    SenderHandle(const SenderHandle& other) : SenderHandle(other.core_) {}
    SenderHandle(SenderHandle&& other) noexcept : core_(std::move(other.core_)) {}
    SenderHandle& operator=(SenderHandle other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~SenderHandle() {
        if (core_) {
            core_->drop_sender();
        }
    }

    const std::shared_ptr<ChannelCore<T>>& core() const noexcept { return core_; }

private:
    std::shared_ptr<ChannelCore<T>> core_;
};

}  // namespace detail

// The receiving end of both channel kinds. Move-only.
template <class T>
class ChannelReceiver {
public:
    using Core = detail::ChannelCore<T>;

    ChannelReceiver() = default;  // not connected: receives nullopt
    ChannelReceiver(ChannelReceiver&& other) noexcept : core_(std::move(other.core_)) {}
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { reset(); }

    // Waits for the next value. Completion signature:
    //   void(boost::system::error_code, std::optional<T>)
    // nullopt once every sender is gone (or the receiver was closed) and the
    // queue is empty; ec is operation_aborted when cancelled.
    template <class CompletionToken>
    auto async_recv(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, std::optional<T>)>(
            [](auto handler, std::shared_ptr<Core> core) {
                if (!core) {
                    detail::post_result(std::move(handler), boost::system::error_code{}, std::optional<T>());
                    return;
                }
                core->start_recv(std::move(handler));
            },
            token, core_);
    }

    // Coroutine form of async_recv(); throws boost::system::system_error
    // (operation_aborted) when cancelled. Does not suspend when a value is
    // already queued.
    boost::asio::awaitable<std::optional<T>> recv() {
        auto core = core_;
        if (!core) {
            co_return std::nullopt;
        }
        if (auto value = core->try_recv()) {
            co_return value;
        }
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(boost::system::error_code, std::optional<T>)>(
            [](auto handler, std::shared_ptr<Core> c) { c->start_recv(std::move(handler)); }, boost::asio::use_awaitable,
            std::move(core));
    }

    // A queued value, or nullopt when nothing is queued right now (use
    // is_closed() to tell whether more can come).
    std::optional<T> try_recv() { return core_ ? core_->try_recv() : std::nullopt; }

    // Stops further sends; already queued values can still be received.
    void close() noexcept {
        if (core_) {
            core_->close();
        }
    }

    // True when no new value can arrive: close() was called or every sender
    // is gone. Queued values may remain (see size()).
    bool is_closed() const { return core_ ? core_->no_more_sends() : true; }

    std::size_t size() const { return core_ ? core_->size() : 0; }

private:
    friend std::pair<UnboundedSender<T>, ChannelReceiver<T>> make_unbounded<T>();
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(std::size_t capacity);

    explicit ChannelReceiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    void reset() noexcept {
        if (core_) {
            core_->drop_receiver();
            core_.reset();
        }
    }

    std::shared_ptr<Core> core_;
};

template <class T>
using UnboundedReceiver = ChannelReceiver<T>;

// Sending end of an unbounded channel. Copyable; send() never waits.
template <class T>
class UnboundedSender {
public:
    UnboundedSender() = default;  // not connected: send() returns false

    // Queues `value`. False when the receiver is closed or gone (the value is
    // dropped).
    bool send(T value) const {
        auto& core = handle_.core();
        return core && core->try_send(value);
    }

    // The receiver is closed or gone.
    bool is_closed() const { return handle_.core() ? handle_.core()->is_closed() : true; }

    // Runs `fn` once when the receiver closes or goes away (at once when it
    // already has, or when this sender is not connected). `fn` runs on the
    // closing thread, possibly while that thread unwinds a coroutine frame:
    // keep it short and non-blocking, and let it not throw.
    void on_receiver_closed(std::function<void()> fn) const {
        if (auto& core = handle_.core()) {
            core->on_receiver_closed(std::move(fn));
        } else {
            fn();
        }
    }

private:
    friend std::pair<UnboundedSender<T>, ChannelReceiver<T>> make_unbounded<T>();

    explicit UnboundedSender(std::shared_ptr<detail::ChannelCore<T>> core) : handle_(std::move(core)) {}

    detail::SenderHandle<T> handle_;
};

// Sending end of a bounded channel. Copyable.
template <class T>
class ChannelSender {
public:
    ChannelSender() = default;  // not connected: sends return false

    // Waits while the channel is full. Completion signature:
    //   void(boost::system::error_code, bool)
    // false when the receiver is closed or gone; ec is operation_aborted when
    // cancelled (the value is dropped).
    template <class CompletionToken>
    auto async_send(T value, CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, bool)>(
            [](auto handler, std::shared_ptr<detail::ChannelCore<T>> core, T v) {
                if (!core) {
                    detail::post_result(std::move(handler), boost::system::error_code{}, false);
                    return;
                }
                core->start_send(std::move(v), std::move(handler));
            },
            token, handle_.core(), std::move(value));
    }

    // Coroutine form of async_send(); throws boost::system::system_error
    // (operation_aborted) when cancelled. Does not suspend when there is room.
    boost::asio::awaitable<bool> send(T value) {
        auto core = handle_.core();
        if (!core) {
            co_return false;
        }
        if (core->try_send(value)) {
            co_return true;
        }
        if (core->is_closed()) {
            co_return false;
        }
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(boost::system::error_code, bool)>(
            [](auto handler, std::shared_ptr<detail::ChannelCore<T>> c, T v) {
                c->start_send(std::move(v), std::move(handler));
            },
            boost::asio::use_awaitable, std::move(core), std::move(value));
    }

    // Queues `value` if there is room right now. Leaves `value` untouched and
    // returns false when the channel is full or closed.
    bool try_send(T&& value) const {
        auto& core = handle_.core();
        return core && core->try_send(value);
    }
    bool try_send(const T& value) const {
        T copy(value);
        return try_send(std::move(copy));
    }

    // The receiver is closed or gone.
    bool is_closed() const { return handle_.core() ? handle_.core()->is_closed() : true; }

    std::size_t capacity() const noexcept { return handle_.core() ? handle_.core()->capacity() : 0; }

private:
    friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(std::size_t capacity);

    explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : handle_(std::move(core)) {}

    detail::SenderHandle<T> handle_;
};

template <class T>
std::pair<UnboundedSender<T>, ChannelReceiver<T>> make_unbounded() {
    auto core = std::make_shared<detail::ChannelCore<T>>(detail::ChannelCore<T>::kUnbounded);
    return {UnboundedSender<T>(core), ChannelReceiver<T>(core)};
}

// Bounded channel holding at most `capacity` queued values (at least 1).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
    return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace corvane::async
