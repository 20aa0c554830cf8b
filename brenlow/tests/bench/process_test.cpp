// Benchmark runs end to end: the real server program, a scripted model
// server, runs started and polled over the admin API.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;
using nlohmann::json;
namespace fs = std::filesystem;

// A streamed answer whose usage reports `cached` prompt tokens read from the provider's cache.
ScriptedResponse answer(const std::string& text, std::uint32_t prompt, std::uint32_t completion,
                        std::uint32_t cached = 0) {
    ScriptedResponse r;
    r.chunks.push_back(corvane::testkit::sse_text_chunk(text));
    json usage = {{"prompt_tokens", prompt}, {"completion_tokens", completion}};
    // The details are left out when nothing was cached, so the server also has to count a missing
    // field as 0.
    if (cached) usage["prompt_tokens_details"] = {{"cached_tokens", cached}};
    // The extra pair of braces makes choices an array of one object. The chunk carries no text,
    // just the finish reason and the usage.
    json last = {{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}, {"usage", usage}};
    r.chunks.push_back(corvane::testkit::sse_data(last.dump()));
    r.chunks.push_back("data: [DONE]\n\n");
    return r;
}

// The benchmark file of template `name`: one scenario of two turns.
std::string bench_file(const std::string& name, const std::string& first = "where are the docs") {
    // The expected word is in lower case while the scripted answers have it in capitals, so the
    // check must ignore case beyond ASCII as well. The second turn asserts nothing and passes once
    // it is answered.
    return "model: " + name + "\nscenarios:\n  - name: docs\n    turns:\n      - user: " + first +
           "\n        assert:\n          contains: [документация]\n          min_urls: 1\n      - user: and again\n";
}

// A test writes its config and sets env first, then calls boot, start_run, finished and stop in
// that order. The model server belongs to the fixture, not to a boot, so its address and scripted
// answers stay the same across a restart.
struct BenchProcess : ServerFixture {
    FakeChatServer model;
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        ServerFixture::SetUp();
        model.respond_to("where are the docs", {answer("ДОКУМЕНТАЦИЯ: [здесь](https://docs.example/a)", 10, 5, 4)});
        // One answer reports 150,000 + 60,000 = 210,000 tokens, which uses up the session group's
        // budget in ordinary mode before the second turn.
        model.respond_to("a large question", {answer("Большая ДОКУМЕНТАЦИЯ: [b](https://docs.example/b)", 150000, 60000)});
        model.respond_to("and again", {answer("Again.", 12, 3)});
    }
    std::string server_yaml() const {
        // The model's address is known just at run time, so the file is built here; the local and
        // the git tests share it.
        return "provider:\n  base_url: " + model.base_url() +
               "\n  api_key: test-key\n  model: scripted\nkernel:\n  live_reload: false\n";
    }
    // Two templates that differ in their first question: helper gets a small usage figure, large
    // gets the one that exhausts the budget.
    void write_local_config() {
        write("config/server.yaml", server_yaml());
        write("config/agents/helper/agent.yaml", "name: helper\ninstructions: Help.\n");
        write("config/agents/helper/bench/docs.yaml", bench_file("helper"));
        write("config/agents/large/agent.yaml", "name: large\ninstructions: Help.\n");
        write("config/agents/large/bench/docs.yaml", bench_file("large", "a large question"));
    }
    void boot() {
        server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    }
    // Exit code 0 within 30 seconds is part of the check. Waiting for the exit also means the old
    // process is gone before a test boots another on the same data.
    void stop() {
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stdout_text();
        server.reset();
    }
    // Returns an empty id when the request failed or the reply has no run_id; finished returns at
    // once on an empty id instead of polling for a run that never began.
    std::string start_run(const std::string& name) {
        auto answer = http_request(port, "POST", "/v1/agents/" + name + "/bench/run",
                                   {{"content-type", "application/json"}}, "{}");
        EXPECT_TRUE(answer);
        if (!answer) return {};
        EXPECT_EQ(answer->status, 200) << answer->body;
        return json::parse(answer->body).value("run_id", "");
    }
    json get(const std::string& target) {
        auto answer = http_get(port, target);
        EXPECT_TRUE(answer);
        if (!answer) return {};
        EXPECT_EQ(answer->first, 200) << answer->second;
        // Parsing without exceptions gives a discarded value for a body that is not JSON, which is
        // why finished checks is_object before it looks inside.
        return json::parse(answer->second, nullptr, false);
    }
    // Polls the run until it is done.
    json finished(const std::string& name, const std::string& id) {
        json body;
        if (id.empty()) return body;
        // 300 tries with 50 ms between them wait about 15 seconds, plus the time of the requests,
        // before the run counts as stuck.
        for (int i = 0; i < 300; ++i) {
            body = get("/v1/agents/" + name + "/bench/runs/" + id);
            if (body.is_object() && body["run"]["status"] == "done") return body;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "run did not finish: " << body.dump() << server->stdout_text();
        return body;
    }
};

