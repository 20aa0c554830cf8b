#pragma once
// Shared plumbing for the async primitives in corvane/async: a parked
// asynchronous operation whose completion handler is type-erased, cancellable
// through the handler's cancellation slot, and owned by the handler's
// execution context, so that shutting the context down destroys parked
// handlers (and the coroutine frames behind them) instead of leaking them.
//
// Rules every primitive follows:
//  * an operation is parked in exactly one owner's wait queue;
//  * whoever takes it out of that queue (under the owner's mutex) owns its
//    completion;
//  * completions are posted to the handler's associated executor after the
//    owner's mutex has been released, never invoked inline (a completion
//    batch open on the thread runs them later, completion_batch.hpp);
//  * an op stays in its context's registry until its completion has let go
//    of the context, so a context may be stopped and destroyed the moment a
//    handler has run, whichever thread completed it (run_io relies on it).

#include <corvane/async/detail/completion_batch.hpp>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::async::detail {

class PendingOp;

// Something that keeps parked operations in a wait queue.
class WaitOwner {
public:
    virtual ~WaitOwner() = default;

    // Takes `op` out of the wait queue if it is still there and returns true:
    // the caller then owns its completion. Returns false when someone else has
    // already taken it out (and is completing it). Called with no lock held;
    // the owner may complete other waiters that became ready as a result.
    virtual bool detach(PendingOp& op) noexcept = 0;
};

// The operations parked on behalf of one execution context, linked through
// the operations themselves (no allocation per operation). Shared between the
// context's service and the operations, so either may go first.
struct OpRegistryCore {
    std::mutex mutex;
    PendingOp* first = nullptr;  // guarded by mutex
    bool shut_down = false;      // guarded by mutex
};

class PendingOp : public std::enable_shared_from_this<PendingOp> {
public:
    PendingOp(const PendingOp&) = delete;
    PendingOp& operator=(const PendingOp&) = delete;
    virtual ~PendingOp() = default;

    // Completes the handler with operation_aborted (posted).
    virtual void abort() noexcept = 0;
    // Destroys the handler without running it.
    virtual void discard() noexcept = 0;

    // Per-operation cancellation: only aborts when the op was still parked.
    void cancel() noexcept {
        bool mine = false;
        if (auto owner = owner_.lock()) {
            mine = owner->detach(*this);
        }
        if (mine) {
            abort();
        }
    }

    // The handler's execution context is shutting down: nobody will ever run
    // the handler, so destroy it. If the owner is in the middle of completing
    // this op the result is simply dropped.
    void abandon() noexcept {
        if (auto owner = owner_.lock()) {
            owner->detach(*this);
        }
        discard();
    }

    void set_owner(std::weak_ptr<WaitOwner> owner) noexcept { owner_ = std::move(owner); }

protected:
    PendingOp() = default;

    // Registers this op with `ctx`. Returns false when the context has already
    // been shut down.
    bool enlist(boost::asio::execution_context& ctx);

    // Removes this op from its context's registry (no-op when not registered).
    void delist() noexcept {
        if (!core_) {
            return;
        }
        std::shared_ptr<PendingOp> self;  // destroyed after the lock is released
        std::lock_guard lock(core_->mutex);
        if (self_) {
            unlink_locked();
            self = std::move(self_);
        }
    }

private:
    friend class OpRegistry;

    // With core_->mutex held and the op registered.
    void unlink_locked() noexcept {
        if (prev_) {
            prev_->next_ = next_;
        } else {
            core_->first = next_;
        }
        if (next_) {
            next_->prev_ = prev_;
        }
        prev_ = next_ = nullptr;
    }

    std::weak_ptr<WaitOwner> owner_;
    std::shared_ptr<OpRegistryCore> core_;
    // While registered (guarded by core_->mutex): the registry's hold on the
    // op, which keeps it alive until it has been completed or abandoned, and
    // its neighbours in the registry.
    std::shared_ptr<PendingOp> self_;
    PendingOp* prev_ = nullptr;
    PendingOp* next_ = nullptr;
};

