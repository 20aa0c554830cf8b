// Terminated processes leave the process table after the retention, beyond
// the cap, and never while something still needs them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/platform/clock.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// A model whose answer streams only when the test sends it.
class GatedProvider : public ModelProvider {
public:
    std::string name() const override { return "gated"; }
    // Hands back the receiving end at once and keeps the sender, so the turn waits on an open
    // stream until answer() is called. The lock is not held across a suspension, as nothing is
    // awaited after it is taken.
    boost::asio::awaitable<Result<StreamReceiver, InferenceError>> complete(InferenceRequest) override {
        auto [tx, rx] = async::make_unbounded<StreamItem>();
        std::lock_guard lock(mu_);
        sender_ = std::move(tx);
        co_return std::move(rx);
    }
    // True from the moment the turn has called complete() until answer() has ended the stream.
    // Tests wait for it before calling answer(), which needs a stored sender.
    bool asked() const {
        std::lock_guard lock(mu_);
        return sender_.has_value();
    }
    // The answer, then the end of the stream.
    void answer(const std::string& text) {
        std::lock_guard lock(mu_);
        sender_->send(StreamEvent{stream_event::Token{text}});
        sender_->send(StreamEvent{stream_event::Done{}});
        // Dropping the sender closes the stream, and asked() becomes false again.
        sender_.reset();
    }

private:
    mutable std::mutex mu_;
    std::optional<StreamSender> sender_;
};

// Runs ready handlers until `done` holds (or nothing more happens for a while).
template <class Done>
bool run_until(boost::asio::io_context& io, Done done) {
    // Uses the real steady clock, because the fixture's manual clock stands still unless a test
    // advances it. The limit of 60 seconds covers the whole wait, so a test that hangs fails
    // instead of blocking the run.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Runs one handler at most, so that done() is checked between any two of them and the loop
        // stops right where the condition first holds.
        io.run_one_for(100ms);
    }
    return true;
}

struct Eviction : ::testing::Test {
    // Declared before the kernel, so the manual clock is in place when the kernel is built and is
    // removed only after the kernel is gone.
    platform::ScopedManualClock clock;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();

    Pid session(const std::string& id) {
        auto created = testkit::run(kernel->create_session(id, "agent", std::nullopt, std::nullopt));
        EXPECT_TRUE(created.ok());
        return created->first;
    }
    Pid spawn(const std::string& name, std::optional<Pid> parent = std::nullopt) {
        SpawnSpec spec;
        spec.name = name;
        spec.parent = parent;
        return testkit::run(kernel->spawn_process(std::move(spec))).value();
    }
    void close(const std::string& id) { EXPECT_TRUE(testkit::run(kernel->close_session(id))); }
    void end(const Pid& pid) { testkit::run(kernel->terminate(pid, 9)); }
    bool present(const Pid& pid) const { return kernel->processes().contains(pid); }
};

}  // namespace

// The retention ends at exactly 600 seconds: nothing leaves at 599 and both processes leave one
// second later. The child was never ended by the test, so closing the session must have terminated
// it along with the root.
TEST_F(Eviction, ClosedSessionsProcessesLeaveOnceTheRetentionHasPassed) {
    kernel->with_terminated_retention(600s, 10000);
    const Pid root = session("s1");
    const Pid child = spawn("helper", root);
    close("s1");
    EXPECT_TRUE(present(root) && present(child)) << "a closed session's processes stay for the retention";
    EXPECT_EQ(kernel->evict_terminated(), 0u);
    clock.clock().advance(599s);
    EXPECT_EQ(kernel->evict_terminated(), 0u);
    clock.clock().advance(1s);
    EXPECT_EQ(kernel->evict_terminated(), 2u);
    EXPECT_FALSE(present(root));
    EXPECT_FALSE(present(child));
    EXPECT_FALSE(kernel->subscribe_events(root).ok()) << "its event channel went with it";
    // A session's process is named after the agent and the session id, and that name must stop
    // resolving once the process is gone.
    EXPECT_FALSE(kernel->find_process_by_name("agent#s1"));
    EXPECT_TRUE(kernel->processes().keys().empty());
    EXPECT_EQ(kernel->terminated_count(), 0u);
    EXPECT_EQ(kernel->evict_terminated(), 0u);
}

