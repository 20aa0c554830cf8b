// The benchmark store on real DuckDB files.
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "brenlow/bench/store.hpp"
#include "corvane/duckdb/store_registry.hpp"
#include "support/temp_dir.hpp"

namespace brenlow::bench {
namespace {

using corvane::Json;

// Exercises the benchmark store against database files in temporary folders, then the JSON text of
// its records without a database. The two builders give fully filled records; tests change a few
// fields, write them through the store, read them back and compare whole records, so a lost column
// shows up. Rows that the store's own insert would not produce go in as plain SQL over the store's
// connection. A run is inserted first and finished later, while its turns are added separately
// under the run's id.
BenchRunRecord run_record(const std::string& id, const std::string& started) {
    BenchRunRecord run;
    run.id = id;
    run.template_ = "helper";
    run.model = "model-x";
    run.config_source = "git";
    run.config_ref = "main";
    run.config_commit = "abc123";
    run.agent_config = Json::parse(R"({"b":[1,2],"a":{"z":null}})");
    run.bench_yaml = Json::parse(R"({"one.yaml":"model: helper\n"})");
    run.status = "running";
    run.started_at = started;
    run.total = 4;
    return run;
}

// Odd turns pass and even ones fail, so a list holding turns 1 and 2 covers both values of the
// flag.
BenchTurnRecord turn_record(const std::string& scenario, std::uint32_t turn) {
    BenchTurnRecord t;
    t.scenario = scenario;
    t.turn = turn;
    t.total_turns = 2;
    t.user_query = "вопрос";
    t.passed = turn % 2 == 1;
    t.elapsed_ms = 1234;
    t.prompt_tokens = 10;
    t.completion_tokens = 20;
    t.cached_tokens = 5;
    // An exact binary fraction, so comparing for equality after a trip through a DOUBLE column is
    // sound.
    t.cost_usd = 0.125;
    t.answer_preview = "ответ";
    // The quotes inside the first text have to survive being stored and parsed again.
    t.failures = {"missing: \"x\"", "links 0 < 1"};
    t.error = std::nullopt;
    return t;
}

// Uses the store's own connection, so the rows are visible to the store at once; `locked` hands
// the connection to the callback, whose result is returned for the caller to assert on.
corvane::Result<std::uint64_t> raw(BenchStore& store, std::string_view sql) {
    return corvane::duckdb::locked(*store.connection(),
                                   [&](corvane::duckdb::Connection& c) { return c.execute(sql); });
}

TEST(BenchStore, OpensInANewFolderSharesTheConnectionAndKeepsRows) {
    corvane::testkit::TempDir dir;
    // Neither `logs` nor `deeper` exists yet, so opening has to create both folders.
    const std::string path = (dir.path() / "logs/deeper/bench.db").string();
    auto first = BenchStore::open(path);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE((*first)->insert_run(run_record("r1", "2026-03-01T12:00:00+00:00")));
    // Opened while the first store is still alive: both must hold the same connection, and the
    // second must see the row the first one wrote.
    auto second = BenchStore::open(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*first)->connection(), (*second)->connection());
    auto got = (*second)->get_run("r1");
    ASSERT_TRUE(got) << got.error();
    // Two layers: the outer result says whether the query worked, the inner optional whether the
    // row exists. Both are checked before `**got`.
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, run_record("r1", "2026-03-01T12:00:00+00:00"));
}

