#pragma once
// Broadcast channel: every receiver sees every value sent after it
// subscribed, each getting its own copy.
//
// The channel keeps the last `capacity` values. send() never waits: a receiver
// that falls more than `capacity` values behind loses the oldest ones; its next
// receive reports Lagged{n} (n = number of values it missed) once, and it then
// continues with the oldest value still kept. When every sender is gone and a
// receiver has read everything, it gets Closed.
//
// Senders are copyable handles; receivers are move-only. A receiver must not be
// used by two coroutines at once (it is safe, but they would split the values).
// Receiving honours per-operation cancellation (operation_aborted).
//
// A sender that must not outrun its receivers (so that none of them ever
// loses a value) asks how far the slowest one is behind and waits for room
// (wait_room) before it sends more.

#include <corvane/async/detail/pending_op.hpp>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::async {

// The receiver fell behind; `skipped` values were lost.
struct Lagged {
    std::uint64_t skipped = 0;
    friend bool operator==(const Lagged&, const Lagged&) = default;
};

// Every sender is gone and nothing is left to read.
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};

// Nothing to read right now (try_recv only).
struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

// Outcome of a broadcast receive: a value, Lagged, Closed, or (try_recv only)
// Empty.
template <class T>
class BroadcastRecv {
public:
    using Variant = std::variant<Empty, Closed, Lagged, T>;

    BroadcastRecv() = default;  // Empty
    BroadcastRecv(Empty) {}
    BroadcastRecv(Closed c) : v_(c) {}
    BroadcastRecv(Lagged l) : v_(l) {}
    BroadcastRecv(T value) : v_(std::in_place_index<3>, std::move(value)) {}

    bool has_value() const noexcept { return v_.index() == 3; }
    bool is_lagged() const noexcept { return v_.index() == 2; }
    bool is_closed() const noexcept { return v_.index() == 1; }
    bool is_empty() const noexcept { return v_.index() == 0; }

    // Precondition: has_value() (throws std::bad_variant_access otherwise).
    T& value() & { return std::get<3>(v_); }
    const T& value() const& { return std::get<3>(v_); }
    T&& value() && { return std::get<3>(std::move(v_)); }

    // Number of values lost when is_lagged(), else 0.
    std::uint64_t skipped() const noexcept {
        const Lagged* l = std::get_if<2>(&v_);
        return l ? l->skipped : 0;
    }

    const Variant& variant() const& noexcept { return v_; }
    Variant&& variant() && noexcept { return std::move(v_); }

private:
    Variant v_;
};

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity);

namespace detail {

template <class T>
class BroadcastCore final : public WaitOwner, public std::enable_shared_from_this<BroadcastCore<T>> {
public:
    using Recv = BroadcastRecv<T>;

    // A receiver's read position (sequence number of the next value it reads).
    struct Cursor {
        std::uint64_t next = 0;  // guarded by the core's mutex
    };

    explicit BroadcastCore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    ~BroadcastCore() override {
        // Receivers hold the core, so normally nobody is waiting here.
        auto waiting = std::move(waiting_);
        for (auto& w : waiting) {
            w.op->abort();
        }
        auto roomy = std::move(room_waiting_);
        for (auto& w : roomy) {
            w.op->abort();
        }
    }

    // The value is copied (or moved) into the channel only when someone
    // listens: with no receiver, a send costs nothing but the look.
    std::size_t send(const T& value) { return send_impl(value); }
    std::size_t send(T&& value) { return send_impl(std::move(value)); }


    std::shared_ptr<Cursor> subscribe() {
        auto cursor = std::make_shared<Cursor>();
        std::lock_guard lock(mutex_);
        cursor->next = next_seq_;
        ++receivers_;
        listening_.store(receivers_, std::memory_order_release);
        return cursor;
    }

    void unsubscribe(const std::shared_ptr<Cursor>& cursor) noexcept {
        std::vector<std::shared_ptr<Op<Recv>>> orphans;
        std::vector<std::shared_ptr<Op<bool>>> roomy;
        std::deque<Slot> freed;
        {
            std::lock_guard lock(mutex_);
            --receivers_;
            listening_.store(receivers_, std::memory_order_release);
            for (std::uint64_t seq = std::max(cursor->next, head_seq_); seq < next_seq_; ++seq) {
                --ring_[static_cast<std::size_t>(seq - head_seq_)].remaining;
            }
            trim_locked(&freed);
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                if (it->cursor == cursor) {
                    orphans.push_back(std::move(it->op));
                    it = waiting_.erase(it);
                } else {
                    ++it;
                }
            }
            take_roomy_locked(roomy);
        }
        for (auto& op : orphans) {
            op->abort();
        }
        for (auto& op : roomy) {
            op->complete({}, true);
        }
    }

