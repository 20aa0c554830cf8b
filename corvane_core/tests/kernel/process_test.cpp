/*
 * Checks how a process is built and how the kernel changes its state, its links to parent and
 * children, and its place in a tree. The plain tests work on a Process or ProcessState alone. The
 * others spawn processes in a kernel and watch it through a recording listener: they note the
 * number of events, make one call, and compare what was added. The texts of the states matter to
 * both groups, since state change events carry them as strings.
 */
#include <gtest/gtest.h>

#include "corvane/config/boxed.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

// The test framework builds a new fixture for each test, so no process or event carries over from
// one test to the next.
struct ProcessKernel : ::testing::Test {
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    std::shared_ptr<testkit::RecordingListener> listener = std::make_shared<testkit::RecordingListener>();

    // The listener is registered before a test can spawn anything, so the Spawned events are
    // recorded too.
    ProcessKernel() { testkit::run(kernel->add_listener(listener)); }

    Pid spawn(const std::string& name = "agent", std::optional<Pid> parent = std::nullopt) {
        SpawnSpec spec;
        spec.name = name;
        spec.parent = parent;
        return testkit::run(kernel->spawn_process(spec)).value();
    }
};

}  // namespace

TEST(Process, CreateBuildsSystemMessageWithMarker) {
    // The closing words of the system message; the test pins them exactly, so a change to the
    // marker text has to be made here as well.
    const std::string tail = "<ANSWER> on its own line, then write your answer. Do not use this marker anywhere else.";
    SpawnSpec spec;
    spec.name = "n";
    spec.instructions = "Be brief.";
    spec.tools = {"a"};
    spec.hooks = {"h"};
    spec.max_context_tokens = 100;
    Process p = Process::create(spec);
    ASSERT_EQ(p.context.messages.size(), 1u);
    const auto& sys = p.context.messages[0];
    EXPECT_EQ(sys.role, Role::System);
    EXPECT_TRUE(sys.content.starts_with("Be brief.\n\nIMPORTANT: Before your FINAL answer"));
    EXPECT_TRUE(sys.content.ends_with(tail));
    // The marker text goes only into the message; the process keeps the instructions as they were
    // given.
    EXPECT_EQ(p.instructions, "Be brief.");
    EXPECT_TRUE(p.state.is_created());
    EXPECT_EQ(p.context.max_tokens, 100u);
    EXPECT_EQ(p.hook_names, std::vector<std::string>{"h"});
    // The spec sets no budget, so the limit per turn is the largest 32-bit unsigned value, while
    // the total has no limit value at all.
    EXPECT_EQ(p.budget.max_per_turn, 4294967295u);
    EXPECT_FALSE(p.budget.max_total);
    EXPECT_TRUE(config::value_or_null(p.data).is_null());

    // Without instructions there is still a system message, and it keeps the blank line that would
    // have followed them.
    Process empty = Process::create(SpawnSpec{});
    EXPECT_TRUE(empty.context.messages[0].content.starts_with("\n\nIMPORTANT"));
}

TEST(ProcessState, TextsAndEquality) {
    struct Case {
        ProcessState state;
        const char* text;
    } cases[] = {{ProcessState::created(), "created"},
                 {ProcessState::ready(), "ready"},
                 {ProcessState::running(), "running"},
                 {ProcessState::blocked("max_tool_rounds"), "blocked(max_tool_rounds)"},
                 {ProcessState::terminated(9), "terminated(9)"},
                 {ProcessState::terminated(-1), "terminated(-1)"}};
    for (const auto& c : cases) EXPECT_EQ(c.state.to_string(), c.text);
    EXPECT_EQ(ProcessState::blocked("a"), ProcessState::blocked("a"));
    // The reason and the exit code are part of equality. Changing only one of them therefore
    // counts as a state change, which the event tests below depend on.
    EXPECT_NE(ProcessState::blocked("a"), ProcessState::blocked("b"));
    EXPECT_NE(ProcessState::terminated(0), ProcessState::terminated(9));
}

TEST(Process, MarkReadyOnlyFromCreated) {
    Process p = Process::create(SpawnSpec{});
    p.mark_ready();
    EXPECT_TRUE(p.state.is_ready());
    // From running, mark_ready must do nothing; otherwise a late call would set a working process
    // back to ready.
    p.state = ProcessState::running();
    p.mark_ready();
    EXPECT_TRUE(p.state.is_running());
}