// Execution context service that destroys the handlers of still-parked
// operations when the context shuts down (as asio does for its own pending
// operations).
class OpRegistry final : public boost::asio::execution_context::service {
public:
    using key_type = OpRegistry;
    static inline boost::asio::execution_context::id id;

    explicit OpRegistry(boost::asio::execution_context& ctx)
        : boost::asio::execution_context::service(ctx), core_(std::make_shared<OpRegistryCore>()) {}

    ~OpRegistry() override { abandon_all(); }

    const std::shared_ptr<OpRegistryCore>& core() const noexcept { return core_; }

private:
    void shutdown() override { abandon_all(); }

    void abandon_all() noexcept {
        std::vector<std::shared_ptr<PendingOp>> ops;
        {
            std::lock_guard lock(core_->mutex);
            core_->shut_down = true;
            while (PendingOp* op = core_->first) {
                op->unlink_locked();
                ops.push_back(std::move(op->self_));
            }
        }
        for (auto& op : ops) {
            op->abandon();
        }
    }

    std::shared_ptr<OpRegistryCore> core_;
};

// The registry core of `ctx`. The last one looked up on this thread is kept:
// most operations park on the context that the thread runs. A kept core may
// be that of a context which has gone (another one may since live at its
// address), but then it is shut down: a context shuts its services down
// before it is destroyed. So a kept core that is shut down is looked up anew
// (`fresh`) before it is believed.
inline std::shared_ptr<OpRegistryCore> registry_core(boost::asio::execution_context& ctx, bool fresh) {
    struct Last {
        boost::asio::execution_context* ctx = nullptr;
        std::shared_ptr<OpRegistryCore> core;
    };
    thread_local Last last;
    if (!fresh && last.ctx == &ctx && last.core) {
        return last.core;
    }
    auto core = boost::asio::use_service<OpRegistry>(ctx).core();
    last.ctx = &ctx;
    last.core = core;
    return core;
}

inline bool PendingOp::enlist(boost::asio::execution_context& ctx) {
    for (bool fresh = false;; fresh = true) {
        core_ = registry_core(ctx, fresh);
        std::lock_guard lock(core_->mutex);
        if (!core_->shut_down) {
            self_ = shared_from_this();
            next_ = core_->first;
            if (next_) {
                next_->prev_ = this;
            }
            core_->first = this;
            return true;
        }
        if (fresh) {
            return false;
        }
    }
}

template <class Executor>
boost::asio::execution_context& context_of(const Executor& ex) {
    if constexpr (boost::asio::execution::is_executor<Executor>::value) {
        return boost::asio::query(ex, boost::asio::execution::context);
    } else {
        return ex.context();
    }
}

// An operation that completes with `void(error_code, R)`. R must be default
// constructible (the value delivered along with operation_aborted).
template <class R>
class Op : public PendingOp {
public:
    // Posts the handler with (ec, result). At most one of complete()/discard()
    // has an effect; later calls drop their argument. Never call it while
    // holding a lock.
    virtual void complete(boost::system::error_code ec, R result) noexcept = 0;

    void abort() noexcept final { complete(boost::asio::error::operation_aborted, R{}); }
};

template <class R, class Handler>
class OpImpl final : public Op<R> {
public:
    using executor_type = boost::asio::associated_executor_t<Handler>;
    // The handler's executor, counting as outstanding work of its context
    // while it lives. Unlike a work guard, whose count drops before its own
    // executor copy is destroyed, a tracking executor (a strand around the
    // context's executor, say) lets go of everything else first and drops the
    // count as the very last thing: a context destroyed as soon as its run()
    // returns is never touched afterwards.
    using work_type = std::decay_t<decltype(boost::asio::prefer(
        std::declval<const executor_type&>(), boost::asio::execution::outstanding_work.tracked))>;

    explicit OpImpl(Handler&& handler)
        : handler_(std::move(handler)),
          work_(std::in_place, boost::asio::prefer(boost::asio::get_associated_executor(*handler_),
                                                   boost::asio::execution::outstanding_work.tracked)) {}

