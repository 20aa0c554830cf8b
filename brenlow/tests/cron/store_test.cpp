// The cron store on real DuckDB files.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "brenlow/cron/store.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "corvane/kernel/cron_service.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::cron {
namespace {

// Builds a filled row in which only error stays unset. The start time also serves as the finish
// time, and the session id is derived from the name: "a" gives "cron:a". Calling it again with the
// same arguments gives an equal row, which lets tests compare a listed row as a whole.
CronRunRow run_row(const char* name, const char* started) {
    CronRunRow row;
    row.name = name;
    row.template_ = "t";
    row.started_at = started;
    row.finished_at = std::string(started);
    row.status = "success";
    row.prompt_tokens = 10;
    row.completion_tokens = 5;
    // This is the largest unsigned 32-bit value. A signed 32-bit column or conversion on the way
    // to the file and back would not preserve it.
    row.cached_tokens = 4294967295u;
    // A quarter is exact in binary floating point, so comparing whole rows for equality works
    // after the round trip.
    row.cost_usd = 0.25;
    row.session_id = "cron:" + std::string(name);
    row.pid = "1a2b3c4d";
    return row;
}

TEST(CronStore, OpensInAFreshFolderAndKeepsRowsOnReopen) {
    corvane::testkit::TempDir dir;
    // Neither logs nor deeper exists yet, so open() has to create more than one folder level.
    const std::string path = dir.file("logs/deeper/cron.db");
    {
        // The block ends the life of the first store. What the second open() finds must therefore
        // come from the file and not from the object that wrote it.
        auto store = CronStore::open(path);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE((*store)->upsert_job("a", "dynamic", R"({"name":"a"})"));
        ASSERT_TRUE((*store)->insert_run(run_row("a", "2026-03-01T12:00:00+00:00")));
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    auto again = CronStore::open(path).value();
    EXPECT_EQ(again->list_jobs().value().size(), 1u);
    EXPECT_EQ(again->list_runs(10, 0).value().size(), 1u);
}

TEST(CronStore, FolderThatCannotBeMadeIsTheSystemsError) {
    corvane::testkit::TempDir dir;
    dir.write("file", "x");
    // The parent of this path is an ordinary file, so no folder can be made there. The failure
    // comes back as an error value with a text, whose wording depends on the system and is not
    // checked.
    auto store = CronStore::open(dir.file("file/cron.db"));
    ASSERT_FALSE(store);
    EXPECT_FALSE(store.error().empty());
}

TEST(CronStore, JobsUpsertDeleteAndOrder) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    EXPECT_TRUE(store->list_jobs().value().empty());
    ASSERT_TRUE(store->upsert_job("b", "dynamic", R"({"v":1})"));
    // The store does not look into the specification: any text is kept under the name and returned
    // unchanged.
    ASSERT_TRUE(store->upsert_job("a", "dynamic", R"({"not":"a job specification"})"));
    // The name is the key, so this replaces the earlier row for b. The listing still has two
    // entries, and b now holds v 2.
    ASSERT_TRUE(store->upsert_job("b", "other", R"({"v":2})"));
    auto jobs = store->list_jobs().value();
    ASSERT_EQ(jobs.size(), 2u);
    // The listing is ordered by name: a comes before b although b was inserted first.
    EXPECT_EQ(jobs[0], (std::pair<std::string, std::string>{"a", R"({"not":"a job specification"})"}));
    EXPECT_EQ(jobs[1], (std::pair<std::string, std::string>{"b", R"({"v":2})"}));
    // The result is the number of rows removed. An unknown name is a success with 0, not an error.
    EXPECT_EQ(store->delete_job("missing").value(), 0u);
    EXPECT_EQ(store->delete_job("b").value(), 1u);
    EXPECT_EQ(store->list_jobs().value().size(), 1u);

    // The second upsert's source is the row's, with a time of the stored form.
    ASSERT_TRUE(store->upsert_job("a", "second", "{}"));
    // list_jobs() returns only name and specification, so source and updated_at are read with SQL
    // on a connection to the same file.
    auto conn = corvane::duckdb::open_store_connection(dir.file("cron.db")).value();
    auto guard = conn->lock();
    auto rows = guard->query("SELECT source, updated_at FROM cron_jobs WHERE name = 'a'").value();
    // The result starts before its first row, so next() has to succeed before the columns can be
    // read.
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(0).value(), "second");
    EXPECT_NE(rows.text(1).value().find("+00:00"), std::string::npos);
}

TEST(CronStore, RunsNewestFirstWithLimitsAndNulls) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    ASSERT_TRUE(store->insert_run(run_row("early", "2026-03-01T11:00:00+00:00")));
    ASSERT_TRUE(store->insert_run(run_row("first-of-two", "2026-03-01T12:00:00+00:00")));
    // This row shares its start time with the one before. For equal times the later insert is
    // listed first, so the order does not rest on started_at alone.
    ASSERT_TRUE(store->insert_run(run_row("second-of-two", "2026-03-01T12:00:00+00:00")));
    // The optional fields are left unset. They must come back unset, not as empty strings.
    CronRunRow bare;
    bare.name = "bare";
    bare.template_ = "";
    bare.started_at = "2026-03-01T10:00:00+00:00";
    bare.status = "error";
    bare.cost_usd = 0;
    ASSERT_TRUE(store->insert_run(bare));

    auto runs = store->list_runs(10, 0).value();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].name, "second-of-two");
    EXPECT_EQ(runs[1].name, "first-of-two");
    EXPECT_EQ(runs[2].name, "early");
    EXPECT_EQ(runs[1], run_row("first-of-two", "2026-03-01T12:00:00+00:00"));
    EXPECT_EQ(runs[3], bare);
    EXPECT_FALSE(runs[3].finished_at);
    EXPECT_FALSE(runs[3].session_id);
    EXPECT_FALSE(runs[3].pid);
    EXPECT_FALSE(runs[3].error);

    // A limit of 0 means no rows, not an unlimited listing.
    EXPECT_TRUE(store->list_runs(0, 0).value().empty());
    // With four rows, offset 4 is the first position past the end. That and offset 99 give an
    // empty page, not an error.
    EXPECT_TRUE(store->list_runs(10, 4).value().empty());
    EXPECT_TRUE(store->list_runs(10, 99).value().empty());
    // Offset 1 skips second-of-two, so the page holds first-of-two and early.
    auto page = store->list_runs(2, 1).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].name, "first-of-two");
}

