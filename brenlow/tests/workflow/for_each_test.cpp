// for_each steps: items, concurrency, failures, collect and nesting.
#include "workflow/run_fixture.hpp"

namespace brenlow::workflow {
namespace {

using corvane::Json;
using testkit::WorkflowFixture;
using ForEach = WorkflowFixture;

// The statuses form one flat list: a for_each comes first, followed by the steps it ran for each
// item.
std::vector<std::string> ids(const WorkflowRun& run) {
    std::vector<std::string> out;
    for (const auto& s : run.steps) out.push_back(s.id);
    return out;
}

// There are two ways to have nothing to do: an empty array, or max_items 0 with two items present.
// Both must succeed with an empty result.
TEST_F(ForEach, EmptyArraysStillCollect) {
    for (const char* extra : {"", "    max_items: 0\n"}) {
        const auto run = run_steps(std::string(R"(
  - id: each
    type: for_each
    over: input.items
)") + extra + R"(    collect: {n: "{{ results | length }}", r: "{{ results | tojson }}"}
    steps:
      - {id: inner, type: tool, tool: probe, args: {mode: text, value: x}}
  - {id: after, type: tool, tool: probe, args: {mode: data, value: "{{ n }} {{ r }}"}}
)",
                                   Json{{"items", *extra ? Json{1, 2} : Json::array()}});
        ASSERT_EQ(run.status, "success") << run.error.value_or("");
        EXPECT_EQ(ids(run), (std::vector<std::string>{"each", "after"}));
        EXPECT_EQ(run.steps[0].output, Json::array());
        // With no item to run, the step starts and ends at the same instant.
        EXPECT_EQ(run.steps[0].started_at, run.steps[0].finished_at);
        // Collect is worked out even over no results, so later steps can rely on its keys: the
        // length is 0 and the list prints as [].
        EXPECT_EQ(run.steps[1].output, Json("0 []"));
    }
    EXPECT_EQ(probe->calls(), 2u);  // only the two "after" steps
}

// Finishing order depends on the concurrency, but results and statuses must not. The waits make
// the two orders differ when the items overlap.
TEST_F(ForEach, ResultsFollowTheItemOrderWhateverTheFinishingOrder) {
    // Item 0 waits 200 ms, item 1 400 ms, item 2 not at all.
    const Json input = {{"items", {{{"ms", 200}, {"v", "a"}}, {{"ms", 400}, {"v", "b"}}, {{"ms", 0}, {"v", "c"}}}}};
    struct Case {
        int concurrency;
        std::vector<std::string> finished;
    };
    // Concurrency 0 behaves like 1: the items run one after another and finish as a, b, c. With 3
    // at once they finish by waiting time: c after 0 ms, a after 200 and b after 400.
    const Case cases[] = {{0, {"a", "b", "c"}}, {1, {"a", "b", "c"}}, {3, {"c", "a", "b"}}};
    for (const auto& c : cases) {
        // A fresh probe for each case keeps the calls of earlier cases out of its records.
        probe = std::make_shared<testkit::ProbeTool>();
        corvane::testkit::run(testkit::register_probe(kernel, probe));
        const auto run = run_steps(R"(
  - id: each
    type: for_each
    over: input.items
    concurrency: )" + std::to_string(c.concurrency) + R"(
    steps:
      - {id: wait, type: tool, tool: probe, args: {mode: wait, ms: "{{ item.ms }}", value: "{{ item.v }}"}, output_key: got}
      - {id: tag, type: tool, tool: probe, args: {mode: text, value: "t{{ got }}"}}
)",
                                   input);
        ASSERT_EQ(run.status, "success") << run.error.value_or("");
        const auto finished = probe->finished();
        ASSERT_EQ(finished.size(), 6u);
        std::vector<std::string> waits;
        // The probe saw three waits and three tags, 6 in all. Wait values have one letter and tag
        // values two, such as ta, so the length picks out the waits.
        for (const auto& f : finished)
            if (f.size() == 1) waits.push_back(f);
        EXPECT_EQ(waits, c.finished) << c.concurrency;
        EXPECT_EQ(ids(run), (std::vector<std::string>{"each", "wait", "tag", "wait", "tag", "wait", "tag"}));
        const Json& results = *run.steps[0].output;
        ASSERT_EQ(results.size(), 3u);
        // The result for an item is the set of variables its steps saw: the item, the outputs
        // saved under an output_key, and the run input.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(results[i]["item"], input["items"][i]);
            EXPECT_EQ(results[i]["got"], input["items"][i]["v"]);
            EXPECT_EQ(results[i]["input"], input);
        }
        // Index 2 is the tag step of item 0, after the for_each and that item's wait.
        EXPECT_EQ(run.steps[2].output, Json("ta"));
    }
}

