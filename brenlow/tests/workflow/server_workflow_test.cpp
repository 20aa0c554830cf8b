// The real server with a workflows folder: the start-up records, the run
// history it opens (runs an earlier process left running marked
// interrupted), the workflow API over it, and the registered workflows and
// their cron trigger jobs following a watcher reload.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "brenlow/workflow/store.hpp"
#include "corvane/util/json.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/time_format.hpp"
#include "support/server_fixture.hpp"
#include "support/server_process.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::Json;

namespace {

using ServerWorkflows = ServerFixture;

// The last of the seven fields is the year, so a job with this schedule is registered and listed
// but does not come due while a test runs.
constexpr const char* kNever = "0 0 0 1 1 * 2099";

// A "running" row keeps finished_at empty, as a run cut off midway would. Any other status gets an
// end five seconds after the start, so the two seeded rows differ in more than their status.
brenlow::workflow::WorkflowRun row(const std::string& id, const std::string& status) {
    brenlow::workflow::WorkflowRun run;
    run.id = id;
    run.name = "digest";
    run.trigger = "sink";
    run.status = status;
    // An hour ago: well within the runs' retention.
    const auto started = corvane::platform::utc_now() - std::chrono::hours(1);
    run.started_at = corvane::util::format_rfc3339_offset(started);
    if (status != "running") run.finished_at = corvane::util::format_rfc3339_offset(started + std::chrono::seconds(5));
    return run;
}

// Two runs as an earlier process would have left them: one cut off, one done.
void seed_history(const std::filesystem::path& file) {
    // The store handle is local and goes away on return, before the callers start the server.
    // DuckDB lets one process at a time hold a file open for writing, so this order matters.
    auto store = brenlow::workflow::WorkflowStore::open(file.string());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->upsert_run(row("cut", "running")));
    ASSERT_TRUE((*store)->upsert_run(row("done", "success")));
}

// A missing answer or a status other than 200 gives a null value, and a body that does not parse
// gives a discarded one, since exceptions are turned off. Neither is an object, so callers check
// is_object() before reading fields they depend on.
Json get_json(unsigned short port, const std::string& target) {
    auto answer = http_get(port, target);
    if (!answer || answer->first != 200) return nullptr;
    return Json::parse(answer->second, nullptr, false);
}

// The names go into a set, so the order in which the API lists jobs does not matter. A failed
// request gives an empty set, which equals none of the expected sets, so a poll simply tries
// again.
std::set<std::string> cron_job_names(unsigned short port) {
    std::set<std::string> names;
    const Json body = get_json(port, "/v1/cron");
    if (body.is_object())
        for (const auto& job : body["jobs"]) names.insert(job["name"].get<std::string>());
    return names;
}