TEST_F(BenchProcess, BenchModeDecidesWhetherTemplateBudgetsApply) {
    struct Case {
        bool bench_mode;
        std::vector<bool> passed;
    };
    // The list gives the expected outcome of each turn: in ordinary mode the first passes and the
    // second is refused, in bench mode both pass.
    for (const Case& c : {Case{false, {true, false}}, Case{true, {true, true}}}) {
        SCOPED_TRACE(c.bench_mode ? "bench mode" : "ordinary mode");
        write_local_config();
        // env belongs to the fixture and outlives a loop pass, so the variable is set or erased
        // explicitly before the server starts.
        if (c.bench_mode)
            env["CORVANE_BENCH_MODE"] = "1";
        else
            env.erase("CORVANE_BENCH_MODE");
        boot();
        json body = finished("large", start_run("large"));
        ASSERT_EQ(body["turns"].size(), 2u) << body.dump();
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& turn = body["turns"][i];
            EXPECT_EQ(turn["passed"].get<bool>(), c.passed[i]) << turn.dump();
            // The refused turn has passed false and still no failures, because that list holds
            // unmet assertions and none were checked.
            EXPECT_EQ(turn["failures"], json::array()) << turn.dump();
        }
        if (!c.bench_mode) {
            // The first turn spent the session group's total: the second is refused, with no answer and no
            // assertions checked.
            EXPECT_EQ(body["turns"][1]["answer_preview"], "");
            EXPECT_EQ(body["turns"][1]["prompt_tokens"], 0);
        }
        // A refused turn is counted as failed, not dropped: 1 + 1 in ordinary mode, 2 + 0 in bench
        // mode.
        EXPECT_EQ(body["run"]["passed"].get<int>() + body["run"]["failed"].get<int>(), 2);
        stop();
    }
}

TEST_F(BenchProcess, StoredRunIsReadBackAfterARestartWithItsCachedTokens) {
    write_local_config();
    boot();
    const std::string id = start_run("helper");
    const json live = finished("helper", id);
    const auto& run = live["run"];
    EXPECT_EQ(run["passed"], 2);
    EXPECT_EQ(run["failed"], 0);
    // Sums over both turns: 10 + 12 prompt tokens and 5 + 3 completion tokens, with the 4 cached
    // ones from the first turn.
    EXPECT_EQ(run["prompt_tokens"], 22);
    EXPECT_EQ(run["completion_tokens"], 8);
    EXPECT_EQ(run["cached_tokens"], 4);
    EXPECT_EQ(live["turns"][0]["cached_tokens"], 4);
    EXPECT_EQ(live["turns"][1]["cached_tokens"], 0);
    EXPECT_EQ(run["config_source"], "local");
    EXPECT_EQ(run["config_commit"], nullptr);
    stop();

    boot();
    // The new process has no memory of the run, so this reply comes from the store; comparing
    // whole documents catches a field that was shown live but not saved.
    const json stored = get("/v1/agents/helper/bench/runs/" + id);
    EXPECT_EQ(stored, live);
    const json list = get("/v1/agents/helper/bench/runs");
    ASSERT_EQ(list["runs"].size(), 1u);
    // A list entry has the same form as the run header of the single view.
    EXPECT_EQ(list["runs"][0], live["run"]);
    stop();
}

TEST_F(BenchProcess, RunHeaderNamesTheRepositoryRefAndCommit) {
    const fs::path origin = dir.path() / "origin";
    fs::create_directories(origin / "agents/helper/bench");
    std::ofstream(origin / "server.yaml") << server_yaml();
    std::ofstream(origin / "agents/helper/agent.yaml") << "name: helper\ninstructions: Help.\n";
    std::ofstream(origin / "agents/helper/bench/docs.yaml") << bench_file("helper");
    // A HOME in the temporary directory and no system config keep the machine's own git settings
    // out of the commit. The prefix is repeated below because a shell assignment before a command
    // holds for that command alone.
    const std::string git_env = "HOME='" + dir.path().string() + "' GIT_CONFIG_NOSYSTEM=1 ";
    const std::string init = "cd '" + origin.string() + "' && " + git_env +
                             "git init -q -b main && " + git_env + "git add -A && " + git_env +
                             "git -c user.email=t@example.invalid -c user.name=t commit -qm one";
    ASSERT_EQ(std::system(init.c_str()), 0);
    std::string commit;
    {
        const std::string cmd = "git -C '" + origin.string() + "' rev-parse HEAD";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // Room for the 40 hex digits of the commit, the newline and the terminating zero.
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, pipe)) commit = buf;
        ::pclose(pipe);
        while (!commit.empty() && commit.back() == '\n') commit.pop_back();
    }
    ASSERT_EQ(commit.size(), 40u);
    // No local config is written in this test; the server gets its agents and scenarios from the
    // repository.
    env["CORVANE_CONFIG_REPO"] = "file://" + origin.string();
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    boot();
    const json body = finished("helper", start_run("helper"));
    EXPECT_EQ(body["run"]["config_source"], "git");
    EXPECT_EQ(body["run"]["config_ref"], "main");
    EXPECT_EQ(body["run"]["config_commit"], commit);
    EXPECT_EQ(body["run"]["passed"], 2);
    stop();
}

}  // namespace
