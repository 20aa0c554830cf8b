// The kernel operations of workflow runs: the run's own process, its
// termination with an exit code, and tool calls that come from no process.
#include <gtest/gtest.h>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/util/json.hpp"
#include "support/test_support.hpp"

namespace corvane {
namespace {

// Records the context of its latest call, so that a test can look at it afterwards. It does so
// before it can throw, which means that a call ending in the exception has left its context too.
class ContextProbe : public ToolHandler {
public:
    // Answers differently from the overload below: a kernel that called this one would leave
    // `seen` empty and fail the checks of the content's size and of the data.
    boost::asio::awaitable<ToolResult> execute(Json) override { co_return ToolResult::ok("unused"); }
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override {
        // Progress must go nowhere when there is no process; the test compares the number of
        // events before and after the call.
        progress("ignored");
        // Only what the test reads: the context's kernel handle would keep the kernel alive.
        seen = Seen{ctx.caller_pid, ctx.session_id, ctx.user_id, ctx.template_name, ctx.kernel != nullptr};
        if (args.value("throw", false)) throw std::runtime_error("kaboom");
        ToolResult out = ToolResult::ok(std::string(200000, 'x'));  // never truncated on this path
        out.data = args;
        co_return out;
    }
    struct Seen {
        Pid caller_pid;
        std::optional<std::string> session_id, user_id, template_name;
        bool kernel = false;
    };
    // Stays empty until execute_in_context has run, which tells a call that never arrived from one
    // whose optional fields are empty.
    std::optional<Seen> seen;
};

struct WorkflowOps : ::testing::Test {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<testkit::RecordingListener> listener = std::make_shared<testkit::RecordingListener>();
    std::shared_ptr<ContextProbe> probe = std::make_shared<ContextProbe>();
    WorkflowOps() {
        kernel->set_self_handle(kernel);
        testkit::run(kernel->add_listener(listener));
        RegisteredTool tool;
        tool.definition = ToolDefinition{"probe", "probe", Json::object(), std::nullopt};
        // The list admits only a name that no test uses, so the successful call in
        // ExecuteToolOutsideAnyProcess shows that the list is not consulted.
        tool.access.rule = ToolAccessPolicy::AllowList{{"nobody"}};  // no access policy applies here
        tool.handler = probe;
        testkit::run(kernel->tools().register_tool("probe", std::move(tool)));
    }
};

TEST_F(WorkflowOps, WorkflowProcessIsRunningUnlimitedAndAnnounced) {
    const Pid parent = testkit::run(kernel->spawn_workflow_process("wf:outer", std::nullopt));
    const Pid pid = testkit::run(kernel->spawn_workflow_process("wf:inner", parent));
    kernel->processes().with_shared(pid, [&](const Process& p) {
        EXPECT_EQ(p.name, "wf:inner");
        EXPECT_TRUE(p.state.is_running());
        EXPECT_EQ(p.parent, parent);
        EXPECT_TRUE(p.workflow_step);
        EXPECT_TRUE(p.tools.empty());
        // The token limit of the context is as small as 1, while the budget is open: no total, and
        // the largest 32-bit value per turn.
        EXPECT_EQ(p.context.max_tokens, 1u);
        EXPECT_FALSE(p.budget.max_total);
        EXPECT_EQ(p.budget.max_per_turn, kU32Max);
    });
    EXPECT_EQ(kernel->descendants(parent), std::vector<Pid>{pid});
    // Kept in a local because as<>() gives a pointer into the event, which has to stay valid for
    // the checks below.
    const KernelEvent last = listener->last();
    const auto* spawned = last.as<events::Spawned>();
    ASSERT_TRUE(spawned);
    EXPECT_EQ(spawned->pid, pid);
    EXPECT_EQ(spawned->name, "wf:inner");
    EXPECT_EQ(spawned->parent, parent);
}

TEST_F(WorkflowOps, TerminateOnceWithItsExitCode) {
    const Pid pid = testkit::run(kernel->spawn_workflow_process("wf:w", std::nullopt));
    // Taken after the spawn, so `before` is also the index of the first event that terminate
    // emits: the state change comes there and the end of the process right after it.
    const auto before = listener->events().size();
    testkit::run(kernel->terminate(pid, 1));
    EXPECT_EQ(kernel->process_state(pid), ProcessState::terminated(1));
    auto events = listener->events();
    ASSERT_EQ(events.size(), before + 2);
    const auto* change = events[before].as<events::StateChange>();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->from, "running");
    EXPECT_EQ(change->to, "terminated(1)");
    const auto* ended = events[before + 1].as<events::Terminated>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_code, 1);
    EXPECT_FALSE(ended->session_id);

    // Already terminated, or no such process: nothing changes, nothing is emitted.
    testkit::run(kernel->terminate(pid, 0));
    testkit::run(kernel->terminate(Pid::new_random(), 0));
    // The first exit code stays: the second call passed 0, and the state still holds 1.
    EXPECT_EQ(kernel->process_state(pid), ProcessState::terminated(1));
    EXPECT_EQ(listener->events().size(), before + 2);
}

TEST_F(WorkflowOps, ExecuteToolOutsideAnyProcess) {
    const auto before = listener->events().size();
    // The result has two levels. An error means that there is no tool of that name; a tool that
    // was found and then failed still gives a value, with `success` false and the reason in its
    // content.
    auto done = testkit::run(kernel->execute_tool("probe", Json{{"k", 1}}));
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->success);
    EXPECT_EQ(done->content.size(), 200000u);
    EXPECT_EQ(done->data, (Json{{"k", 1}}));
    ASSERT_TRUE(probe->seen);
    // The context carries a pid all the same, but the process table has no entry for it, so a
    // handler cannot count on looking its caller up.
    EXPECT_FALSE(kernel->processes().contains(probe->seen->caller_pid));
    EXPECT_FALSE(probe->seen->session_id);
    EXPECT_FALSE(probe->seen->user_id);
    EXPECT_FALSE(probe->seen->template_name);
    EXPECT_TRUE(probe->seen->kernel);
    EXPECT_EQ(listener->events().size(), before);  // no tool events

    auto missing = testkit::run(kernel->execute_tool("absent", Json::object()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "unknown tool: absent");

    // An exception of the handler does not reach the caller; its what() text, here "kaboom",
    // becomes part of the content.
    auto thrown = testkit::run(kernel->execute_tool("probe", Json{{"throw", true}}));
    ASSERT_TRUE(thrown);
    EXPECT_FALSE(thrown->success);
    EXPECT_EQ(thrown->content,
              "Tool 'probe' panicked: kaboom. The error has been logged and the system continues running.");
}

}  // namespace
}  // namespace corvane
