// Blocking work on the pool: its result and exception reach the caller, and
// whatever the work captured is released before the caller resumes.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "corvane/platform/run_blocking.hpp"
#include "support/test_support.hpp"

using corvane::platform::run_blocking;

namespace {

// Sets its flag when destroyed, after a pause long enough that a release
// racing the caller's resumption would be seen.
struct SlowToRelease {
    bool* released;
    ~SlowToRelease() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *released = true;
    }
};

}  // namespace

TEST(RunBlocking, ResultAndExceptionReachTheCaller) {
    auto value = corvane::testkit::run([]() -> boost::asio::awaitable<std::string> {
        auto work = [] { return std::string("done"); };
        std::string out = co_await run_blocking(std::move(work));
        co_return out;
    }());
    EXPECT_EQ(value, "done");

    auto what = corvane::testkit::run([]() -> boost::asio::awaitable<std::string> {
        auto work = []() -> int { throw std::runtime_error("store is gone"); };
        try {
            co_await run_blocking(std::move(work));
        } catch (const std::runtime_error& e) {
            co_return std::string(e.what());
        }
        co_return std::string();
    }());
    EXPECT_EQ(what, "store is gone");
}

TEST(RunBlocking, CapturesAreReleasedBeforeTheCallerResumes) {
    for (int round = 0; round < 5; ++round) {
        bool released = false;
        auto seen = corvane::testkit::run([](bool* flag) -> boost::asio::awaitable<bool> {
            auto holder = std::make_shared<SlowToRelease>(SlowToRelease{flag});
            auto work = [holder = std::move(holder)] { return holder != nullptr; };
            const bool ran = co_await run_blocking(std::move(work));
            co_return ran && *flag;
        }(&released));
        EXPECT_TRUE(seen) << "round " << round;
    }
}