    void add_sender() noexcept {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void drop_sender() noexcept {
        std::vector<std::pair<std::shared_ptr<Op<Recv>>, Recv>> ready;
        {
            std::lock_guard lock(mutex_);
            if (--senders_ != 0) {
                return;
            }
            wake_locked(ready);
        }
        for (auto& [op, r] : ready) {
            op->complete({}, std::move(r));
        }
    }

    Recv try_recv(Cursor& cursor) {
        std::vector<std::shared_ptr<Op<bool>>> roomy;
        Recv r;
        {
            std::lock_guard lock(mutex_);
            r = take_locked(cursor);
            take_roomy_locked(roomy);
        }
        for (auto& op : roomy) {
            op->complete({}, true);
        }
        return r;
    }

    // A receive that finds something (a value, a lag, the end) is decided at
    // once and its handler only posted; only one that finds nothing parks.
    template <class Handler>
    void start_recv(std::shared_ptr<Cursor> cursor, Handler&& handler) {
        std::vector<std::shared_ptr<Op<bool>>> roomy;
        {
            Recv ready;
            {
                std::lock_guard lock(mutex_);
                ready = take_locked(*cursor);
                take_roomy_locked(roomy);
            }
            complete_roomy(roomy);
            if (!ready.is_empty()) {
                post_result(std::forward<Handler>(handler), boost::system::error_code{}, std::move(ready));
                return;
            }
        }
        auto op = make_pending<Recv>(std::forward<Handler>(handler), this->weak_from_this());
        if (!op) {
            return;
        }
        Recv r;
        {
            std::lock_guard lock(mutex_);
            r = take_locked(*cursor);
            take_roomy_locked(roomy);
            if (r.is_empty()) {
                waiting_.push_back(Waiting{std::move(cursor), std::move(op)});
            }
        }
        complete_roomy(roomy);
        if (op) {
            op->complete({}, std::move(r));
        }
    }

    // How many values the slowest receiver has not read yet (0 without
    // receivers). A receiver that lost values counts as a full ring behind.
    std::size_t slowest_backlog() const {
        std::lock_guard lock(mutex_);
        return receivers_ == 0 ? 0 : ring_.size();
    }

    // Completes `handler` with (error_code, true) once every receiver has
    // fewer than `below` values left to read, or none is left; at once when
    // that holds already.
    template <class Handler>
    void start_wait_room(std::size_t below, Handler&& handler) {
        bool roomy = false;
        {
            std::lock_guard lock(mutex_);
            roomy = roomy_locked(below);
        }
        if (roomy) {
            post_result(std::forward<Handler>(handler), boost::system::error_code{}, true);
            return;
        }
        auto op = make_pending<bool>(std::forward<Handler>(handler), this->weak_from_this());
        if (!op) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (!roomy_locked(below)) {
                room_waiting_.push_back(RoomWaiting{below, std::move(op)});
                return;
            }
        }
        op->complete({}, true);
    }

    bool detach(PendingOp& op) noexcept override {
        Waiting removed;  // released after unlocking
        RoomWaiting removed_room;
        std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->op.get() == &op) {
                removed = std::move(*it);
                waiting_.erase(it);
                return true;
            }
        }
        for (auto it = room_waiting_.begin(); it != room_waiting_.end(); ++it) {
            if (it->op.get() == &op) {
                removed_room = std::move(*it);
                room_waiting_.erase(it);
                return true;
            }
        }
        return false;
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(mutex_);
        return receivers_;
    }

    std::size_t sender_count() const {
        std::lock_guard lock(mutex_);
        return senders_;
    }

    // Values the receiver at `cursor` has not read yet (lost ones included).
    std::uint64_t backlog(const Cursor& cursor) const {
        std::lock_guard lock(mutex_);
        return next_seq_ - cursor.next;
    }

    std::size_t capacity() const noexcept { return capacity_; }