// Polls `check` for up to 30 s.
template <class F>
bool eventually_in_30s(F check) {
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        if (check()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline catches a condition that became true during the final
    // sleep.
    return check();
}

// Config files and history are in place before start(), so the first half checks what start-up
// made of them. The second half changes the folder under the running server and polls until both
// the registry and the cron jobs have followed.
TEST_F(ServerWorkflows, StartsTheEngineOverTheHistoryAndFollowsAReload) {
    // The test reads start-up records from the server's output, so brenlow's info level is
    // switched on.
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    write("config/cron.yaml",
          std::string("jobs:\n  - name: later\n    schedule: \"") + kNever + "\"\n    prompt: go\n");
    // Both triggers share one schedule, so their jobs differ by position: wf:digest:0 and
    // wf:digest:1. The template "helper" is not written by this test, yet digest is still expected
    // in the listing.
    write("config/workflows/digest.yaml",
          std::string("name: digest\ntemplates: [helper]\ntriggers:\n  cron:\n    - schedule: \"") + kNever +
              "\"\n    - schedule: \"" + kNever + "\"\n      input: {day: 1}\nsteps: []\n");
    write("config/workflows/hook.yaml", "name: hook\ntriggers:\n  webhook: {token_env: HOOK_TOKEN}\nsteps: []\n");
    // The content would do for a workflow, but the extension is .yml rather than .yaml, and the
    // listing is expected to leave it out.
    write("config/workflows/ignored.yml", "name: ignored\nsteps: []\n");
    // With no steps this one is expected to fail to load, giving the record checked below, without
    // stopping digest and hook from loading.
    write("config/workflows/broken.yaml", "name: broken\n");
    seed_history(dir.path() / "logs/workflows.db");

    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    ASSERT_TRUE(server->wait_output("Workflow engine ready — 2 workflow(s)", 10s)) << server->stdout_text();
    // The copy is taken after the engine's ready record has appeared, so the scheduler's record,
    // expected before it, must already be in the text.
    const std::string out = server->stdout_text();
    // Three jobs are "later" from cron.yaml plus digest's two triggers, so workflow triggers are
    // counted along with the configured jobs.
    const auto cron_line = out.find("Cron scheduler started — 3 config job(s)");
    ASSERT_NE(cron_line, std::string::npos) << out;
    EXPECT_LT(cron_line, out.find("Workflow engine ready"));
    EXPECT_NE(out.find("failed to load workflow"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed to open workflow store"), std::string::npos) << out;

    // The registry and the history through the API (open mode, from this machine).
    const Json listing = get_json(port, "/v1/workflows");
    ASSERT_TRUE(listing.is_object());
    EXPECT_EQ(listing["workflows"], Json::array({"digest", "hook"}));
    // The total counts runs, not workflows: here it is the two seeded rows, and it stays 2 after
    // the reload.
    EXPECT_EQ(listing["total"], 2);
    const Json cut = get_json(port, "/v1/workflows/runs/cut");
    ASSERT_TRUE(cut.is_object());
    EXPECT_EQ(cut["status"], "error");
    EXPECT_EQ(cut["error"], "interrupted: the server stopped before the run finished");
    // Marking a run interrupted changes its status and error but gives it no end time.
    EXPECT_TRUE(cut["finished_at"].is_null());
    EXPECT_EQ(get_json(port, "/v1/workflows/runs/done")["status"], "success");
    EXPECT_EQ(cron_job_names(port), (std::set<std::string>{"later", "wf:digest:0", "wf:digest:1"}));

    // A reload replaces the workflows and their trigger jobs.
    std::filesystem::remove(dir.path() / "config/workflows/digest.yaml");
    write("config/workflows/weekly.yaml",
          std::string("name: weekly\ntriggers:\n  cron:\n    - schedule: \"") + kNever + "\"\nsteps: []\n");
    EXPECT_TRUE(eventually_in_30s([&] {
        return get_json(port, "/v1/workflows")["workflows"] == Json::array({"hook", "weekly"});
    })) << server->stdout_text();
    // The cron jobs get a poll of their own, since the new registry being visible does not prove
    // the jobs have been swapped. "later" has to survive, as it comes from cron.yaml and not from
    // a workflow.
    EXPECT_TRUE(eventually_in_30s([&] {
        return cron_job_names(port) == std::set<std::string>{"later", "wf:weekly:0"};
    })) << server->stdout_text();
    // The history stays.
    EXPECT_EQ(get_json(port, "/v1/workflows")["total"], 2);

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stderr_text();
}

// SIGKILL gives the process no chance to flush or close anything, so what is read back afterwards
// had to be durable while the server was still running.
TEST_F(ServerWorkflows, InterruptedRunsAreMarkedDurablyEvenWhenTheServerIsKilled) {
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    const auto file = dir.path() / "logs/workflows.db";
    seed_history(file);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // No workflow files are written, hence the zero. This record is the test's sign that start-up
    // marking is over, so the kill must not come before it.
    ASSERT_TRUE(server->wait_output("Workflow engine ready — 0 workflow(s)", 10s)) << server->stdout_text();
    server->signal(SIGKILL);
    // The process has to be gone before the test opens the same database file. The exit result is
    // not compared, because a killed process does not end with a normal exit code.
    server->wait_exit(30s);

    auto store = brenlow::workflow::WorkflowStore::open(file.string());
    ASSERT_TRUE(store) << store.error();
    const auto cut = (*store)->get_run("cut");
    // The first check is that the read worked, the second that the row was found.
    ASSERT_TRUE(cut && *cut);
    EXPECT_EQ((*cut)->status, "error");
    EXPECT_EQ((*cut)->error, std::optional<std::string>(std::string(brenlow::workflow::kInterruptedRunError)));
    EXPECT_FALSE((*cut)->finished_at);
    const auto done = (*store)->get_run("done");
    ASSERT_TRUE(done && *done);
    EXPECT_EQ((*done)->status, "success");
    EXPECT_FALSE((*done)->error);
}

TEST_F(ServerWorkflows, WithoutAWorkflowStoreTheEngineStillStarts) {
    // A file where the store's folder should be: the store cannot open. An
    // empty path: no store and no record.
    write("blocked", "");
    write("config/workflows/digest.yaml", "name: digest\nsteps: []\n");
    // Each pass rewrites server.yaml and runs its own server to a full stop, so the second pass
    // does not start beside the first.
    for (const std::string path : {"blocked/workflows.db", ""}) {
        write("config/server.yaml",
              "logging:\n  filter: brenlow=info\n  workflow_db_path: \"" + path + "\"\n");
        auto server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
        ASSERT_TRUE(server->wait_output("Workflow engine ready — 1 workflow(s)", 10s)) << server->stdout_text();
        const std::string out = server->stdout_text();
        const auto failed = out.find("failed to open workflow store — run history won't persist");
        if (path.empty()) {
            EXPECT_EQ(failed, std::string::npos) << out;
        } else {
            ASSERT_NE(failed, std::string::npos) << out;
            // Cuts the text from the message to the end of its line: with the message at 100 and
            // the newline at 180, 80 characters are kept. The path and the error must therefore
            // stand in the same record as the message.
            const std::string line = out.substr(failed, out.find('\n', failed) - failed);
            EXPECT_NE(line.find("path=" + path), std::string::npos) << line;
            EXPECT_NE(line.find("error="), std::string::npos) << line;
        }
        const Json listing = get_json(port, "/v1/workflows");
        EXPECT_EQ(listing["workflows"], Json::array({"digest"})) << path;
        // Without a store the listing still answers, with a total of zero instead of an error.
        EXPECT_EQ(listing["total"], 0) << path;

        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stderr_text();
    }
    // Neither pass may fall back to the location where the other tests seed their history.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs/workflows.db"));
}

}  // namespace