TEST(BenchStore, RoundTripsRunsAndTurnsAndFinishes) {
    corvane::testkit::TempDir dir;
    auto store = BenchStore::open((dir.path() / "bench.db").string());
    ASSERT_TRUE(store) << store.error();
    auto& s = **store;
    BenchRunRecord run = run_record("r1", "2026-03-01T12:00:00+00:00");
    ASSERT_TRUE(s.insert_run(run));
    EXPECT_FALSE(s.insert_run(run));  // the id is the key
    // A run without turns gives a successful empty list, not an error.
    auto none = s.list_turns("r1");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Neither sorted by scenario nor by turn, so the comparison below would fail if the list were
    // ordered by either.
    std::vector<BenchTurnRecord> turns = {turn_record("b", 2), turn_record("a", 1), turn_record("b", 1)};
    // Gives one turn an error and no failures, so the list covers a set and an unset error, and an
    // empty and a filled failure list.
    turns[1].error = "session: no such template";
    turns[1].failures.clear();
    for (const auto& t : turns) ASSERT_TRUE(s.insert_turn("r1", t));
    // No run called "other" was inserted, so a turn does not need its run's row; it also must not
    // appear in the list for r1.
    ASSERT_TRUE(s.insert_turn("other", turn_record("z", 1)));
    auto listed = s.list_turns("r1");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, turns);  // insertion order

    // From here on the fields known only at the end are filled. Comparing the whole record after
    // `finish_run` also shows that the values from the insert, such as the config and the start
    // time, are left as they were.
    run.status = "done";
    run.finished_at = "2026-03-01T12:00:01.5+00:00";
    run.passed = 3;
    run.failed = 1;
    run.prompt_tokens = 30;
    run.completion_tokens = 60;
    run.cached_tokens = 15;
    run.cost_usd = 0.375;
    ASSERT_TRUE(s.finish_run(run));
    auto got = s.get_run("r1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, run);

    BenchRunRecord unknown = run_record("nope", "2026-03-01T12:00:00+00:00");
    // Finishing an unknown id succeeds without touching anything: the lookup below shows that no
    // row was created.
    EXPECT_TRUE(s.finish_run(unknown));
    auto missing = s.get_run("nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(BenchStore, ListsNewestFirstWithTiesByLargerIdAndHonoursLimits) {
    corvane::testkit::TempDir dir;
    auto store = BenchStore::open((dir.path() / "bench.db").string());
    ASSERT_TRUE(store) << store.error();
    auto& s = **store;
    // "a" and "c" start at the same moment and "b" a day later, so the order is b, then c before a
    // by the larger id.
    ASSERT_TRUE(s.insert_run(run_record("a", "2026-03-01T12:00:00+00:00")));
    ASSERT_TRUE(s.insert_run(run_record("c", "2026-03-01T12:00:00+00:00")));
    ASSERT_TRUE(s.insert_run(run_record("b", "2026-03-02T12:00:00+00:00")));
    // The newest run of them all, so it would head the list if the template filter were dropped.
    BenchRunRecord foreign = run_record("d", "2026-03-03T12:00:00+00:00");
    foreign.template_ = "other";
    ASSERT_TRUE(s.insert_run(foreign));
    auto all = s.list_runs("helper", 50, 0);
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> ids;
    for (const auto& r : *all) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
    // A limit of 0 means no rows, not an unlimited list.
    auto limited = s.list_runs("helper", 0, 0);
    ASSERT_TRUE(limited);
    EXPECT_TRUE(limited->empty());
    // An offset past the three matching rows is an empty success, not an error.
    auto beyond = s.list_runs("helper", 50, 10);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->empty());
}

