// Agent steps against the fake model: bare processes and template sessions,
// shared sessions, budgets, time limits and retries in virtual time.
#include <thread>

#include "brenlow/workflow/agent_step.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/platform/clock.hpp"
#include "workflow/run_fixture.hpp"

namespace brenlow::workflow {
namespace {

using corvane::Json;
using testkit::WorkflowFixture;
using AgentSteps = WorkflowFixture;

// Checks how a step's optional budget becomes a process budget, without a kernel or a model.
TEST(WorkflowStepBudget, DefaultsAndStepValues) {
    struct Case {
        std::optional<brenlow::workflow::StepBudget> budget;
        std::uint32_t per_turn, capacity, refill;
        std::optional<std::uint32_t> total;
    };
    // The refill per second is the per-minute allowance divided by 60 in whole numbers: 50000
    // gives 833, 600 gives 10 and 59 gives 0. With no budget the total is capped at 200000, but a
    // budget that leaves out its total has no cap at all.
    const Case cases[] = {
        {std::nullopt, 4000, 50000, 833, 200000},
        {brenlow::workflow::StepBudget{1000, 600, std::nullopt}, 1000, 600, 10, std::nullopt},
        {brenlow::workflow::StepBudget{1000, 59, 5}, 1000, 59, 0, 5},
    };
    for (const auto& c : cases) {
        const auto b = step_process_budget(c.budget);
        EXPECT_EQ(b.max_per_turn, c.per_turn);
        EXPECT_EQ(b.bucket.capacity, c.capacity);
        // The bucket starts full; its level is a double while the capacity is an integer, hence
        // the cast.
        EXPECT_EQ(b.bucket.tokens, static_cast<double>(c.capacity));
        EXPECT_EQ(b.bucket.refill_per_sec, c.refill);
        EXPECT_EQ(b.max_total, c.total);
        EXPECT_EQ(b.spent_total, 0u);
    }
}

// With instructions and no template the step makes a plain process rather than a session. The test
// follows the step from the rendered prompt in the request to the process it leaves behind.
TEST_F(AgentSteps, InstructionsStepRunsABareChildOfTheRunProcess) {
    model.enqueue(testkit::text_answer("hi there"));
    const auto run = run_steps(R"(
  - id: ask
    type: agent
    instructions: Be brief.
    prompt: "hello {{ input.who }}"
    budget: [1000, 600]
    output_key: answer
)",
                               Json{{"who", "Ada"}});
    ASSERT_EQ(run.status, "success") << run.error.value_or("");
    EXPECT_EQ(run.steps.at(0).output, Json("hi there"));
    ASSERT_EQ(model.request_count(), 1u);
    // The template was filled in from the run input before the request went out: {{ input.who }}
    // became Ada.
    EXPECT_NE(model.requests()[0].body.find("hello Ada"), std::string::npos);

