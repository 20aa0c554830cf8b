#pragma once
// The time-out of one network step at a time (a connect, a handshake, a read,
// a write) of a client that waits for its server: arm() before the step,
// disarm() once it has ended. When the time runs out first, the owner's
// expiry runs (it cancels or closes what the step waits on, so the step ends
// with an error), and timed_out() says so from then on.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::async {

// Used on one serial executor, the one it is made with.
class StepTimer {
public:
    StepTimer(const boost::asio::any_io_executor& ex, std::function<void()> on_expiry);
    ~StepTimer();
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

    // Starts the time-out of the next step; an earlier one no longer counts.
    void arm(std::chrono::steady_clock::duration limit);
    // The step has ended: its time-out no longer counts.
    void disarm();
    // A step ran out of time.
    bool timed_out() const { return timed_out_; }

private:
    boost::asio::steady_timer timer_;
    std::function<void()> on_expiry_;
    // False once the owner is gone: an expiry already queued then does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t step_ = 0;
    bool timed_out_ = false;
};

}  // namespace corvane::async