// A failing item does not stop the others, and the error reported is the one that came first in
// time, not the one with the lowest index.
TEST_F(ForEach, TheFirstFailureToFinishDecidesAndEveryItemRuns) {
    // Item 0 fails late, item 1 fails at once, item 2 succeeds.
    const Json input = {{"items",
                         {{{"ms", 300}, {"v", "late"}, {"fail", true}},
                          {{"ms", 0}, {"v", "early"}, {"fail", true}},
                          {{"ms", 0}, {"v", "fine"}, {"fail", false}}}}};
    for (int concurrency : {1, 3}) {
        probe = std::make_shared<testkit::ProbeTool>();
        corvane::testkit::run(testkit::register_probe(kernel, probe));
        const auto run = run_steps(R"(
  - {id: before, type: tool, tool: probe, args: {mode: text, value: before}}
  - id: each
    type: for_each
    over: input.items
    concurrency: )" + std::to_string(concurrency) + R"(
    steps:
      - {id: wait, type: tool, tool: probe, args: {mode: wait, ms: "{{ item.ms }}", value: "{{ item.v }}", fail: "{{ item.fail }}"}}
)",
                                   input);
        // One call for the step before the loop and one for each of the three items.
        EXPECT_EQ(probe->calls(), 4u);
        // When the loop fails, neither its own status nor those of its items are kept in the run,
        // though the items did run.
        EXPECT_EQ(ids(run), std::vector<std::string>{"before"});
        // One at a time, item 0 fails first in spite of its 300 ms. With three at once, item 1
        // fails while item 0 is still waiting.
        const char* first = concurrency == 1 ? "for_each item 0: tool 'probe' failed: late"
                                             : "for_each item 1: tool 'probe' failed: early";
        EXPECT_EQ(run.error, std::string(first));
    }
    // The loop made two runs, so the last event belongs to the second one; the failed step still
    // sends its finished event.
    const auto finished = finished_events();
    EXPECT_EQ(finished.back().step_id, "each");
    EXPECT_EQ(finished.back().status, "error");
}

// The over value is a dotted path into the variables, and its two errors tell a path that leads
// nowhere from one that leads to something other than an array.
TEST_F(ForEach, PathFailures) {
    struct Case {
        const char* over;
        const char* error;
    };
    // An empty error text marks the case that must succeed.
    const Case cases[] = {{"input.missing", "for_each 'each': cannot resolve 'input.missing'"},
                          {"input.obj", "for_each 'each': 'input.obj' is not an array"},
                          {"input.deep.list", ""}};
    for (const auto& c : cases) {
        const auto run = run_steps(std::string(R"(
  - id: each
    type: for_each
    over: )") + c.over + R"(
    steps: []
)",
                                   Json::parse(R"({"obj": {"a": 1}, "deep": {"list": [1, 2]}})"));
        if (*c.error) {
            EXPECT_EQ(run.error, std::string(c.error));
            EXPECT_TRUE(run.steps.empty());
        } else {
            EXPECT_EQ(run.status, "success");
            // A loop without steps still yields one result for each item, so an array of two gives
            // two.
            EXPECT_EQ(run.steps.at(0).output->size(), 2u);
        }
    }
}

