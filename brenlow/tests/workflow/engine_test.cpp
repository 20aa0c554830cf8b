// The workflow registry and the run history as the engine answers them.
#include <gtest/gtest.h>

#include "brenlow/workflow/engine.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::workflow {
namespace {

// The extra text is appended as it is, so it must consist of whole top-level lines that end in a
// line break. value() throws on a text that does not read, which fails the test at once.
brenlow::workflow::WorkflowSpec spec(const std::string& name, const std::string& extra = "") {
    return brenlow::workflow::read_workflow_spec("name: " + name + "\nsteps: []\n" + extra).value();
}

// Builds a run record by hand, since nothing is executed in these tests; the fields not set here,
// such as error and finished_at, keep their defaults.
WorkflowRun run(const std::string& id, const std::string& started, const std::string& status = "running") {
    WorkflowRun r;
    r.id = id;
    r.name = "w";
    r.trigger = "api";
    r.status = status;
    r.started_at = started;
    return r;
}

// The registry needs neither of the two objects passed to create(), so both are null here.
TEST(WorkflowEngine, RegistryNamesLookupsAndReplacement) {
    auto engine = WorkflowEngine::create(nullptr, nullptr);
    EXPECT_TRUE(engine->list_workflows().empty());
    // Five specs with four names: for the name given twice the later spec wins, and the list comes
    // back sorted by name, not in the order given.
    engine->set_workflows({spec("b"), spec("a", "templates: [first]\n"), spec("c"),
                           spec("a", "templates: [second]\ntriggers: {webhook: {}}\n"),
                           spec("hooked", "triggers: {webhook: {token_env: HOOK}}\n")});
    EXPECT_EQ(engine->list_workflows(), (std::vector<std::string>{"a", "b", "c", "hooked"}));
    EXPECT_EQ(engine->workflow_templates("a"), std::vector<std::string>{"second"});
    // A known workflow without templates gives an empty list, an unknown one gives no list at all.
    EXPECT_EQ(engine->workflow_templates("b"), std::vector<std::string>{});
    EXPECT_FALSE(engine->workflow_templates("missing"));

    // The answer is an optional in an optional. The outer one says whether the workflow has a
    // webhook, the inner one whether that webhook names a token variable. So "a" with {} is set
    // outside and empty inside, while "b" and an unknown name are empty outside.
    const auto open = engine->webhook_token_env("a");
    ASSERT_TRUE(open);
    EXPECT_FALSE(*open);
    EXPECT_EQ(engine->webhook_token_env("hooked"), std::optional<std::optional<std::string>>(std::string("HOOK")));
    EXPECT_FALSE(engine->webhook_token_env("b"));
    EXPECT_FALSE(engine->webhook_token_env("missing"));
    ASSERT_TRUE(engine->find_workflow("c"));
    EXPECT_EQ(engine->find_workflow("c")->name, "c");

    // Setting workflows replaces the whole registry and does not add to it.
    engine->set_workflows({});
    EXPECT_TRUE(engine->list_workflows().empty());
    EXPECT_FALSE(engine->find_workflow("a"));
}

// Without a store, saving is quietly skipped and the queries answer with nothing, so callers need
// no check of their own.
TEST(WorkflowEngine, HistoryWithoutAStoreIsEmpty) {
    auto engine = WorkflowEngine::create(nullptr, nullptr);
    engine->persist_run(run("r1", "2026-01-01T00:00:00+00:00"));
    EXPECT_TRUE(engine->list_runs_op(10, 0, std::nullopt).empty());
    EXPECT_EQ(engine->count_runs_op(std::nullopt), 0u);
    EXPECT_FALSE(engine->get_run_op("r1"));
}

TEST(WorkflowEngine, HistoryThroughTheStore) {
    corvane::testkit::TempDir dir;
    auto store = WorkflowStore::open(dir.file("workflows.db")).value();
    auto engine = WorkflowEngine::create(nullptr, store);
    engine->persist_run(run("r1", "2026-01-01T00:00:01+00:00"));
    engine->persist_run(run("r2", "2026-01-01T00:00:02+00:00"));
    // A limit of 0 still returns one run, and the newest comes first, which is why r2 is the one
    // returned.
    const auto one = engine->list_runs_op(0, 0, std::nullopt);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, "r2");
    EXPECT_EQ(engine->list_runs_op(10, 0, std::vector<std::string>{"w"}).size(), 2u);
    EXPECT_EQ(engine->count_runs_op(std::nullopt), 2u);
    // No filter counts all runs, but an empty list of names matches none, so the two must not be
    // swapped.
    EXPECT_EQ(engine->count_runs_op(std::vector<std::string>{}), 0u);
    EXPECT_EQ(engine->get_run_op("r1")->status, "running");
    EXPECT_FALSE(engine->get_run_op("nobody"));
}

// A run stored as running cannot still be going when an engine is created, so create() turns it
// into an error.
TEST(WorkflowEngine, StartingWithAStoreMarksRunsLeftRunning) {
    corvane::testkit::TempDir dir;
    auto store = WorkflowStore::open(dir.file("workflows.db")).value();
    // The rows go straight into the store before the engine exists, because the marking happens as
    // it is created.
    ASSERT_TRUE(store->upsert_run(run("cut", "2026-01-01T00:00:01+00:00")));
    ASSERT_TRUE(store->upsert_run(run("done", "2026-01-01T00:00:02+00:00", "success")));
    auto engine = WorkflowEngine::create(nullptr, store);
    const auto cut = engine->get_run_op("cut").value();
    EXPECT_EQ(cut.status, "error");
    EXPECT_EQ(cut.error, std::string(kInterruptedRunError));
    // The end time stays unset, as the moment the run broke off is not known.
    EXPECT_FALSE(cut.finished_at);
    EXPECT_EQ(engine->get_run_op("done")->status, "success");
}

}  // namespace
}  // namespace brenlow::workflow
