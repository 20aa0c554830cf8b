// The workflow run store on real DuckDB files.
#include <filesystem>

#include <gtest/gtest.h>

#include "brenlow/workflow/store.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::workflow {
namespace {

using Names = std::optional<std::vector<std::string>>;

// Leaves finished_at, error and steps at their defaults, the state of a run that has just begun.
// Tests that need a finished run fill these in on a copy.
WorkflowRun running(const std::string& id, const std::string& name, const std::string& started) {
    WorkflowRun run;
    run.id = id;
    run.name = name;
    run.trigger = "api";
    run.status = "running";
    run.started_at = started;
    return run;
}

// A good step carries an output and no error, a failed one the reverse, so the pair covers both
// columns being absent. The start has milliseconds and the end has none, so both forms of time
// text must come back unchanged.
WorkflowStepStatus step(const std::string& id, bool ok) {
    WorkflowStepStatus s;
    s.id = id;
    s.status = ok ? "success" : "error";
    if (ok)
        s.output = corvane::Json::parse(R"({"a":"x","b":[1,2]})");
    else
        s.error = "tool 'x' failed: boom";
    // 4294967295 is the largest unsigned 32-bit value. It would come back changed if the count
    // passed through a signed 32-bit type on the way.
    s.retries = ok ? 0u : 4294967295u;
    s.started_at = "2026-03-01T12:00:00.123+00:00";
    s.finished_at = "2026-03-01T12:00:01+00:00";
    return s;
}

// Keeps the order of the list, so comparing the result checks sorting as well as membership.
std::vector<std::string> ids(const std::vector<WorkflowRun>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.id);
    return out;
}