TEST_F(ProcessKernel, SpawnInsertsReadyChildWithChannel) {
    Pid parent = spawn("parent");
    Pid child = spawn("child", parent);
    EXPECT_TRUE(kernel->process_state(child)->is_ready());
    // Naming the parent in the spec is enough: spawning also adds the child to the parent's list.
    EXPECT_EQ(*kernel->processes().with_shared(parent, [](const Process& p) { return p.children; }), std::vector<Pid>{child});
    EXPECT_TRUE(kernel->subscribe_events(child).ok());
    // The child was spawned last, so its Spawned event is the last one recorded.
    auto evs = listener->events();
    auto spawned = evs.back().as<events::Spawned>();
    ASSERT_TRUE(spawned);
    EXPECT_EQ(spawned->name, "child");
    EXPECT_EQ(spawned->parent, parent);
}

TEST_F(ProcessKernel, SetStateEmitsOnlyOnChange) {
    Pid pid = spawn();
    // The from value is what the caller passes, not what the process holds. In the first case the
    // process is still ready while running is passed for both, and no event appears because the
    // two values are equal. From blocked(x) to blocked(y) does emit, since the reasons differ.
    struct Case {
        ProcessState from, to;
        std::optional<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {ProcessState::running(), ProcessState::running(), std::nullopt},
        {ProcessState::terminated(9), ProcessState::terminated(9), std::nullopt},
        {ProcessState::blocked("x"), ProcessState::blocked("x"), std::nullopt},
        {ProcessState::blocked("x"), ProcessState::blocked("y"), std::pair{"blocked(x)", "blocked(y)"}},
        {ProcessState::terminated(0), ProcessState::terminated(9), std::pair{"terminated(0)", "terminated(9)"}},
        {ProcessState::ready(), ProcessState::running(), std::pair{"ready", "running"}},
    };
    for (const auto& c : cases) {
        // The count is taken again for each case because the events of earlier cases stay in the
        // listener.
        auto before = listener->events().size();
        testkit::run(kernel->set_state(pid, c.from, c.to));
        auto evs = listener->events();
        if (!c.expected) {
            EXPECT_EQ(evs.size(), before) << c.from.to_string();
            continue;
        }
        ASSERT_EQ(evs.size(), before + 1);
        auto sc = evs.back().as<events::StateChange>();
        ASSERT_TRUE(sc);
        EXPECT_EQ(sc->from, c.expected->first);
        EXPECT_EQ(sc->to, c.expected->second);
        // A change made through set_state carries no session.
        EXPECT_FALSE(sc->session_id);
    }
}

TEST_F(ProcessKernel, BlockProcessEmitsStateChangeThenError) {
    Pid pid = spawn();
    auto before = listener->events().size();
    testkit::run(kernel->block_process(pid, "provider down"));
    auto evs = listener->events();
    // Two events are added, and their order is fixed: the state change at index before, the error
    // right after it.
    ASSERT_EQ(evs.size(), before + 2);
    EXPECT_EQ(evs[before].as<events::StateChange>()->to, "blocked(provider down)");
    EXPECT_EQ(evs[before + 1].as<events::Error>()->message, "provider down");
    testkit::run(kernel->block_process(pid, "provider down"));
    EXPECT_EQ(listener->events().size(), before + 3);  // same reason: only the error again
    // An unknown pid adds neither event, so the count stays at before + 3.
    testkit::run(kernel->block_process(Pid::new_random(), "x"));
    EXPECT_EQ(listener->events().size(), before + 3);
}

TEST_F(ProcessKernel, ResetTerminatedAndSmallSetters) {
    Pid pid = spawn();
    // The result tells whether the process exists, not whether something was reset: a ready
    // process gives true and stays ready, and an unknown pid gives false below.
    EXPECT_TRUE(kernel->reset_terminated(pid));
    EXPECT_TRUE(kernel->process_state(pid)->is_ready());
    kernel->with_process_mut(pid, [](Process& p) {
        p.state = ProcessState::terminated(0);
        p.output = Json{{"ok", true}};
        p.exit_reason = "done";
    });
    EXPECT_TRUE(kernel->reset_terminated(pid));
    // The reset also clears the output and the exit reason, so the revived process shows no result
    // from its earlier end.
    EXPECT_TRUE(*kernel->processes().with_shared(pid, [](const Process& p) {
        return p.state.is_ready() && !p.output && !p.exit_reason;
    }));
    EXPECT_FALSE(kernel->reset_terminated(Pid::new_random()));

    kernel->pin_model_config(pid, "fast");
    kernel->set_output_schema(pid, Json{{"type", "object"}});
    EXPECT_EQ(*kernel->processes().with_shared(pid, [](const Process& p) { return p.model_config; }), "fast");
    // The spec listed no tools; job_done is offered because the process now has an output schema,
    // and it goes away again when the schema is removed.
    EXPECT_TRUE(kernel->tool_offered_to(pid, "job_done"));
    kernel->set_output_schema(pid, std::nullopt);
    EXPECT_FALSE(kernel->tool_offered_to(pid, "job_done"));
    kernel->pin_model_config(Pid::new_random(), "x");  // nothing happens
}