private:
    // The one body of both sends.
    template <class U>
    std::size_t send_impl(U&& value) {
        std::vector<std::pair<std::shared_ptr<Op<Recv>>, Recv>> ready;
        std::vector<std::shared_ptr<Op<bool>>> roomy;
        std::optional<T> evicted;  // destroyed after unlocking
        std::size_t audience = 0;
        // Nobody listens: not even the lock is taken.
        if (listening_.load(std::memory_order_acquire) == 0) return 0;
        {
            std::lock_guard lock(mutex_);
            audience = receivers_;
            if (audience == 0) {
                return 0;
            }
            if (ring_.size() == capacity_) {
                evicted.emplace(std::move(ring_.front().value));
                ring_.pop_front();
                ++head_seq_;
            }
            ring_.push_back(Slot{T(std::forward<U>(value)), audience});
            ++next_seq_;
            wake_locked(ready);
            // Receivers woken here may have read what another sender waits on.
            take_roomy_locked(roomy);
        }
        for (auto& [op, r] : ready) {
            op->complete({}, std::move(r));
        }
        complete_roomy(roomy);
        return audience;
    }

    struct Slot {
        T value;
        std::size_t remaining;  // receivers that still have to read it
    };

    struct Waiting {
        std::shared_ptr<Cursor> cursor;
        std::shared_ptr<Op<Recv>> op;
    };

    // A sender waiting until every receiver is fewer than `below` values behind.
    struct RoomWaiting {
        std::size_t below = 0;
        std::shared_ptr<Op<bool>> op;
    };

    // Slots are freed from the front once every receiver has read them, so
    // the ring holds exactly what the slowest receiver has still to read.
    bool roomy_locked(std::size_t below) const { return receivers_ == 0 || ring_.size() < below; }

    void take_roomy_locked(std::vector<std::shared_ptr<Op<bool>>>& ready) {
        if (room_waiting_.empty()) {
            return;
        }
        for (auto it = room_waiting_.begin(); it != room_waiting_.end();) {
            if (!roomy_locked(it->below)) {
                ++it;
                continue;
            }
            ready.push_back(std::move(it->op));
            it = room_waiting_.erase(it);
        }
    }

    static void complete_roomy(std::vector<std::shared_ptr<Op<bool>>>& ready) {
        for (auto& op : ready) {
            op->complete({}, true);
        }
        ready.clear();
    }

    // Slots are only ever released from the front: a receiver reads in
    // order, so once every receiver counted for a slot has read it (or left),
    // the same holds for all older slots.
    void trim_locked(std::deque<Slot>* freed = nullptr) {
        while (!ring_.empty() && ring_.front().remaining == 0) {
            if (freed) {
                freed->push_back(std::move(ring_.front()));
            }
            ring_.pop_front();
            ++head_seq_;
        }
    }

    Recv take_locked(Cursor& cursor) {
        if (cursor.next < head_seq_) {
            const std::uint64_t skipped = head_seq_ - cursor.next;
            cursor.next = head_seq_;
            return Lagged{skipped};
        }
        if (cursor.next < next_seq_) {
            Slot& slot = ring_[static_cast<std::size_t>(cursor.next - head_seq_)];
            ++cursor.next;
            if (--slot.remaining == 0) {
                // Last reader: move the value out instead of copying it.
                assert(&slot == &ring_.front());
                Recv r(std::move(slot.value));
                trim_locked();
                return r;
            }
            return Recv(slot.value);
        }
        if (senders_ == 0) {
            return Closed{};
        }
        return Empty{};
    }

    void wake_locked(std::vector<std::pair<std::shared_ptr<Op<Recv>>, Recv>>& ready) {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            Recv r = take_locked(*it->cursor);
            if (r.is_empty()) {
                ++it;
                continue;
            }
            ready.emplace_back(std::move(it->op), std::move(r));
            it = waiting_.erase(it);
        }
    }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<Slot> ring_;
    std::uint64_t head_seq_ = 0;  // sequence number of ring_.front()
    std::uint64_t next_seq_ = 0;  // sequence number of the next value sent
    std::size_t senders_ = 0;
    std::size_t receivers_ = 0;
    std::atomic<std::size_t> listening_{0};  // receivers_, read without the lock by send
    std::list<Waiting> waiting_;
    std::list<RoomWaiting> room_waiting_;
};

}  // namespace detail

template <class T>
class BroadcastSender {
public:
    BroadcastSender() = default;  // not connected: send() returns 0
    BroadcastSender(const BroadcastSender& other) : core_(other.core_) {
        if (core_) {
            core_->add_sender();
        }
    }
    BroadcastSender(BroadcastSender&& other) noexcept : core_(std::move(other.core_)) {}
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~BroadcastSender() {
        if (core_) {
            core_->drop_sender();
        }
    }

    // Sends a copy of `value` to every current receiver without waiting.
    // Returns how many receivers will see it; 0 means nobody is subscribed and
    // the value was dropped.
    std::size_t send(const T& value) const { return core_ ? core_->send(value) : 0; }
    std::size_t send(T&& value) const { return core_ ? core_->send(std::move(value)) : 0; }

    // A new receiver that sees only values sent from now on.
    BroadcastReceiver<T> subscribe() const;

