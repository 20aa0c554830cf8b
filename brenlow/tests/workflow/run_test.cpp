// Runs in-process: the run record, its process, tool and condition steps,
// jumps and the step events.
#include "workflow/run_fixture.hpp"

namespace brenlow::workflow {
namespace {

using corvane::Json;
using testkit::WorkflowFixture;
using Runs = WorkflowFixture;

// Looks at one run twice: right after start_run has answered, when no step has run yet, and again
// when the io context is done.
TEST_F(Runs, StartRecordsRunningThenSuccessAndEndsTheRunProcess) {
    // A value that is nothing but one template keeps its JSON type, so n arrives as the number 4.
    // Mixed with other text it becomes a string, so the second step answers "n=4".
    define(R"(name: greet
steps:
  - id: fetch
    type: tool
    tool: probe
    args: {mode: data, value: {n: "{{ input.n }}"}}
    output_key: got
  - {id: show, type: tool, tool: probe, args: {mode: text, value: "n={{ got.n }}"}}
)");
    // What the coroutine learns is carried out in these variables and checked afterwards, because
    // the ASSERT macros use a plain return, which a coroutine may not contain.
    std::string id;
    corvane::Pid pid;
    std::optional<corvane::ProcessState> running;
    std::optional<WorkflowRun> first_row;
    corvane::testkit::run([&]() -> boost::asio::awaitable<void> {
        Json input = {{"n", 4}};
        auto started = co_await engine->start_run(std::string("greet"), std::string("api"), std::move(input));
        if (started) id = *started;
        // Not yet run: the record says running and the run process is there.
        first_row = engine->get_run_op(id);
        // The run id is the text form of the run process's pid, so one value leads to both the
        // record and the process.
        pid = corvane::Pid::parse(id).value();
        running = kernel->process_state(pid);
    }());
    EXPECT_EQ(running, corvane::ProcessState::running());
    ASSERT_TRUE(first_row);
    EXPECT_EQ(first_row->status, "running");
    EXPECT_EQ(first_row->trigger, "api");
    EXPECT_EQ(first_row->name, "greet");
    EXPECT_FALSE(first_row->finished_at);
    EXPECT_TRUE(first_row->steps.empty());
    // The run is over by now, yet its process can still be looked up. It has no parent and no
    // total token limit, and its context size is 1.
    kernel->processes().with_shared(pid, [](const corvane::Process& p) {
        EXPECT_EQ(p.name, "wf:greet");
        EXPECT_FALSE(p.parent);
        EXPECT_TRUE(p.workflow_step);
        EXPECT_FALSE(p.budget.max_total);
        EXPECT_EQ(p.budget.max_per_turn, corvane::kU32Max);
        EXPECT_EQ(p.context.max_tokens, 1u);
    });
    // 36 characters are 32 hex digits and four hyphens. The next check parses the id and prints it
    // again, which shows that it is already in that form.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id, corvane::Pid::parse(id)->hyphenated());

    const auto done = engine->get_run_op(id).value();
    EXPECT_EQ(done.status, "success");
    EXPECT_FALSE(done.error);
    ASSERT_TRUE(done.finished_at);
    ASSERT_EQ(done.steps.size(), 2u);
    EXPECT_EQ(done.steps[0].id, "fetch");
    EXPECT_EQ(done.steps[0].output, Json::parse(R"({"n": 4})"));
    EXPECT_EQ(done.steps[1].output, Json("n=4"));
    EXPECT_EQ(done.steps[1].retries, 0u);
    EXPECT_EQ(kernel->process_state(pid), corvane::ProcessState::terminated(0));

    std::vector<std::string> about_run;
    // Holds the events of the whole kernel, so the loop picks out those that carry the run's pid.
    const auto all = events->events();
    for (const auto& e : all)
        if (e.pid() == pid) about_run.emplace_back(e.event_type());
    EXPECT_EQ(about_run, (std::vector<std::string>{"spawned", "workflow_step_started", "workflow_step_finished",
                                                    "workflow_step_started", "workflow_step_finished",
                                                    "state_change", "terminated"}));
    // The list ends with the state change and the termination of the run process, which puts the
    // state change last but one. An event of another type would give null here and stop the test.
    const auto* change = all[all.size() - 2].as<corvane::events::StateChange>();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->from, "running");
    EXPECT_EQ(change->to, "terminated(0)");
}

// A refused start must leave neither a process nor a record behind. A workflow with an empty step
// list is valid and succeeds with no step records.
TEST_F(Runs, UnknownWorkflowStartsNothingAndTwoStartsAreTwoRuns) {
    define("name: w\nsteps: []\n");
    // Taken as a base to compare with, so the check does not depend on how many processes the
    // kernel holds before the start.
    const auto before = kernel->processes().keys().size();
    std::string error;
    corvane::testkit::run([&]() -> boost::asio::awaitable<void> {
        auto missing = co_await engine->start_run(std::string("nope"), std::string("api"), Json::object());
        if (!missing) error = missing.error();
    }());
    EXPECT_EQ(error, "unknown workflow 'nope'");
    EXPECT_EQ(kernel->processes().keys().size(), before);
    EXPECT_EQ(engine->count_runs_op(std::nullopt), 0u);

    const auto a = run("w");
    const auto b = run("w", Json::object(), "sink");
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.status, "success");
    EXPECT_TRUE(a.steps.empty());
    EXPECT_EQ(b.trigger, "sink");
    // Two and not three: the refused start above is not counted.
    EXPECT_EQ(engine->count_runs_op(std::nullopt), 2u);
}

