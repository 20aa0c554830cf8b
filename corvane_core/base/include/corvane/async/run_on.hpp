#pragma once
// Running a coroutine on another executor (a runtime of its own that owns
// some long-lived I/O objects, say) and waiting for its value from here.
//
// The caller waits as a parked operation of its own execution context (see
// detail/pending_op.hpp): a context shut down while the work runs is never
// touched afterwards, and a cancelled wait ends at once with
// operation_aborted while a terminal cancellation is handed to the work on
// its own executor. The work must therefore own what it uses: it may outlive
// the caller's wait. An exception escaping the work is rethrown here.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "corvane/async/detail/pending_op.hpp"

namespace corvane::async {

namespace detail {

template <class T>
struct RunOnOutcome {
    std::unique_ptr<T> value;
    std::exception_ptr failure;
};

// Owns the caller's parked wait and the work's cancellation signal, which
// is only ever touched on the work's executor.
class RunOnOwner final : public WaitOwner, public std::enable_shared_from_this<RunOnOwner> {
public:
    explicit RunOnOwner(boost::asio::any_io_executor target) : target_(std::move(target)) {}

    void park(PendingOp* op) {
        std::lock_guard lock(mutex_);
        parked_ = op;
    }

    // True when the caller still waits: the completion is then the work's.
    bool claim(PendingOp* op) {
        std::lock_guard lock(mutex_);
        if (parked_ != op) return false;
        parked_ = nullptr;
        return true;
    }

    bool detach(PendingOp& op) noexcept override {
        {
            std::lock_guard lock(mutex_);
            if (parked_ != &op) return false;
            parked_ = nullptr;
        }
        // The caller gave up waiting: ask the work to stop too.
        boost::asio::post(target_, [self = shared_from_this()] {
            self->signal_.emit(boost::asio::cancellation_type::terminal);
        });
        return true;
    }

    boost::asio::cancellation_slot slot() { return signal_.slot(); }
    const boost::asio::any_io_executor& target() const { return target_; }

private:
    std::mutex mutex_;
    PendingOp* parked_ = nullptr;
    boost::asio::any_io_executor target_;
    boost::asio::cancellation_signal signal_;
};

}  // namespace detail

template <class T>
boost::asio::awaitable<T> run_on(boost::asio::any_io_executor target, boost::asio::awaitable<T> work) {
    using Outcome = detail::RunOnOutcome<T>;
    Outcome outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                           void(boost::system::error_code, Outcome)>(
        [](auto handler, boost::asio::any_io_executor on, boost::asio::awaitable<T> body) {
            auto owner = std::make_shared<detail::RunOnOwner>(std::move(on));
            auto op = detail::make_pending<Outcome>(std::move(handler), owner);
            if (!op) return;  // the caller's context is shutting down
            owner->park(op.get());
            // The slot is bound before the work can run, so the signal is
            // only ever used on the work's executor afterwards.
            // Wrapped so that the value need not be default-constructible.
            auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::unique_ptr<T>> {
                co_return std::make_unique<T>(co_await std::move(inner));
            };
            boost::asio::co_spawn(
                owner->target(), wrapped(std::move(body)),
                boost::asio::bind_cancellation_slot(
                    owner->slot(), [owner, op](std::exception_ptr failure, std::unique_ptr<T> value) mutable {
                        Outcome out;
                        out.failure = failure;
                        out.value = std::move(value);
                        if (owner->claim(op.get())) op->complete({}, std::move(out));
                    }));
        },
        boost::asio::use_awaitable, std::move(target), std::move(work));
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    if (!outcome.value) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return std::move(*outcome.value);
}

}  // namespace corvane::async