TEST(CronStore, ListingFailsWholeOnAnUnreadableRow) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    ASSERT_TRUE(store->insert_run(run_row("ok", "2026-03-01T12:00:00+00:00")));
    {
        // The row is inserted with plain SQL because insert_run() would fill in the other columns.
        // Only four are named here. The block gives up the lock and the connection before the
        // listing runs.
        auto conn = corvane::duckdb::open_store_connection(dir.file("cron.db")).value();
        auto guard = conn->lock();
        ASSERT_TRUE(guard->execute_batch(
            "INSERT INTO cron_runs (name, template, started_at, status) VALUES ('nulls', 't', '2026', 'x')"));
    }
    // The readable row is not returned either: the caller gets an error and not a shortened
    // history that looks complete.
    EXPECT_FALSE(store->list_runs(10, 0));
}

TEST(CronRecords, JsonFormsWithSortedKeys) {
    corvane::CronRunRecord run;
    run.name = "j";
    run.template_ = "t";
    run.status = "success";
    run.started_at = "2026-03-01T12:00:00+00:00";
    run.prompt_tokens = 1;
    run.completion_tokens = 2;
    run.cached_tokens = 3;
    // JSON has no form for NaN, so the cost is written as null and the document stays valid.
    run.cost_usd = std::nan("");
    EXPECT_EQ(run.to_json().dump(),
              R"({"cached_tokens":3,"completion_tokens":2,"cost_usd":null,"error":null,"finished_at":null,)"
              R"("name":"j","prompt_tokens":1,"started_at":"2026-03-01T12:00:00+00:00","status":"success","template":"t"})");
    run.cost_usd = 0.1;
    run.error = "boom";
    run.finished_at = "2026-03-01T12:00:01.500+00:00";
    // The number is written in its shortest form that reads back the same, not with the digits of
    // its binary approximation.
    EXPECT_EQ(run.to_json()["cost_usd"].dump(), "0.1");

    corvane::CronJobInfo info;
    info.name = "j";
    info.template_ = "j";
    info.source = "config";
    info.schedule = "every 300s";
    info.prompt = "p";
    // The enabled flag is true without having been set. Missing run data appears as null, so the
    // keys are present in both cases.
    EXPECT_EQ(info.to_json().dump(),
              R"({"enabled":true,"last_run":null,"name":"j","next_run":null,"prompt":"p","schedule":"every 300s",)"
              R"("source":"config","template":"j"})");
    // The last run is nested as a JSON object of its own, so its fields are reached through
    // last_run.
    info.last_run = run;
    info.next_run = "2026-03-01T12:05:00+00:00";
    EXPECT_EQ(info.to_json()["last_run"]["error"], "boom");
    EXPECT_EQ(info.to_json()["next_run"], "2026-03-01T12:05:00+00:00");
}

}  // namespace
}  // namespace brenlow::cron
namespace brenlow::cron {
namespace {


// The listing statement is prepared once; a listing of the empty table
// before the first row leaves the later listings intact.
TEST(CronStore, ListingFirstPreparedOnAnEmptyTable) {
    corvane::testkit::TempDir dir;
    auto store = CronStore::open(dir.file("cron.db")).value();
    // This call must stay ahead of the inserts: it makes the first use of the listing statement
    // happen while the table has no rows. The list_runs() call below does the same for the runs.
    EXPECT_TRUE(store->list_jobs().value().empty());
    ASSERT_TRUE(store->upsert_job("kept", "dynamic", R"({"v":1})"));
    ASSERT_TRUE(store->upsert_job("broken", "dynamic", R"({"v":2})"));
    EXPECT_EQ(store->list_jobs().value(), (std::vector<std::pair<std::string, std::string>>{
                                              {"broken", R"({"v":2})"}, {"kept", R"({"v":1})"}}));
    EXPECT_TRUE(store->list_runs(10, 0).value().empty());
    // The names have 17 and 5 characters, so a text length carried over from another row would
    // show up in the whole-row comparisons.
    ASSERT_TRUE(store->insert_run(run_row("nightly-long-name", "2026-03-01T12:00:00+00:00")));
    ASSERT_TRUE(store->insert_run(run_row("short", "2026-03-01T13:00:00+00:00")));
    auto runs = store->list_runs(10, 0).value();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], run_row("short", "2026-03-01T13:00:00+00:00"));
    EXPECT_EQ(runs[1], run_row("nightly-long-name", "2026-03-01T12:00:00+00:00"));
}

}  // namespace
}  // namespace brenlow::cron