// An engine created with a null store carries out its steps, as the probe's call count shows, but
// has no record to give back for the id.
TEST_F(Runs, RunWithoutAStoreStillRuns) {
    auto bare = WorkflowEngine::create(kernel, nullptr);
    bare->set_workflows({brenlow::workflow::read_workflow_spec(
                             "name: w\nsteps: [{id: t, type: tool, tool: probe, args: {mode: text, value: hi}}]\n")
                             .value()});
    std::string id;
    corvane::testkit::run([&]() -> boost::asio::awaitable<void> {
        auto started = co_await bare->start_run(std::string("w"), std::string("tool"), Json::object());
        EXPECT_TRUE(started);
        if (started) id = *started;
    }());
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(probe->calls(), 1u);
    EXPECT_FALSE(bare->get_run_op(id));
}

// Runs each row as a workflow of one step on the same fixture, with {"count": 3} as input. The row
// says either which output the step gives or how its error begins.
TEST_F(Runs, ToolStepOutcomes) {
    struct Case {
        const char* args;
        std::optional<Json> output;  // none: the step fails with `error`
        const char* error = "";
        const char* tool = "probe";
    };
    // The echo row shows what is rendered: n becomes the number 3, s the text "x 3", and a
    // template used as a key stays as it is. The throw row shows that an exception from a handler
    // ends as a failed step and does not leave the engine.
    const Case cases[] = {
        {R"({mode: data, value: {k: [1]}})", Json::parse(R"({"k": [1]})")},
        {R"({mode: text, value: plain})", Json("plain")},
        {R"({mode: echo, n: "{{ input.count }}", s: "x {{ input.count }}", "{{ input.count }}": 1})",
         Json::parse(R"({"mode": "echo", "n": 3, "s": "x 3", "{{ input.count }}": 1})")},
        {R"({mode: fail, value: boom})", std::nullopt, "tool 'probe' failed: boom"},
        {R"({mode: throw, value: kaput})", std::nullopt,
         "tool 'probe' failed: Tool 'probe' panicked: kaput. The error has been logged and the system continues "
         "running."},
        {R"({mode: text, value: "{{ nope( }}"})", std::nullopt, "template error: "},
        {"{}", std::nullopt, "unknown tool: fetch", "fetch"},
    };
    for (const auto& c : cases) {
        // The probe counts calls over all rows, so the number before this row is kept for the
        // check at the end of the loop.
        const auto calls = probe->calls();
        const auto run = run_steps(std::string("  - {id: t, type: tool, tool: ") + c.tool + ", args: " + c.args +
                                       ", output_key: out}\n",
                                   Json{{"count", 3}});
        ASSERT_EQ(run.steps.size(), 1u) << c.args;
        const auto& rec = run.steps[0];
        EXPECT_EQ(rec.retries, 0u);
        ASSERT_TRUE(rec.finished_at);
        if (c.output) {
            EXPECT_EQ(run.status, "success") << c.args << " " << run.error.value_or("");
            EXPECT_EQ(rec.output, c.output) << c.args;
            EXPECT_FALSE(rec.error);
        } else {
            EXPECT_EQ(run.status, "error") << c.args;
            ASSERT_TRUE(run.error);
            // Searching backwards from position 0 can match only at the start, so the expected
            // error is a prefix. "template error: " thus fits whatever detail follows it.
            EXPECT_EQ(run.error->rfind(c.error, 0), 0u) << *run.error;
            EXPECT_EQ(rec.status, "error");
            // The failing step and the run carry the same text.
            EXPECT_EQ(rec.error, run.error);
            EXPECT_FALSE(rec.output);
        }
        // An unknown tool and arguments that cannot be rendered both end the step before the
        // handler is reached, so the count must not have moved.
        if (std::string(c.tool) != "probe" || std::string(c.args).find("nope(") != std::string::npos) {
            EXPECT_EQ(probe->calls(), calls) << "nothing is called";
        }
    }
}

// Both a and a2 write v, and the later value 2 wins, so check is true and jumps over skipped to
// the first step called yes. Its next leads past never to last, whose condition is false. The list
// then simply goes on, to the second yes.
TEST_F(Runs, OutputKeysAndConditionsSteerTheList) {
    const auto run = run_steps(R"(
  - {id: a, type: tool, tool: probe, args: {mode: data, value: 1}, output_key: v}
  - {id: a2, type: tool, tool: probe, args: {mode: data, value: 2}, output_key: v}
  - {id: check, type: condition, when: "{{ v == 2 }}", then: yes}
  - {id: skipped, type: tool, tool: probe, args: {mode: data, value: skipped}}
  - {id: yes, type: tool, tool: probe, args: {mode: data, value: "{{ v }}"}, next: last}
  - {id: never, type: tool, tool: probe, args: {mode: data, value: never}}
  - {id: last, type: condition, when: "no", then: nowhere}
  - {id: yes, type: tool, tool: probe, args: {mode: data, value: second yes}}
)");
    EXPECT_EQ(run.status, "success") << run.error.value_or("");
    std::vector<std::string> ids;
    for (const auto& s : run.steps) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "a2", "check", "yes", "last", "yes"}));
    // A condition records its boolean as output, and its start and end times are the same.
    EXPECT_EQ(run.steps[2].output, Json(true));
    EXPECT_EQ(run.steps[2].started_at, run.steps[2].finished_at);
    // The number 2 went through v and a template and is still a number.
    EXPECT_EQ(run.steps[3].output, Json(2));
    EXPECT_EQ(run.steps[4].output, Json(false));
}