    // The process is named after the step id with the prefix wf:, and it can still be found once
    // the run is over.
    const auto step_pid = kernel->find_process_by_name("wf:ask");
    ASSERT_TRUE(step_pid);
    kernel->processes().with_shared(*step_pid, [&](const corvane::Process& p) {
        // The run id is itself the text of a pid, the one that belongs to the run's own process.
        EXPECT_EQ(p.parent, corvane::Pid::parse(run.id));
        EXPECT_EQ(p.context.max_tokens, 32000u);
        // These follow from budget [1000, 600]: 1000 per turn, a bucket of 600 and 600 / 60 = 10
        // per second. The list has no third element, so max_total stays unset.
        EXPECT_EQ(p.budget.max_per_turn, 1000u);
        EXPECT_EQ(p.budget.bucket.capacity, 600u);
        EXPECT_EQ(p.budget.bucket.refill_per_sec, 10u);
        EXPECT_FALSE(p.budget.max_total);
        EXPECT_FALSE(p.budget_group);
        EXPECT_TRUE(p.state.is_terminated());  // released after its turn
    });
    const auto finished = finished_events();
    ASSERT_EQ(finished.size(), 1u);
    // A bare process has no session behind it, so the finished event carries no session id.
    EXPECT_FALSE(finished[0].session_id);
    EXPECT_EQ(finished[0].step_type, "agent");
}

// The missing fields are noticed before a process is made for the step or a request is sent, so a
// bad step costs no model call.
TEST_F(AgentSteps, StepWithoutTemplateOrInstructionsFailsAndMakesNothing) {
    // The count is taken before the run, because the kernel may already hold processes and only
    // the difference matters.
    const auto before = kernel->processes().keys().size();
    const auto run = run_steps("  - {id: nothing, type: agent, prompt: p}\n");
    EXPECT_EQ(run.error, std::string("agent step requires 'template' or 'instructions'"));
    EXPECT_EQ(kernel->processes().keys().size(), before + 1);  // the run's own process only
    EXPECT_EQ(model.request_count(), 0u);
}

// A template step goes through a session even when the step names none. That session gets a
// generated id and is gone from the kernel by the time the run returns.
TEST_F(AgentSteps, TemplateStepWithoutASessionNameHasItsOwnClosedSession) {
    templates({"helper"});
    model.enqueue(testkit::text_answer("fine"));
    const auto run = run_steps("  - {id: t, type: agent, template: helper, prompt: how}\n");
    ASSERT_EQ(run.status, "success") << run.error.value_or("");
    const auto finished = finished_events();
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0].session_id);
    const std::string& sid = *finished[0].session_id;
    EXPECT_EQ(sid.rfind("wf:t:", 0), 0u);
    // The prefix wf:t: has 5 characters and the generated part after it has 36, so 41 in all.
    EXPECT_EQ(sid.size(), 5u + 36u);
    EXPECT_FALSE(kernel->sessions().get(sid));
    // The session's process was rooted under the run's process.
    const auto run_pid = corvane::Pid::parse(run.id).value();
    bool rooted = false;
    // Looks through the processes for one whose parent is the run; value_or(false) counts a
    // process that gives no answer as not rooted there.
    for (const auto& pid : kernel->processes().keys())
        if (kernel->processes().with_shared(pid, [&](const corvane::Process& p) { return p.parent == run_pid; }).value_or(false))
            rooted = true;
    EXPECT_TRUE(rooted);
    // Exactly one child shows that the step added no second process directly under the run.
    kernel->processes().with_shared(run_pid, [](const corvane::Process& p) { EXPECT_EQ(p.children.size(), 1u); });
}

// Two steps that give the same session name talk in one conversation, while the output schema
// belongs to one step and must not carry over to the next.
TEST_F(AgentSteps, NamedSessionIsSharedAcrossStepsAndClosedWithTheRun) {
    templates({"helper"});
    // The first question has two replies in line: the job_done call, then the text that follows
    // the tool result. The step's output is the arguments of the call, and the text "after" is
    // dropped.
    model.respond_to("first question", {testkit::tool_answer("job_done", R"({"reason":"ok","x":1})"),
                                        testkit::text_answer("after")});
    model.respond_to("second question", {testkit::text_answer("second answer")});
    const auto run = run_steps(R"(
  - id: one
    type: agent
    template: helper
    session: s
    prompt: first question
    output_schema: {type: object}
  - {id: two, type: agent, template: helper, session: s, prompt: second question}
)");
    ASSERT_EQ(run.status, "success") << run.error.value_or("");
    EXPECT_EQ(run.steps.at(0).output, Json::parse(R"({"reason":"ok","x":1})"));
    EXPECT_EQ(run.steps.at(1).output, Json("second answer"));

    const auto finished = finished_events();
    ASSERT_EQ(finished.size(), 2u);
    ASSERT_TRUE(finished[0].session_id);
    EXPECT_EQ(finished[0].session_id, finished[1].session_id);
    const std::string& sid = *finished[0].session_id;
    EXPECT_EQ(sid.rfind("wf:", 0), 0u);
    // For a named session the id is wf: (3 characters), a 36-character part and :s (2 characters),
    // 41 in all. The name comes last here, whereas an unnamed session has the step id in front.
    EXPECT_EQ(sid.size(), 3u + 36u + 2u);
    EXPECT_EQ(sid.substr(sid.size() - 2), ":s");
    EXPECT_FALSE(kernel->sessions().get(sid));  // the run's end closed it

    // The request is found by its text and not by its index, since the first step alone takes more
    // than one model reply.
    std::optional<Json> second;
    for (const auto& r : model.requests())
        if (r.body.find("second question") != std::string::npos) second = Json::parse(r.body);
    ASSERT_TRUE(second);
    EXPECT_NE(second->dump().find("first question"), std::string::npos);  // the same conversation
    // A request with no tools entry passes as well: what counts is that job_done is not on offer.
    bool offers_job_done = false;
    if (second->contains("tools"))
        for (const auto& t : (*second)["tools"])
            if (t.dump().find("job_done") != std::string::npos) offers_job_done = true;
    EXPECT_FALSE(offers_job_done);  // the second step cleared the schema
}