    void complete(boost::system::error_code ec, R result) noexcept override {
        // Whoever moves the op out of Parked owns it. Completing stays visible
        // until the context has been let go of, and the op stays in its
        // context's registry meanwhile, so a context shutting down (which
        // discards every registered op) waits for a completion already under
        // way on another thread instead of being destroyed beneath it. That
        // holds even when the context is stopped outright, with work still
        // counted, as soon as the posted handler has run.
        State parked = State::Parked;
        if (!state_.compare_exchange_strong(parked, State::Completing, std::memory_order_acq_rel)) {
            return;
        }
        {
            // Everything that refers to the handler's executor goes before the
            // work guard: once the guard is released the context may end.
            Handler handler = std::move(*handler_);
            handler_.reset();
            auto ex = boost::asio::get_associated_executor(handler);
            auto bound = boost::asio::append(std::move(handler), ec, std::move(result));
            // A batch open on this thread for the handler's context runs it
            // once the handler that made it is done (completion_batch.hpp).
            if (!CompletionBatch::take(context_of(ex), ex, bound)) boost::asio::post(ex, std::move(bound));
        }
        // The posted handler now counts as outstanding work by itself.
        work_.reset();
        // Nothing of the context is touched any more.
        state_.store(State::Done, std::memory_order_release);
        this->delist();
    }

    void discard() noexcept override {
        State parked = State::Parked;
        if (!state_.compare_exchange_strong(parked, State::Done, std::memory_order_acq_rel)) {
            // A completion under way on another thread is let to finish: it
            // takes no lock and never waits, so this is short.
            while (state_.load(std::memory_order_acquire) == State::Completing) {
                std::this_thread::yield();
            }
            return;
        }
        this->delist();
        handler_.reset();
        work_.reset();
    }

    bool enlist_with_handler_context() { return this->enlist(context_of(*work_)); }

private:
    enum class State : unsigned char { Parked, Completing, Done };

    std::optional<Handler> handler_;
    std::optional<work_type> work_;
    std::atomic<State> state_{State::Parked};
};

// Installed in the handler's cancellation slot. Holds the op weakly so a
// stale entry left in a slot after completion is harmless.
class CancelOnSignal {
public:
    explicit CancelOnSignal(std::weak_ptr<PendingOp> op) noexcept : op_(std::move(op)) {}

    void operator()(boost::asio::cancellation_type_t type) const noexcept {
        if (type == boost::asio::cancellation_type::none) {
            return;
        }
        if (auto op = op_.lock()) {
            op->cancel();
        }
    }

private:
    std::weak_ptr<PendingOp> op_;
};

// Wraps `handler` into a parkable operation owned by `owner`, registers it with
// the handler's execution context and hooks up per-operation cancellation.
// Returns nullptr when that context is already shut down: the handler has then
// been destroyed without running, just as asio does with work posted to a
// stopped context.
template <class R, class Handler>
std::shared_ptr<Op<R>> make_pending(Handler&& handler, std::weak_ptr<WaitOwner> owner) {
    using H = std::decay_t<Handler>;
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    // From the thread's own recycled blocks, as Asio's own operations are:
    // a wait parks and completes once per value a channel carries.
    auto op = std::allocate_shared<OpImpl<R, H>>(boost::asio::recycling_allocator<OpImpl<R, H>>(),
                                                 H(std::forward<Handler>(handler)));
    op->set_owner(std::move(owner));
    if (!op->enlist_with_handler_context()) {
        op->discard();
        return nullptr;
    }
    // Installed before the op becomes visible to other threads, so the slot
    // is only ever touched from the initiating context.
    if (slot.is_connected()) {
        slot.template emplace<CancelOnSignal>(std::weak_ptr<PendingOp>(op));
    }
    return op;
}

// Completes `handler` right away (posted) without parking it anywhere.
template <class Handler, class... Args>
void post_result(Handler&& handler, Args&&... args) {
    auto ex = boost::asio::get_associated_executor(handler);
    boost::asio::post(ex, boost::asio::append(std::forward<Handler>(handler), std::forward<Args>(args)...));
}

}  // namespace corvane::async::detail