// Runs SQL on the store's file directly, for rows that upsert_run would not write. The caller
// opens the store first, so that the table is there to insert into.
void raw(const std::string& path, const std::string& sql) {
    auto conn = corvane::duckdb::open_store_connection(path).value();
    auto done = corvane::duckdb::locked(*conn, [&](corvane::duckdb::Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done) << done.error();
}

TEST(WorkflowStore, OpensInAFreshFolderAndKeepsRowsOnReopen) {
    corvane::testkit::TempDir dir;
    const std::string path = dir.file("logs/workflows.db");
    {
        // The inner scope ends the first store's life before the file is opened again, so the
        // count below comes from a reopened store.
        auto store = WorkflowStore::open(path);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE((*store)->upsert_run(running("r1", "digest", "2026-03-01T12:00:00+00:00")));
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    auto again = WorkflowStore::open(path).value();
    EXPECT_EQ(again->count_runs(std::nullopt).value(), 1);
}

TEST(WorkflowStore, FolderThatCannotBeMadeIsTheSystemsError) {
    corvane::testkit::TempDir dir;
    // A regular file stands where the folder would have to be. That fails whatever rights the test
    // runs with, which a permission-based setup would not do for root.
    dir.write("file", "x");
    auto store = WorkflowStore::open(dir.file("file/workflows.db"));
    ASSERT_FALSE(store);
    EXPECT_FALSE(store.error().empty());
}

TEST(WorkflowStore, RunningThenFinishedAndTheFirstIdentityKept) {
    corvane::testkit::TempDir dir;
    auto store = WorkflowStore::open(dir.file("workflows.db")).value();
    WorkflowRun run = running("r1", "digest", "2026-03-01T12:00:00+00:00");
    // First write of the identifier, which inserts the row. The second write further down goes
    // through the same call and has to update it.
    ASSERT_TRUE(store->upsert_run(run));
    auto started = store->get_run("r1").value();
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, run);
    // Comparing the dumped text also fixes the key order and shows that absent values are written
    // as null rather than left out.
    EXPECT_EQ(run_to_json(*started).dump(),
              R"({"id":"r1","name":"digest","trigger":"api","status":"running",)"
              R"("started_at":"2026-03-01T12:00:00+00:00","finished_at":null,"error":null,"steps":[]})");

    // Changes both kinds of field at once: name, trigger and started_at, which must keep their
    // first values, and status, finished_at, error and steps, which must take the new ones.
    WorkflowRun done = run;
    done.name = "renamed";
    done.trigger = "sink";
    done.started_at = "2027-01-01T00:00:00+00:00";
    done.status = "error";
    done.finished_at = "2026-03-01T12:00:02+00:00";
    done.error = "step 'b' failed";
    done.steps = {step("a", true), step("b", false)};
    ASSERT_TRUE(store->upsert_run(done));

    auto finished = store->get_run("r1").value().value();
    EXPECT_EQ(finished.name, "digest");
    EXPECT_EQ(finished.trigger, "api");
    EXPECT_EQ(finished.started_at, "2026-03-01T12:00:00+00:00");
    EXPECT_EQ(finished.status, "error");
    EXPECT_EQ(finished.finished_at, done.finished_at);
    EXPECT_EQ(finished.error, done.error);
    EXPECT_EQ(finished.steps, done.steps);
    EXPECT_EQ(step_to_json(finished.steps[1]).dump(),
              R"({"id":"b","status":"error","output":null,"error":"tool 'x' failed: boom","retries":4294967295,)"
              R"("started_at":"2026-03-01T12:00:00.123+00:00","finished_at":"2026-03-01T12:00:01+00:00"})");
    // Still one row: the second write replaced fields and did not add a run.
    EXPECT_EQ(store->count_runs(std::nullopt).value(), 1);
}

TEST(WorkflowStore, UnknownIdentifierIsNone) {
    corvane::testkit::TempDir dir;
    auto store = WorkflowStore::open(dir.file("workflows.db")).value();
    auto none = store->get_run("missing");
    // An unknown identifier is a successful read with an empty result, so the outer value must
    // hold while the inner one does not.
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
}

TEST(WorkflowStore, StepsTextIsCompactInDeclaredOrder) {
    EXPECT_EQ(steps_text({}), "[]");
    // The step's output is nested as JSON, not as a quoted string, and the absent error is written
    // as null.
    EXPECT_EQ(steps_text({step("a", true)}),
              R"([{"id":"a","status":"success","output":{"a":"x","b":[1,2]},"error":null,"retries":0,)"
              R"("started_at":"2026-03-01T12:00:00.123+00:00","finished_at":"2026-03-01T12:00:01+00:00"}])");
}

TEST(WorkflowStore, NullOrDamagedStepsReadAsNoSteps) {
    corvane::testkit::TempDir dir;
    const std::string path = dir.file("workflows.db");
    auto store = WorkflowStore::open(path).value();
    // The insert names no columns, so the values follow the table's own order: id, name, trigger,
    // started_at, finished_at, status, error, steps. A changed table layout needs these rows
    // changed too. The steps are, in turn, NULL, an object lacking most fields, an object instead
    // of a list, and a step written as an array.
    raw(path,
        "INSERT INTO workflow_runs VALUES "
        "('n', 'w', 'api', '2026-01-01T00:00:00+00:00', NULL, 'running', NULL, NULL), "
        "('d', 'w', 'api', '2026-01-01T00:00:01+00:00', NULL, 'running', NULL, '[{\"id\":\"a\"}]'), "
        "('o', 'w', 'api', '2026-01-01T00:00:02+00:00', NULL, 'running', NULL, '{\"not\":\"a list\"}'), "
        "('p', 'w', 'api', '2026-01-01T00:00:03+00:00', NULL, 'running', NULL, "
        "'[[\"a\",\"success\",null,null,2,\"2026-01-01T00:00:03+00:00\",null]]')");
    for (const char* id : {"n", "d", "o"}) {
        // Damaged steps do not make the read fail: the run itself is still returned, just with no
        // steps.
        auto run = store->get_run(id).value();
        ASSERT_TRUE(run) << id;
        EXPECT_TRUE(run->steps.empty()) << id;
    }
    // A step may also be an array of values in declared order: id, status, output, error, retries,
    // started_at, finished_at. The 2 is in fifth place and so must come back as retries.
    auto positional = store->get_run("p").value().value();
    ASSERT_EQ(positional.steps.size(), 1u);
    EXPECT_EQ(positional.steps[0].retries, 2u);
    // The listing has to cope with the same rows, so one damaged run must not hide the others.
    EXPECT_EQ(store->list_runs(10, 0, std::nullopt).value().size(), 4u);
}

TEST(WorkflowStore, ListingAndCountingByNames) {
    corvane::testkit::TempDir dir;
    auto store = WorkflowStore::open(dir.file("workflows.db")).value();
    ASSERT_TRUE(store->upsert_run(running("a1", "alpha", "2026-01-01T00:00:01+00:00")));
    ASSERT_TRUE(store->upsert_run(running("b1", "beta", "2026-01-01T00:00:02+00:00")));
    ASSERT_TRUE(store->upsert_run(running("g1", "gamma", "2026-01-01T00:00:03+00:00")));
    // Equal start times: the greater id first.
    ASSERT_TRUE(store->upsert_run(running("a2", "alpha", "2026-01-01T00:00:04+00:00")));
    ASSERT_TRUE(store->upsert_run(running("a3", "alpha", "2026-01-01T00:00:04+00:00")));

    // Names left unset means no filter, while an empty list matches nothing. The count follows the
    // names alone and ignores limit and offset.
    struct Case {
        Names names;
        std::int64_t limit, offset;
        std::vector<std::string> want;
        std::int64_t count;
    };
    // Newest first, the whole order is a3, a2, g1, b1, a1. For beta and alpha it becomes a3, a2,
    // b1, a1, so limit 2 with offset 1 gives a2 and b1 while the count stays 4. An offset equal to
    // the count gives an empty page, not an error.
    const std::vector<Case> cases = {
        {std::nullopt, 10, 0, {"a3", "a2", "g1", "b1", "a1"}, 5},
        {std::nullopt, 2, 1, {"a2", "g1"}, 5},
        {std::nullopt, 10, 5, {}, 5},
        {std::vector<std::string>{}, 10, 0, {}, 0},
        {std::vector<std::string>{"alpha"}, 10, 0, {"a3", "a2", "a1"}, 3},
        {std::vector<std::string>{"beta", "alpha"}, 2, 1, {"a2", "b1"}, 4},
        {std::vector<std::string>{"beta", "alpha"}, 10, 4, {}, 4},
        {std::vector<std::string>{"nobody"}, 10, 0, {}, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The case's index goes into each message, as the cases have no names of their own.
        auto list = store->list_runs(c.limit, c.offset, c.names);
        ASSERT_TRUE(list) << i << ": " << list.error();
        EXPECT_EQ(ids(*list), c.want) << i;
        auto count = store->count_runs(c.names);
        ASSERT_TRUE(count) << i << ": " << count.error();
        EXPECT_EQ(*count, c.count) << i;
    }
}

TEST(WorkflowStore, RunsLeftRunningAreMarkedInterrupted) {
    corvane::testkit::TempDir dir;
    auto store = WorkflowStore::open(dir.file("workflows.db")).value();
    ASSERT_TRUE(store->upsert_run(running("cut", "w", "2026-01-01T00:00:01+00:00")));
    WorkflowRun ok = running("ok", "w", "2026-01-01T00:00:02+00:00");
    ok.status = "success";
    ok.finished_at = "2026-01-01T00:00:03+00:00";
    ASSERT_TRUE(store->upsert_run(ok));

    // The returned number is that of the rows changed: "cut" was running, "ok" was not.
    EXPECT_EQ(store->mark_interrupted_runs().value(), 1u);
    auto cut = store->get_run("cut").value().value();
    EXPECT_EQ(cut.status, "error");
    EXPECT_EQ(cut.error, std::string(kInterruptedRunError));
    EXPECT_FALSE(cut.finished_at);
    // The whole run is compared, so marking must leave every field of a finished run alone.
    EXPECT_EQ(store->get_run("ok").value().value(), ok);
    // A second call finds nothing to do, because the first one moved "cut" out of the running
    // status.
    EXPECT_EQ(store->mark_interrupted_runs().value(), 0u);
}

}  // namespace
}  // namespace brenlow::workflow