TEST_F(ProcessKernel, ToolOfferedOnlyWhenListed) {
    SpawnSpec spec;
    spec.name = "a";
    spec.tools = {"fs_read"};
    Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    EXPECT_TRUE(kernel->tool_offered_to(pid, "fs_read"));
    EXPECT_FALSE(kernel->tool_offered_to(pid, "shell"));
    // Neither the tool list nor an output schema brings in job_done here.
    EXPECT_FALSE(kernel->tool_offered_to(pid, "job_done"));
    EXPECT_FALSE(kernel->tool_offered_to(Pid::new_random(), "fs_read"));
}

TEST_F(ProcessKernel, SetParentAndFindByName) {
    Pid a = spawn("alpha"), b = spawn("beta");
    kernel->set_parent(b, a);
    // The repeated call must not list b twice under a.
    kernel->set_parent(b, a);
    EXPECT_EQ(*kernel->processes().with_shared(a, [](const Process& p) { return p.children; }), std::vector<Pid>{b});
    EXPECT_EQ(*kernel->processes().with_shared(b, [](const Process& p) { return p.parent; }), a);
    Pid ghost = Pid::new_random();
    kernel->set_parent(ghost, a);  // missing child: still listed under the parent
    // The two entries are b and the ghost pid.
    EXPECT_EQ(kernel->processes().with_shared(a, [](const Process& p) { return p.children.size(); }), 2u);
    kernel->set_parent(b, Pid::new_random());  // missing parent: link set, no list changed
    EXPECT_TRUE(*kernel->processes().with_shared(b, [](const Process& p) { return p.parent.has_value(); }));

    EXPECT_EQ(kernel->find_process_by_name("alpha"), a);
    // The lookup by name is case sensitive.
    EXPECT_FALSE(kernel->find_process_by_name("Alpha"));
}

TEST_F(ProcessKernel, DescendantsBreadthFirstAndCycleSafe) {
    Pid root = spawn("root");
    Pid c1 = spawn("c1", root), c2 = spawn("c2", root);
    Pid g1 = spawn("g1", c1);
    // Both children come before the grandchild, and the root itself is not part of the result.
    EXPECT_EQ(kernel->descendants(root), (std::vector<Pid>{c1, c2, g1}));
    EXPECT_TRUE(kernel->descendants(Pid::new_random()).empty());
    // A cycle made with set_parent: root becomes a child of its grandchild.
    kernel->set_parent(root, g1);
    auto d = kernel->descendants(root);
    // The walk reaches root again through g1 but neither lists it nor starts over, so the result
    // is the same as before the cycle.
    EXPECT_EQ(d, (std::vector<Pid>{c1, c2, g1}));
    testkit::run(kernel->kill_process_tree(c1));  // terminates, does not loop
    // The kill starts at c1 and goes on through g1 to root, which the cycle has made a descendant
    // of c1.
    EXPECT_TRUE(kernel->process_state(root)->is_terminated());
}

TEST_F(ProcessKernel, KillTreeEmitsTerminatedOncePerProcess) {
    Pid root = spawn("root");
    Pid child = spawn("child", root);
    // The child has already ended with code 0 before the count is taken, so the kill may add an
    // event only for root.
    kernel->with_process_mut(child, [](Process& p) { p.state = ProcessState::terminated(0); });
    auto before = listener->events().size();
    ASSERT_TRUE(testkit::run(kernel->kill_process_tree(root)).ok());
    auto evs = listener->events();
    ASSERT_EQ(evs.size(), before + 1);
    EXPECT_EQ(evs.back().as<events::Terminated>()->exit_code, 9);
    // The kill gives root code 9 but leaves the child's earlier exit code as it was.
    EXPECT_EQ(*kernel->process_state(child), ProcessState::terminated(0));
    // An unknown root is reported as an error instead of passing as an empty tree.
    auto missing = testkit::run(kernel->kill_process_tree(Pid::new_random()));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().to_string().starts_with("process not found: "));
}