TEST_F(Runs, ListFailures) {
    struct Case {
        const char* steps;
        const char* error;
        // How many step records the failed run keeps. In the first two rows the step itself worked
        // and only its jump target is absent, so it is recorded. In the third row the one record
        // is that of ok: the condition that failed to evaluate leaves none, and after is not
        // reached.
        std::size_t records;
    };
    const Case cases[] = {
        {"  - {id: a, type: tool, tool: probe, args: {mode: text, value: x}, next: gone}\n", "next step 'gone' not found",
         1},
        {"  - {id: c, type: condition, when: 'yes', then: gone}\n", "condition target 'gone' not found", 1},
        {"  - {id: ok, type: tool, tool: probe, args: {mode: text, value: x}}\n"
         "  - {id: c, type: condition, when: maybe}\n"
         "  - {id: after, type: tool, tool: probe, args: {mode: text, value: y}}\n",
         "condition 'maybe' did not evaluate to a boolean: maybe", 1},
    };
    for (const auto& c : cases) {
        const auto run = run_steps(c.steps);
        EXPECT_EQ(run.status, "error");
        EXPECT_EQ(run.error, std::string(c.error));
        EXPECT_EQ(run.steps.size(), c.records) << c.error;
        // A run with status "error" ends its process with code 1, where a successful one ends with
        // 0.
        EXPECT_EQ(kernel->process_state(*corvane::Pid::parse(run.id)), corvane::ProcessState::terminated(1));
    }
    // The failed condition still has its finished event.
    const auto finished = finished_events();
    // The listener has gathered the events of all three rows, so the last finished event belongs
    // to the third one.
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back().step_id, "c");
    EXPECT_EQ(finished.back().status, "error");
}