// The session name also works for bare processes: the second step finds the process kept under
// "keep" and continues in it, although its own instructions differ.
TEST_F(AgentSteps, NamedBareProcessIsKeptUntilTheRunEnds) {
    model.enqueue(testkit::text_answer("one"));
    model.enqueue(testkit::text_answer("two"));
    const auto run = run_steps(R"(
  - {id: k1, type: agent, instructions: x, session: keep, prompt: first}
  - {id: k2, type: agent, instructions: y, session: keep, prompt: second}
)");
    ASSERT_EQ(run.status, "success") << run.error.value_or("");
    EXPECT_EQ(run.steps.at(1).output, Json("two"));
    EXPECT_FALSE(kernel->find_process_by_name("wf:k2"));  // the second step reused the first one's process
    // The kept process carries the name of the step that made it, k1, and not the session name.
    const auto pid = kernel->find_process_by_name("wf:k1");
    ASSERT_TRUE(pid);
    EXPECT_TRUE(kernel->process_state(*pid)->is_terminated());  // killed when the run released its scope
    for (const auto& f : finished_events()) EXPECT_FALSE(f.session_id);
    ASSERT_EQ(model.request_count(), 2u);
    // The second request still holds the first prompt, so the process kept its context between the
    // steps.
    EXPECT_NE(model.requests()[1].body.find("first"), std::string::npos);
}

// Closing a session ends its process, and eviction then removes ended processes. The run must keep
// its hold on the process across that, or the second step would find nothing to continue in.
TEST_F(AgentSteps, TheRunHoldsAKeptSessionsProcessWhenTheSessionEndsBetweenSteps) {
    templates({"helper"});
    // With zero retention an ended process may be evicted at once, so if it stays during the hook,
    // that is due to the run's hold and not to its age.
    kernel->with_terminated_retention(std::chrono::seconds(0), 10000);
    model.respond_to("first question", {testkit::text_answer("first answer")});
    model.respond_to("second question", {testkit::text_answer("second answer")});
    // The hook writes these two while the run is going on; they are checked after run_steps()
    // returns.
    std::optional<corvane::Pid> kept;
    bool stayed = false;
    // Between the steps the session expires and the kernel evicts what it may.
    probe->on_hook = [&]() -> boost::asio::awaitable<void> {
        for (const auto& s : kernel->sessions().list()) {
            kept = s.pid;
            co_await kernel->close_session(s.session_id);
        }
        // Eviction must come after the sessions are closed, for it takes only processes that have
        // ended.
        kernel->evict_terminated();
        // If no session was listed, kept is empty and stayed remains false, which fails the test
        // instead of reading an empty optional.
        stayed = kept && kernel->processes().contains(*kept);
    };
    const auto run = run_steps(R"(
  - {id: one, type: agent, template: helper, session: s, prompt: first question}
  - {id: gap, type: tool, tool: probe, args: {mode: hook}}
  - {id: two, type: agent, template: helper, session: s, prompt: second question}
)");
    ASSERT_EQ(run.status, "success") << run.error.value_or("");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(stayed);
    // The step works although its session was closed under it; index 2 is right because the probe
    // step takes index 1.
    EXPECT_EQ(run.steps.at(2).output, Json("second answer"));
    EXPECT_TRUE(kernel->process_state(*kept)->is_terminated()) << "the run's end ended it, its session gone";
    // The same call that left the process alone during the run removes it now, which shows the
    // hold ended with the run.
    kernel->evict_terminated();
    EXPECT_FALSE(kernel->processes().contains(*kept));
}