TEST_F(Eviction, BeyondTheCapTheOldestGoFirst) {
    kernel->with_terminated_retention(600s, 2);
    std::vector<Pid> roots;
    for (const char* id : {"s1", "s2", "s3", "s4"}) {
        roots.push_back(session(id));
        close(id);
    }
    // The clock has not moved and the test has not called evict_terminated(), so it is the cap of
    // 2 that removed these, during the kernel's own work. Of four closed sessions the two closed
    // first are gone.
    EXPECT_FALSE(present(roots[0]));
    EXPECT_FALSE(present(roots[1]));
    EXPECT_TRUE(present(roots[2]));
    EXPECT_TRUE(present(roots[3]));
    EXPECT_EQ(kernel->terminated_count(), 2u);
    EXPECT_EQ(kernel->processes().keys(), (std::vector<Pid>{roots[2], roots[3]}));
}

TEST_F(Eviction, ALiveSessionKeepsItsTerminatedProcesses) {
    // Zero retention and a cap of zero would let every terminated process go at once, so whatever
    // stays is kept by the session alone.
    kernel->with_terminated_retention(0s, 0);
    const Pid root = session("s1");
    const Pid child = spawn("helper", root);
    const Pid grandchild = spawn("helper", child);
    end(grandchild);
    end(root);  // finished its job, the session goes on
    EXPECT_EQ(kernel->evict_terminated(), 0u);
    EXPECT_TRUE(present(root) && present(child) && present(grandchild));
    close("s1");
    // Root, child and grandchild all leave in one pass, including the child that was still alive
    // until the close.
    EXPECT_EQ(kernel->evict_terminated(), 3u);
}

TEST_F(Eviction, TheParentOfALiveProcessStays) {
    kernel->with_terminated_retention(0s, 10000);
    const Pid parent = spawn("parent");
    const Pid child = spawn("child", parent);
    end(parent);
    EXPECT_EQ(kernel->evict_terminated(), 0u);
    EXPECT_TRUE(present(parent));
    // Once the child has ended, nothing needs the parent any more, and a single pass removes both.
    end(child);
    EXPECT_EQ(kernel->evict_terminated(), 2u);
}

TEST_F(Eviction, AHoldKeepsATerminatedProcessUntilItsLastCopyGoes) {
    kernel->with_terminated_retention(0s, 0);
    const Pid pid = spawn("worker");
    // Wrapped in an optional so that the test can release each copy at a chosen moment. The
    // process stays until both are released, whichever goes first.
    auto hold = std::make_optional(kernel->processes().hold(pid));
    auto copy = hold;
    end(pid);
    EXPECT_EQ(kernel->evict_terminated(), 0u);
    hold.reset();
    EXPECT_EQ(kernel->evict_terminated(), 0u);
    EXPECT_TRUE(present(pid));
    copy.reset();
    EXPECT_EQ(kernel->evict_terminated(), 1u);
    // Asking for a hold on a process that has left gives an empty hold and does not bring the
    // process back.
    EXPECT_FALSE(kernel->processes().hold(pid).held());
}

TEST_F(Eviction, ARunningTurnHoldsItsProcessWhenItsSessionCloses) {
    kernel->with_terminated_retention(0s, 0);
    auto model = std::make_shared<GatedProvider>();
    kernel->with_provider(model);
    const Pid pid = session("s1");
    ASSERT_TRUE(testkit::run(kernel->send_message(pid, Message::user("hi"))).ok());

    boost::asio::io_context io;
    bool turn_over = false, closed = false;
    boost::asio::co_spawn(io, kernel->turns().run_turn_for(pid), [&](std::exception_ptr) { turn_over = true; });
    // The session must close while the turn is in the middle of its model call, so the test waits
    // here until the request has arrived.
    ASSERT_TRUE(run_until(io, [&] { return model->asked(); }));
    const std::string id = "s1";  // close_session keeps a reference to it
    boost::asio::co_spawn(io, kernel->close_session(id), [&](std::exception_ptr, bool) { closed = true; });
    ASSERT_TRUE(run_until(io, [&] { return closed; }));
    // The close finishes without waiting for the turn: the process is already terminated while its
    // turn still waits for the model. From here on only the turn keeps it in the table.
    EXPECT_EQ(kernel->process_state(pid), ProcessState::terminated(9));
    EXPECT_EQ(kernel->evict_terminated(), 0u);
    EXPECT_TRUE(present(pid));

    model->answer("<ANSWER>\nok");
    ASSERT_TRUE(run_until(io, [&] { return turn_over; }));
    EXPECT_EQ(kernel->evict_terminated(), 1u);
    EXPECT_FALSE(present(pid));
}