// A run may make 10000 jumps, and the next one fails it. This keeps a workflow that jumps in a
// circle from running forever.
TEST_F(Runs, JumpLimits) {
    const auto self = run_steps("  - {id: loop, type: tool, tool: probe, args: {mode: text, value: x}, next: loop}\n");
    EXPECT_EQ(self.error, std::string("jump loop exceeded"));
    // The step first runs without a jump, then once after each of the 10000 allowed jumps, which
    // makes 10001 executions. The jump that follows the last of them is the one refused.
    EXPECT_EQ(self.steps.size(), 10001u);
    EXPECT_EQ(probe->calls(), 10001u);

    // Both kinds share the count; the 10 001st jump here is a condition's.
    const auto mixed = run_steps(
        "  - {id: c, type: condition, when: 'yes', then: t}\n"
        "  - {id: t, type: tool, tool: probe, args: {mode: text, value: x}, next: c}\n");
    // The condition makes jumps 1, 3, 5 and so on, and the tool step the even ones. 10001 is odd,
    // so the error is worded for a condition, while the loop above got the text for a next jump.
    EXPECT_EQ(mixed.error, std::string("condition loop exceeded"));
    EXPECT_EQ(mixed.steps.size(), 10001u);
}

TEST_F(Runs, StepEventsReachTheEventDatabaseInOrder) {
    auto db = corvane::EventDb::open(dir.file("events.db")).value();
    // The database is a second listener beside the recording one and must be added before the run,
    // or it would miss the first events.
    corvane::testkit::run(kernel->add_listener(db));
    const auto run = run_steps(R"(
  - {id: first, type: tool, tool: probe, args: {mode: text, value: x}}
  - id: each
    type: for_each
    over: input.items
    steps:
      - {id: inner, type: tool, tool: probe, args: {mode: text, value: "{{ item }}"}}
  - {id: gate, type: condition, when: "true"}
)",
                               Json{{"items", {1}}});
    ASSERT_EQ(run.status, "success") << run.error.value_or("");
    // The query below reads from the database, so events still on their way there have to be
    // written first.
    db->flush();
    // The query is bounded by the run's own start and end times and by 100 rows. It gives back
    // step events only: the spawn and the end of the run process are not among the expected lines.
    auto rows = db->events_for_run(run.id, {run.started_at, run.finished_at.value_or("")}, 100).value();
    std::vector<std::string> seen;
    for (const auto& r : rows) {
        std::string line = r.event_type + ":" + (*r.payload)["step_id"].get<std::string>() + ":" +
                           ((*r.payload)["parent_step_id"].is_string() ? (*r.payload)["parent_step_id"].get<std::string>()
                                                                     : "-");
        seen.push_back(line);
        EXPECT_EQ((*r.payload)["run_id"], run.id);
        EXPECT_EQ((*r.payload)["step_type"].get<std::string>().empty(), false);
    }
    // The events of the inner step lie between the start and the end of the for_each step and name
    // it as their parent. There is one item, so there is one inner pair.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "workflow_step_started:first:-", "workflow_step_finished:first:-",
                        "workflow_step_started:each:-", "workflow_step_started:inner:each",
                        "workflow_step_finished:inner:each", "workflow_step_finished:each:-",
                        "workflow_step_started:gate:-", "workflow_step_finished:gate:-"}));
}

}  // namespace
}  // namespace brenlow::workflow
