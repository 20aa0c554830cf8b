// The benchmark endpoints through the real router.
#include <gtest/gtest.h>

#include "brenlow/bench/runs.hpp"
#include "brenlow/email/settings.hpp"
#include "corvane/async/rw_lock.hpp"
#include "support/admin_fixture.hpp"

using namespace brenlow;
using corvane::Json;
using bench::BenchRunRecord;
using bench::BenchStore;

namespace {

// Requests go through an in-process router to pin who may reach the benchmark routes, what a run
// looks like without a store, and how stored runs are listed and read back. The fixture publishes
// one template, support, and a config source rooted in a temporary directory, where the run route
// finds the scenario files a test writes. Runs are kept in a database just where a test calls
// open_store before its requests. This scenario has no turns, so a run of it ends with a total of
// 0 and needs no model.
constexpr const char* kNoTurns = "model: support\nscenarios:\n  - name: empty\n";

struct BenchApi : testkit::AdminFixture {
    BenchApi() {
        corvane::AgentConfig c;
        c.name = "support";
        corvane::tools::mailer::SmtpConfig smtp;
        smtp.host = "127.0.0.1";
        // A password written straight into the config, so that a run's record can be searched for
        // it later.
        smtp.password = "inline-secret";
        brenlow::email::kAgentEmail.in(c).emplace().smtp = smtp;
        templates({c});
        config::ConfigSourceInfo info;
        info.source = "git";
        info.root = dir.file("config");
        info.ref = "main";
        info.commit = "0123abcd";
        state->config_source =
            std::make_shared<corvane::async::AsyncRwLock<config::ConfigSourceInfo>>(std::move(info));
        // The folder is sup while the template is support: the run route has to match the name
        // inside agent.yaml, not the folder's.
        dir.write("config/agents/sup/agent.yaml", "name: support\n");
    }
    // Call it before the requests that should be persisted; the test reaches the same store
    // through state->bench to add and read rows directly.
    void open_store() {
        auto store = BenchStore::open(dir.file("logs/bench.db"));
        ASSERT_TRUE(store) << store.error();
        state->bench = bench::make_bench_state(*store);
    }
    // A finished run with just the fields that listing and lookup need; the rest keep their
    // defaults.
    BenchRunRecord stored(const std::string& id, const std::string& template_name, const std::string& started) {
        BenchRunRecord run;
        run.id = id;
        run.template_ = template_name;
        run.status = "done";
        run.started_at = started;
        return run;
    }
};

// Access is decided before the template is looked up: support asking for ghost gets 403, and just
// the admin learns with a 404 that ghost does not exist.
TEST_F(BenchApi, RefusesBeforeLookingAnythingUp) {
    struct Case {
        const char* who;
        const char* target;
        int status;
        const char* error;
    };
    // The last row reaches the scenario search: the template's folder holds agent.yaml but no
    // bench directory yet.
    const std::vector<Case> cases = {
        {"nobody", "/v1/agents/support/bench/run", 403, "access denied for this template"},
        {"support", "/v1/agents/ghost/bench/run", 403, "access denied for this template"},
        {"admin", "/v1/agents/ghost/bench/run", 404, "template not found"},
        {"admin", "/v1/agents/support/bench/run", 404, "no benchmark scenarios found for this template"},
    };
    for (const auto& c : cases) {
        auto reply = post(c.target, "{}", c.who);
        EXPECT_EQ(reply.status, c.status) << c.who << " " << c.target;
        EXPECT_EQ(reply.json, (Json{{"error", c.error}})) << c.who << " " << c.target;
    }
    for (const char* target : {"/v1/agents/ghost/bench/runs", "/v1/agents/ghost/bench/runs/x"}) {
        auto reply = get(target, "nobody");
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.json, (Json{{"error", "access denied"}}));
    }
}

