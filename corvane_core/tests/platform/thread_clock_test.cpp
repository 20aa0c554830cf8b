// The CPU time of a thread, read from another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "corvane/platform/thread.hpp"

using corvane::platform::ThreadCpuClock;

TEST(ThreadCpuClock, AnotherThreadReadsTheTimeAThreadWorkedAndNothingOnceItEnded) {
    ThreadCpuClock clock;
    EXPECT_FALSE(clock.read());  // never had

    std::latch started(1);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> spins{0};
    std::thread worker([&] {
        clock = ThreadCpuClock::of_this_thread();
        started.count_down();
        while (!stop.load()) spins.fetch_add(1);
    });
    started.wait();
    const auto first = clock.read();
    ASSERT_TRUE(first);
    // The worker runs until its clock has moved on.
    std::optional<std::chrono::nanoseconds> later;
    do {
        std::this_thread::yield();
        later = clock.read();
        ASSERT_TRUE(later);
    } while (*later <= *first);
    stop = true;
    worker.join();
    // The join returns once the thread has left its code; the kernel lets go
    // of it a moment later, and from then on there is no time to read.
    while (clock.read()) std::this_thread::yield();
    EXPECT_FALSE(clock.read());
}