TEST(BenchStore, ReadsForeignValuesNarrowedOrAbsent) {
    corvane::testkit::TempDir dir;
    // A file written by another program, whose JSON columns are plain text.
    const std::string path = (dir.path() / "bench.db").string();
    {
        // The tables are created before the store opens the file, so it must work with them as
        // they stand. The inner scope drops this handle before that.
        auto conn = corvane::duckdb::open_store_connection(path);
        ASSERT_TRUE(conn) << conn.error();
        auto made = corvane::duckdb::locked(**conn, [](corvane::duckdb::Connection& c) {
            return c.execute_batch(
                "CREATE TABLE bench_runs (id TEXT PRIMARY KEY, template TEXT NOT NULL, model TEXT, "
                "config_source TEXT, config_ref TEXT, config_commit TEXT, agent_config TEXT, bench_yaml TEXT, "
                "status TEXT NOT NULL, started_at TEXT NOT NULL, finished_at TEXT, total INTEGER NOT NULL DEFAULT 0, "
                "passed INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0, prompt_tokens BIGINT NOT NULL "
                "DEFAULT 0, completion_tokens BIGINT NOT NULL DEFAULT 0, cached_tokens BIGINT NOT NULL DEFAULT 0, "
                "cost_usd DOUBLE NOT NULL DEFAULT 0, error TEXT);"
                "CREATE TABLE bench_turns (run_id TEXT NOT NULL, scenario TEXT NOT NULL, turn INTEGER NOT NULL, "
                "total_turns INTEGER NOT NULL, user_query TEXT NOT NULL, passed BOOLEAN NOT NULL, elapsed_ms BIGINT "
                "NOT NULL, prompt_tokens BIGINT NOT NULL DEFAULT 0, completion_tokens BIGINT NOT NULL DEFAULT 0, "
                "cached_tokens BIGINT NOT NULL DEFAULT 0, cost_usd DOUBLE NOT NULL DEFAULT 0, answer_preview TEXT "
                "NOT NULL, failures TEXT, error TEXT);");
        });
        ASSERT_TRUE(made) << made.error();
    }
    auto store = BenchStore::open(path);
    ASSERT_TRUE(store) << store.error();
    auto& s = **store;
    // `{not json` cannot be parsed and the other config is NULL; both must read as absent. The two
    // -1 values wrap when narrowed to unsigned: 32 bits give 4294967295 for the total, 64 bits
    // give 18446744073709551615 for the tokens.
    ASSERT_TRUE(raw(s, "INSERT INTO bench_runs (id, template, agent_config, bench_yaml, status, started_at, total, "
                       "prompt_tokens) VALUES ('x', 'helper', '{not json', NULL, 'running', 't', -1, -1)"));
    // One list is no JSON, the other is valid JSON but holds numbers instead of strings; both read
    // as empty without failing the query. The rows share run, scenario and turn, which this table
    // allows because it has no key.
    ASSERT_TRUE(raw(s, "INSERT INTO bench_turns (run_id, scenario, turn, total_turns, user_query, passed, elapsed_ms, "
                       "answer_preview, failures) VALUES ('x', 's', 1, 1, 'q', true, 5, '', 'not json'), "
                       "('x', 's', 1, 1, 'q', false, 5, '', '[1, 2]')"));
    auto got = s.get_run("x");
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_FALSE((*got)->agent_config);
    EXPECT_FALSE((*got)->bench_yaml);
    EXPECT_EQ((*got)->total, 4294967295u);
    EXPECT_EQ((*got)->prompt_tokens, std::numeric_limits<std::uint64_t>::max());
    auto turns = s.list_turns("x");
    ASSERT_TRUE(turns) << turns.error();
    ASSERT_EQ(turns->size(), 2u);
    EXPECT_TRUE((*turns)[0].failures.empty());
    EXPECT_TRUE((*turns)[1].failures.empty());
    // The flag is what tells the two rows apart, so it confirms that the first inserted comes
    // first.
    EXPECT_TRUE((*turns)[0].passed);
}

TEST(BenchRecords, WriteEveryKeyInOrder) {
    BenchRunRecord run;
    run.id = "r";
    run.template_ = "t";
    run.status = "running";
    run.started_at = "2026-03-01T12:00:00+00:00";
    run.total = 4294967295u;
    // The largest 64-bit value must be written as an integer; through a double it would round to
    // 18446744073709551616.
    run.prompt_tokens = std::numeric_limits<std::uint64_t>::max();
    // JSON has no NaN or infinity, so both are written as null, here and for the turn below.
    run.cost_usd = std::numeric_limits<double>::quiet_NaN();
    // Comparing text rather than parsed JSON pins the order of the keys, and shows that unset
    // values are written as null instead of being left out.
    EXPECT_EQ(corvane::to_json_text(to_json(run)),
              R"({"id":"r","template":"t","model":null,"config_source":null,"config_ref":null,"config_commit":null,)"
              R"("agent_config":null,"bench_yaml":null,"status":"running","started_at":"2026-03-01T12:00:00+00:00",)"
              R"("finished_at":null,"total":4294967295,"passed":0,"failed":0,"prompt_tokens":18446744073709551615,)"
              R"("completion_tokens":0,"cached_tokens":0,"cost_usd":null,"error":null})");
    BenchTurnRecord turn = turn_record("s", 1);
    turn.cost_usd = std::numeric_limits<double>::infinity();
    EXPECT_EQ(corvane::to_json_text(to_json(turn)),
              R"({"scenario":"s","turn":1,"total_turns":2,"user_query":"вопрос","passed":true,"elapsed_ms":1234,)"
              R"("prompt_tokens":10,"completion_tokens":20,"cached_tokens":5,"cost_usd":null,)"
              R"("answer_preview":"ответ","failures":["missing: \"x\"","links 0 < 1"],"error":null})");
}

}  // namespace
}  // namespace brenlow::bench