TEST_F(Eviction, TheSweeperEvictsAfterItsPass) {
    kernel->with_terminated_retention(0s, 10000);
    const Pid pid = session("idle");
    // One second past the idle limit of 300. With zero retention the process can leave as soon as
    // the sweeper has closed its session, with no further move of the clock.
    clock.clock().advance(301s);
    boost::asio::io_context io;
    Kernel::start_session_sweeper(kernel, io.get_executor(), 300, 3600);
    EXPECT_TRUE(run_until(io, [&] { return !present(pid); }));
    EXPECT_FALSE(kernel->sessions().get("idle"));
}

TEST_F(Eviction, ASessionResumedDuringTheSweepIsNotExpired) {
    const Pid pid = session("s1");
    clock.clock().advance(301s);
    // Resumed after the sweep's walk found it idle, before its removal.
    auto stale = kernel->sessions().stale_sessions(300, [&](const Session& s) {
        EXPECT_TRUE(kernel->sessions().touch(s.session_id));
        return false;
    });
    EXPECT_TRUE(stale.empty());
    ASSERT_TRUE(kernel->sessions().get("s1"));
    EXPECT_EQ(kernel->sessions().session_of_pid(pid)->session_id, "s1");
    clock.clock().advance(301s);
    // The touch restarted the idle time, so another 301 seconds make the session stale again. This
    // time the call returns it and takes it out of the table, and the lookup by pid fails.
    EXPECT_EQ(kernel->sessions().stale_sessions(300).size(), 1u);
    EXPECT_FALSE(kernel->sessions().session_of_pid(pid));
}

TEST_F(Eviction, AnEvictedProcessLeavesItsParentsChildren) {
    kernel->with_terminated_retention(0s, 10000);
    // Sessions for "agent" are forks of this process (no template of that name).
    const Pid source = spawn("agent");
    const Pid helper = spawn("helper", source);
    std::vector<Pid> forks;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "s" + std::to_string(i);
        forks.push_back(session(id));
        EXPECT_EQ(kernel->processes().with_shared(forks.back(), [](const Process& p) { return p.parent; }).value(), source);
    }
    // Reads a fresh copy of the list on each call, so every check sees the state after the latest
    // eviction.
    const auto children = [&] {
        return kernel->processes().with_shared(source, [](const Process& p) { return p.children; }).value();
    };
    // The 40 forks and the helper.
    ASSERT_EQ(children().size(), 41u);
    // One still open: only the closed ones leave.
    for (int i = 0; i < 39; ++i) close("s" + std::to_string(i));
    EXPECT_EQ(kernel->evict_terminated(), 39u);
    // The survivors keep their order: the helper was spawned first, and s39 is the one session
    // left open.
    EXPECT_EQ(children(), (std::vector<Pid>{helper, forks.back()}));
    EXPECT_LE(children().footprint(), 2u + 16u) << "the places of the removed children are reclaimed";

    close("s39");
    end(helper);
    EXPECT_EQ(kernel->evict_terminated(), 2u);
    EXPECT_TRUE(children().empty());
    EXPECT_TRUE(present(source));
    // A later fork is listed as before.
    const Pid again = session("s40");
    // The list was emptied just before, so this shows that it still accepts new children after its
    // places were reclaimed.
    EXPECT_EQ(children(), std::vector<Pid>{again});
}
