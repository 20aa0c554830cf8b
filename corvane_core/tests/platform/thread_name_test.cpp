// Threads' names, as the system shows them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <latch>
#include <string>
#include <thread>

#include "corvane/platform/run_blocking.hpp"
#include "corvane/platform/thread.hpp"
#include "support/test_support.hpp"

namespace platform = corvane::platform;

namespace {

// Linux keeps at most 16 bytes of thread name including the ending null, so this buffer always
// fits. A failed read returns a text that none of the tests expects, so it shows up as a mismatch.
std::string name_of(pthread_t thread) {
    char name[16] = {};
    if (pthread_getname_np(thread, name, sizeof name) != 0) return "(unreadable)";
    return name;
}

}  // namespace

TEST(ThreadName, AThreadIsShownByTheNameItWasGivenCutToFifteenBytes) {
    struct Case {
        std::string given;
        std::string shown;
    };
    // The second name is exactly fifteen bytes and stays whole, which pins the limit from below;
    // the third loses all after its fifteenth byte.
    const Case cases[] = {
        {"conn-3", "conn-3"},
        {"message-journal", "message-journal"},
        {"a-name-longer-than-the-system-keeps", "a-name-longer-t"},
    };
    for (const auto& c : cases) {
        std::string seen;
        std::thread worker([&] {
            platform::name_this_thread(c.given);
            seen = name_of(pthread_self());
        });
        worker.join();
        EXPECT_EQ(seen, c.shown) << c.given;
    }
}

TEST(ThreadName, AnotherThreadNamesAThreadItStarted) {
    // Holds the worker until the name is set; otherwise it could read its old name, or end before
    // being named.
    std::latch named(1);
    std::string seen;
    std::thread worker([&] {
        named.wait();
        seen = name_of(pthread_self());
    });
    platform::name_thread(worker, "events-journal");
    named.count_down();
    worker.join();
    EXPECT_EQ(seen, "events-journal");
    platform::name_thread(worker, "after-the-join");  // a thread that is gone is left alone
}

TEST(ThreadName, TheBlockingPoolsThreadsAreNamedAsSuch) {
    const std::string seen = corvane::testkit::run([]() -> boost::asio::awaitable<std::string> {
        // The name is read inside the work, so it belongs to the thread that ran it and not to the
        // caller's.
        auto work = [] { return name_of(pthread_self()); };
        std::string name = co_await platform::run_blocking(std::move(work));
        co_return name;
    }());
    // Searching back from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(seen.rfind("blocking-", 0), 0u) << seen;
}
