// The process's descriptors: counting those open, the gauge over the
// count, raising the soft limit, and the holders of idle ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "corvane/platform/descriptor_gauge.hpp"
#include "corvane/platform/descriptors.hpp"
#include "corvane/platform/idle_descriptors.hpp"

using namespace corvane::platform;

namespace {

// Descriptors opened for a test, closed when it ends.
struct Opened {
    std::vector<int> fds;
    explicit Opened(int n) {
        for (int i = 0; i < n; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    ~Opened() {
        for (int fd : fds) ::close(fd);
    }
};

// A type used nowhere else, so that nothing about it is known yet when the
// process has run out of descriptors.
struct Shape {
    virtual ~Shape() = default;
    virtual int corners() const { return 0; }
};
struct Square final : Shape {
    int corners() const override { return 4; }
};
// Not on the heap: a forked child of a process with threads takes no lock
// another thread may have held.
const Square square;

}  // namespace

// Out of descriptors, a process goes on as usual: nothing in it (the test
// build's checks included) needs a descriptor to call a method.
TEST(Descriptors, AProcessOutOfDescriptorsGoesOn) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        if (errno != EMFILE) ::_exit(4);
        const Shape* volatile shape = &square;  // called through the pointer, as the check sees it
        ::_exit(shape->corners() == 4 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Descriptors, TheCountFollowsWhatIsOpen) {
    const auto before = count_open_descriptors();
    ASSERT_TRUE(before);
    EXPECT_GE(*before, 3u);  // the standard streams at least
    {
        Opened ten(10);
        EXPECT_EQ(count_open_descriptors(), *before + 10);
    }
    EXPECT_EQ(count_open_descriptors(), before);
}

// Between two counts the gauge adds what the caller noted it opened, and
// sees nothing else; a count sees everything.
TEST(Descriptors, TheGaugeAddsWhatWasNotedSinceItsLastCount) {
    DescriptorGauge gauge(std::chrono::hours(1));
    const auto first = gauge.in_use();
    ASSERT_TRUE(first);
    Opened five(5);
    EXPECT_EQ(gauge.in_use(), first);
    gauge.opened(2);
    EXPECT_EQ(gauge.in_use(), *first + 2);
    EXPECT_EQ(gauge.count_now(), *first + 5);
    EXPECT_EQ(gauge.in_use(), *first + 5);
    gauge.opened();
    EXPECT_EQ(gauge.in_use(), *first + 6);

    DescriptorGauge fresh(std::chrono::milliseconds(0));
    const auto seen = fresh.in_use();
    {
        Opened three(3);
        EXPECT_EQ(fresh.in_use(), *seen + 3);  // counted again at every look
    }
}

TEST(Descriptors, TheSoftLimitIsRaisedToTheHardLimit) {
    struct rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max == RLIM_INFINITY || original.rlim_max < 64)
        GTEST_SKIP() << "no finite hard limit to raise to";
    struct rlimit lowered = original;
    lowered.rlim_cur = original.rlim_max / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const auto raised = raise_descriptor_limit();
    EXPECT_EQ(raised.error, "");
    EXPECT_EQ(raised.before.soft, lowered.rlim_cur);
    EXPECT_EQ(raised.before.hard, original.rlim_max);
    EXPECT_EQ(raised.now.soft, original.rlim_max);
    EXPECT_EQ(raised.now.hard, original.rlim_max);
    EXPECT_EQ(open_descriptor_limit(), original.rlim_max);

    // Already at the hard limit: nothing changes, and what the first call
    // found is still what the limits were.
    const auto again = raise_descriptor_limit();
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.before.soft, lowered.rlim_cur);
    EXPECT_EQ(again.now.soft, original.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &original);
}

TEST(Descriptors, IdleHoldersAreAskedWhileRegistered) {
    int asked_first = 0, asked_second = 0;
    {
        IdleDescriptorHolder first([&] { ++asked_first; });
        {
            IdleDescriptorHolder second([&] { ++asked_second; });
            EXPECT_GE(release_idle_descriptors(), 2u);
        }
        release_idle_descriptors();
    }
    release_idle_descriptors();
    EXPECT_EQ(asked_first, 2);
    EXPECT_EQ(asked_second, 1);
}
