#pragma once
// A background task that lives as long as its owner: started on an executor,
// cancelled when the owner goes out of scope (a channel's typing loop during
// one turn).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>

namespace brenlow::channels {

class ScopedTask {
public:
    ScopedTask(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(executor, std::move(task),
                              boost::asio::bind_cancellation_slot(signal_->slot(), [signal = signal_](std::exception_ptr) {}));
    }
    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;
    ~ScopedTask() { signal_->emit(boost::asio::cancellation_type::all); }

private:
    // Shared with the task's completion, which may come after this object is gone.
    std::shared_ptr<boost::asio::cancellation_signal> signal_ = std::make_shared<boost::asio::cancellation_signal>();
};

}  // namespace brenlow::channels