TEST_F(BenchApi, WithoutAStoreRunsInMemoryOnly) {
    dir.write("config/agents/sup/bench/a.yaml", kNoTurns);
    auto started = post("/v1/agents/support/bench/run", R"({"timeout_secs": 0})");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string run_id = started.json.at("run_id").get<std::string>();
    EXPECT_EQ(run_id.size(), 36u);
    // The list stays empty although a run was just started, while the same run can be read by its
    // id below: without a store, a run is known from memory alone.
    auto list = get("/v1/agents/support/bench/runs");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.json, (Json{{"runs", Json::array()}}));
    // There is no polling here: with no turn to play, the run is expected to be done by this first
    // read.
    auto run = get("/v1/agents/support/bench/runs/" + run_id);
    ASSERT_EQ(run.status, 200) << run.body;
    const Json& record = run.json.at("run");
    EXPECT_EQ(record.at("status"), "done");
    EXPECT_EQ(record.at("total"), 0);
    EXPECT_EQ(record.at("config_source"), "git");
    EXPECT_EQ(record.at("config_ref"), "main");
    EXPECT_EQ(record.at("config_commit"), "0123abcd");
    EXPECT_TRUE(record.at("agent_config").is_object());
    EXPECT_EQ(record.at("agent_config").at("name"), "support");
    // The handed-out form: an inline mail password is never shown.
    EXPECT_EQ(run.body.find("inline-secret"), std::string::npos);
    EXPECT_EQ(record.at("agent_config").at("email").at("smtp").at("password"), "");
    // The record carries the scenario file's text under its file name, so a run shows what it
    // played even if the file changes later.
    EXPECT_EQ(record.at("bench_yaml"), (Json{{"a.yaml", kNoTurns}}));
    EXPECT_TRUE(record.at("finished_at").is_string());
    EXPECT_EQ(run.json.at("turns"), Json::array());
    // An existing run id asked for under another template is answered as not found.
    EXPECT_EQ(get("/v1/agents/other/bench/runs/" + run_id).status, 404);
    auto unknown = get("/v1/agents/support/bench/runs/nope");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json, (Json{{"error", "run not found"}}));
}

TEST_F(BenchApi, StoredRunsAreListedNewestFirstAndReadBack) {
    open_store();
    auto& store = *state->bench->store;
    // Sixty runs a minute apart, r100 to r159. The list holds 50, newest first, so it goes from
    // r159 down to r110 and leaves out the ten oldest.
    for (int i = 0; i < 60; ++i) {
        char started[40];
        std::snprintf(started, sizeof started, "2026-03-01T12:%02d:00+00:00", i);
        ASSERT_TRUE(store.insert_run(stored("r" + std::to_string(100 + i), "support", started)));
    }
    // This run starts later than the other sixty, so it would head the list if runs were not
    // filtered by template.
    ASSERT_TRUE(store.insert_run(stored("foreign", "other", "2026-03-01T13:00:00+00:00")));
    auto list = get("/v1/agents/support/bench/runs");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json.at("runs").size(), 50u);
    EXPECT_EQ(list.json.at("runs")[0].at("id"), "r159");
    EXPECT_EQ(list.json.at("runs")[49].at("id"), "r110");

    // r100 is too old for the list but can still be read by its id.
    auto one = get("/v1/agents/support/bench/runs/r100");
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(one.json.at("run").at("id"), "r100");
    EXPECT_EQ(one.json.at("turns"), Json::array());
    EXPECT_EQ(get("/v1/agents/support/bench/runs/foreign").status, 404);

    dir.write("config/agents/sup/bench/a.yaml", kNoTurns);
    auto started = post("/v1/agents/support/bench/run", "{}");
    ASSERT_EQ(started.status, 200);
    const std::string run_id = started.json.at("run_id").get<std::string>();
    // The result has two layers: the outer one says whether the query worked, the inner one
    // whether the row exists.
    auto row = store.get_run(run_id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, "done");
    EXPECT_TRUE((*row)->finished_at);
}

}  // namespace