    std::size_t receiver_count() const { return core_ ? core_->receiver_count() : 0; }
    std::size_t capacity() const noexcept { return core_ ? core_->capacity() : 0; }

    // How many values the slowest receiver has still to read (0 without any).
    std::size_t slowest_backlog() const { return core_ ? core_->slowest_backlog() : 0; }

    // Waits until every receiver has fewer than `below` values left to read
    // (or none is left). Completion signature: void(boost::system::error_code,
    // bool); ec is operation_aborted when cancelled.
    template <class CompletionToken>
    auto async_wait_room(std::size_t below, CompletionToken&& token) const {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, bool)>(
            [](auto handler, std::shared_ptr<detail::BroadcastCore<T>> core, std::size_t below) {
                if (!core) {
                    detail::post_result(std::move(handler), boost::system::error_code{}, true);
                    return;
                }
                core->start_wait_room(below, std::move(handler));
            },
            token, core_, below);
    }

private:
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t capacity);

    explicit BroadcastSender(std::shared_ptr<detail::BroadcastCore<T>> core) : core_(std::move(core)) {
        core_->add_sender();
    }

    std::shared_ptr<detail::BroadcastCore<T>> core_;
};

template <class T>
class BroadcastReceiver {
public:
    using Core = detail::BroadcastCore<T>;

    BroadcastReceiver() = default;  // not connected: receives Closed
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : core_(std::move(other.core_)), cursor_(std::move(other.cursor_)) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            core_ = std::move(other.core_);
            cursor_ = std::move(other.cursor_);
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { reset(); }

    // Waits for the next value. Completion signature:
    //   void(boost::system::error_code, BroadcastRecv<T>)
    // The result is a value, Lagged or Closed (never Empty); ec is
    // operation_aborted when cancelled.
    template <class CompletionToken>
    auto async_recv(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, BroadcastRecv<T>)>(
            [](auto handler, std::shared_ptr<Core> core, std::shared_ptr<typename Core::Cursor> cursor) {
                if (!core) {
                    detail::post_result(std::move(handler), boost::system::error_code{}, BroadcastRecv<T>(Closed{}));
                    return;
                }
                core->start_recv(std::move(cursor), std::move(handler));
            },
            token, core_, cursor_);
    }

    // Coroutine form of async_recv(); throws boost::system::system_error
    // (operation_aborted) when cancelled. Does not suspend when a value is
    // already there.
    boost::asio::awaitable<BroadcastRecv<T>> recv() {
        auto core = core_;
        auto cursor = cursor_;
        if (!core) {
            co_return BroadcastRecv<T>(Closed{});
        }
        BroadcastRecv<T> now = core->try_recv(*cursor);
        if (!now.is_empty()) {
            co_return now;
        }
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(boost::system::error_code, BroadcastRecv<T>)>(
            [](auto handler, std::shared_ptr<Core> c, std::shared_ptr<typename Core::Cursor> cur) {
                c->start_recv(std::move(cur), std::move(handler));
            },
            boost::asio::use_awaitable, std::move(core), std::move(cursor));
    }

    // A value, Lagged, Closed, or Empty when nothing is there yet.
    BroadcastRecv<T> try_recv() {
        if (!core_) {
            return Closed{};
        }
        return core_->try_recv(*cursor_);
    }

    // A new receiver on the same channel that sees only values sent from now on.
    BroadcastReceiver resubscribe() const {
        if (!core_) {
            return BroadcastReceiver();
        }
        return BroadcastReceiver(core_);
    }

    // Values sent since this receiver last read (including lost ones).
    std::uint64_t backlog() const { return core_ ? core_->backlog(*cursor_) : 0; }

    bool connected() const noexcept { return core_ != nullptr; }

private:
    friend class BroadcastSender<T>;
    friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t capacity);

    explicit BroadcastReceiver(std::shared_ptr<Core> core) : core_(std::move(core)), cursor_(core_->subscribe()) {}

    void reset() noexcept {
        if (core_) {
            core_->unsubscribe(cursor_);
            core_.reset();
            cursor_.reset();
        }
    }

    std::shared_ptr<Core> core_;
    std::shared_ptr<typename Core::Cursor> cursor_;
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
    if (!core_) {
        return BroadcastReceiver<T>();
    }
    return BroadcastReceiver<T>(core_);
}

// Creates a broadcast channel keeping the last `capacity` values (at least 1).
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity) {
    auto core = std::make_shared<detail::BroadcastCore<T>>(capacity);
    BroadcastSender<T> sender(core);
    BroadcastReceiver<T> receiver(core);
    return {std::move(sender), std::move(receiver)};
}

}  // namespace corvane::async