// A schema turns job_done into a duty: a plain text answer, which would be the output of a step
// without a schema, becomes an error here.
TEST_F(AgentSteps, StructuredOutputIsRequiredWithASchema) {
    model.enqueue(testkit::text_answer("just text"));
    const auto run = run_steps(R"(
  - {id: s, type: agent, instructions: x, prompt: p, output_schema: {type: object}}
)");
    EXPECT_EQ(run.error, std::string("agent did not produce structured output (no job_done call)"));
}

// Running out of time must still clean up: the step reports the timeout and its process ends as it
// would after a normal turn.
TEST_F(AgentSteps, TimeLimitEndsTheTurnAndReleasesTheProcess) {
    auto slow = testkit::text_answer("too late");
    // The reply starts after 6.5 seconds, 1.5 seconds past the step's limit of 5, so the limit is
    // what ends the turn.
    slow.delay_before_head = std::chrono::milliseconds(6500);
    model.enqueue(slow);
    const auto run = run_steps("  - {id: slow, type: agent, instructions: x, prompt: p, timeout_secs: 5}\n");
    EXPECT_EQ(run.error, std::string("agent step 'slow' timed out"));
    const auto pid = kernel->find_process_by_name("wf:slow");
    ASSERT_TRUE(pid);
    EXPECT_TRUE(kernel->process_state(*pid)->is_terminated());
}

// The step has neither template nor instructions, so each attempt fails at once without a model
// reply and the back-off is the only wait. Retry [2, 5] means two retries with 5 seconds before
// each.
TEST_F(AgentSteps, RetriesPauseTheirBackOffInVirtualTime) {
    corvane::platform::ScopedManualClock clock;
    // Both values are shared between the test thread and the advancer, so they are atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> sleeps{0};
    std::thread advancer([&] {
        while (!stop.load()) {
            // Time moves only when something waits on the clock. One step of 5 seconds covers one
            // back-off, so the number of steps is the number of pauses; a different delay in the
            // retry setting needs a different step here.
            if (clock.clock().waiter_count() > 0) {
                clock.advance(std::chrono::seconds(5));
                sleeps.fetch_add(1);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    const auto run = run_steps("  - {id: r, type: agent, prompt: p, retry: [2, 5]}\n");
    // The join comes before the ASSERT below, since leaving the test with a thread that is still
    // joinable would end the whole program.
    stop.store(true);
    advancer.join();
    EXPECT_EQ(sleeps.load(), 2);
    EXPECT_EQ(run.error, std::string("agent step requires 'template' or 'instructions'"));
    ASSERT_EQ(run.steps.size(), 1u);
    // Two retries make three attempts, but the run keeps a single status entry for the step.
    EXPECT_EQ(run.steps[0].retries, 2u);
    // The parts are event, step id, parent and attempt, with - for no parent. Each attempt sends
    // its own started event, numbered from 0; the finished event comes once, with the status and
    // the retry count.
    EXPECT_EQ(step_events(), (std::vector<std::string>{"started:r:-:0", "started:r:-:1", "started:r:-:2",
                                                        "finished:r:-:error:2"}));
}

}  // namespace
}  // namespace brenlow::workflow