// An inner failure passes outward and each loop puts its own item index in front of the text.
TEST_F(ForEach, NestedFailuresNestTheirTextsAndParents) {
    const auto run = run_steps(R"(
  - id: outer
    type: for_each
    over: input.groups
    item: group
    steps:
      - id: inner
        type: for_each
        over: group.list
        steps:
          - {id: pick, type: tool, tool: probe, args: {mode: data, value: "v{{ item }}", fail: "{{ item == 3 }}"}}
)",
                               Json::parse(R"({"groups": [{"list": [1, 2, 3]}]})"));
    // Indexes count from 0: the value 3 is item 2 of the inner list, in the only group, item 0.
    EXPECT_EQ(run.error, std::string("for_each item 0: for_each item 2: tool 'probe' failed: v3"));
    std::vector<std::string> parents;
    for (const auto& e : step_events())
        if (e.rfind("started:", 0) == 0) parents.push_back(e);
    // The third part is the enclosing step's id, with - at the top level. Pick starts three times,
    // as the failing item is the last.
    EXPECT_EQ(parents, (std::vector<std::string>{"started:outer:-:0", "started:inner:outer:0", "started:pick:inner:0",
                                                 "started:pick:inner:0", "started:pick:inner:0"}));
}

// Calling the item variable "input" covers up the run input within the loop, and the cover must be
// lifted again afterwards.
TEST_F(ForEach, ItemVariableNamedInputHidesTheRunInputInsideOnly) {
    const auto run = run_steps(R"(
  - id: each
    type: for_each
    over: input.list
    item: input
    steps:
      - {id: seen, type: tool, tool: probe, args: {mode: data, value: "{{ input | tojson }}"}, output_key: seen}
  - {id: outside, type: tool, tool: probe, args: {mode: data, value: "{{ input | tojson }}"}}
)",
                               Json{{"list", {7, 8}}});
    ASSERT_EQ(run.status, "success") << run.error.value_or("");
    // The second result has the item 8 where the run input would normally be.
    EXPECT_EQ((*run.steps[0].output)[1], (Json{{"input", 8}, {"seen", 8}}));
    // This is the first item's inner step; the value is the number 7 and not the text "7".
    EXPECT_EQ(run.steps[1].output, Json(7));
    EXPECT_EQ(run.steps.back().output, (Json{{"list", {7, 8}}}));
}

// Calls run_for_each() directly, because the variables left behind by a failed collect have to be
// inspected.
TEST_F(ForEach, CollectWritesInKeyOrderUntilAKeyFails) {
    define("name: w\nsteps: []\n");
    auto spec = brenlow::workflow::read_workflow_spec(R"(
name: c
steps:
  - id: each
    type: for_each
    over: input.list
    collect: {b: "{{ nope( }}", a: "{{ results | length }}", c: never}
    steps: []
)").value();
    // The engine normally gets this from a run, so the input has to be placed under its key by
    // hand.
    Json context = Json{{"input", {{"list", {1, 2}}}}};
    std::vector<WorkflowStepStatus> statuses;
    WorkflowEngine::StepOutcome outcome;
    corvane::testkit::run([&]() -> boost::asio::awaitable<void> {
        // The identity and the empty parent id live in the coroutine, so they last until the
        // awaited call is done.
        RunIdentity identity{"r", corvane::Pid::new_random()};
        const std::optional<std::string> top;
        outcome = co_await engine->run_for_each(spec.steps[0], context, statuses, identity, top);
    }());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().rfind("template error: ", 0), 0u) << outcome.error();
    // Keys are taken in sorted order, not as written. So a is set to 2, the broken template of b
    // ends the work, and c is not reached. What was written before the error stays in the context.
    EXPECT_EQ(context["a"], 2);
    EXPECT_FALSE(context.contains("b"));
    EXPECT_FALSE(context.contains("c"));
    // The loop has no inner steps, and its own status is not added when collect fails.
    EXPECT_TRUE(statuses.empty());
}

}  // namespace
}  // namespace brenlow::workflow
