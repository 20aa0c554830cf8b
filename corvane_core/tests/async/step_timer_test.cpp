// The time-out of one network step at a time.
#include <corvane/async/step_timer.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace asio = boost::asio;
using corvane::async::StepTimer;
using namespace std::chrono_literals;

// A step that waits for longer than its time-out: the expiry ends its wait.
TEST(StepTimer, AStepPastItsTimeOutIsEndedByTheExpiryAndSaysSo) {
    asio::io_context io;
    asio::steady_timer step(io, 1h);  // what the step waits on
    int expiries = 0;
    StepTimer steps(io.get_executor(), [&] {
        ++expiries;
        step.cancel();
    });
    bool ended = false;
    steps.arm(1ms);
    step.async_wait([&](const boost::system::error_code&) {
        ended = true;
        steps.disarm();
    });
    io.run();
    EXPECT_TRUE(ended);
    EXPECT_EQ(expiries, 1);
    EXPECT_TRUE(steps.timed_out());
}

// A step that ends in time, and a time-out armed again before it strikes,
// leave nothing to expire; nor does a timer whose owner is gone.
TEST(StepTimer, AStepThatEndsInTimeOrIsArmedAgainDoesNotExpire) {
    asio::io_context io;
    int expiries = 0;
    {
        StepTimer steps(io.get_executor(), [&] { ++expiries; });
        steps.arm(0ms);
        steps.disarm();
        steps.arm(0ms);
        steps.arm(1h);  // the step before no longer counts
        steps.disarm();
        io.run();
        EXPECT_FALSE(steps.timed_out());
        io.restart();
        steps.arm(0ms);  // its owner goes before the expiry is run
    }
    io.run();
    EXPECT_EQ(expiries, 0);
}
