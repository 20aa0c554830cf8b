// The real server with cron.yaml, agents' cron lists and config/monitors.yaml:
// the start-up records, runs recorded in logs/cron.db, the configuration
// jobs handed over again after a watcher reload and after a repository poll,
// and jobs created through the API outliving a stop and a kill.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "brenlow/cron/store.hpp"
#include "corvane/util/json.hpp"
#include "support/fixture_site.hpp"
#include "support/server_fixture.hpp"
#include "support/server_process.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using ServerCron = ServerFixture;

// One server goes through start-up, a configuration reload and a clean stop. The waits follow that
// order, so an early failure usually shows up in the later ones too. All the configuration must be
// on disk before start(), because the job count is logged only at start-up.
TEST_F(ServerCron, StartsJobsAndMonitorsAndFollowsAReload) {
    corvane::testkit::FixtureSite feed;
    // The feed is well formed but has a channel with no items, which is enough for the monitor to
    // start and complete its first poll.
    feed.set("/feed.xml", corvane::testkit::SiteReply{200, {}, "<rss><channel></channel></rss>"});
    // The feed is on loopback: the operator admits it.
    write("config/server.yaml", "logging:\n  filter: brenlow=info\ntools:\n  allow_hosts: [\"127.0.0.1\"]\n");
    // The schedule has seven fields, seconds first and year last: midnight on 1 January 2099. The
    // job is therefore counted at start-up but does not come due while the test runs.
    write("config/agents/helper/agent.yaml",
          "name: helper\ninstructions: Help.\ncron:\n  - name: from-agent\n    schedule: \"0 0 0 1 1 * 2099\"\n"
          "    prompt: later\n");
    // The text is kept so that the reload below can write the same job again and append to its
    // list. An interval of one second brings a run well within the waits.
    const std::string tick = "jobs:\n  - name: tick\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n";
    write("config/cron.yaml", tick);
    // One monitor can load and the other names a plugin kind this configuration does not provide.
    // The second must be skipped on its own: the server still becomes healthy and the feeds
    // monitor still starts.
    write("config/monitors.yaml", "monitors:\n  - name: feeds\n    source:\n      type: rss\n      url: " +
                                      feed.url("/feed.xml") + "\n    template: helper\n    prompt: \"{{items}}\"\n"
                                      "  - name: nowhere\n    source:\n      type: plugin\n      kind: missing\n"
                                      "    template: helper\n    prompt: x\n");
    auto server = start();
    // Without a healthy server each wait below would only run into its time limit, so the test
    // ends here and prints what the process wrote.
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // The two jobs are tick from cron.yaml and from-agent from the helper's agent.yaml. Monitors
    // are not part of this count.
    EXPECT_TRUE(server->wait_output("Cron scheduler started — 2 config job(s)", 10s)) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("Monitor started: feeds", 10s)) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("plugin source failed to load — skipping monitor", 10s));
    EXPECT_TRUE(server->wait_output("first poll — catching up, no trigger", 10s)) << server->stdout_text();

    EXPECT_TRUE(server->wait_output("run finished source=tick", 20s)) << server->stdout_text();

    // The file is written whole, with tick unchanged and one more list entry under it. The server
    // is not restarted, so a run of added can only come from the reload.
    write("config/cron.yaml", tick + "  - name: added\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n");
    EXPECT_TRUE(server->wait_output("run finished source=added", 30s)) << server->stdout_text();

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stderr_text();
    // The runs are in the history once the server has let go of the file.
    auto store = brenlow::cron::CronStore::open((dir.path() / "logs/cron.db").string()).value();
    // The jobs run about once a second for at most a minute or two, so a limit of 1000 from offset
    // 0 takes in the whole history. The set then folds the repeated runs of a job into one name.
    auto runs = store->list_runs(1000, 0).value();
    std::set<std::string> names;
    for (const auto& run : runs) names.insert(run.name);
    EXPECT_TRUE(names.contains("tick"));
    EXPECT_TRUE(names.contains("added"));
}

// The configuration comes from a repository: a commit adding a job reaches
// the scheduler through the poll, and the job already running keeps its turn.
TEST_F(ServerCron, FollowsARepositoryPoll) {
    namespace fs = std::filesystem;
    // The origin sits beside the config folder in the test's own directory, so the server has to
    // obtain these files through the repository setting.
    const fs::path origin = dir.path() / "origin";
    fs::create_directories(origin / "agents/helper");
    // The command runs only if the cd succeeded, so a missing folder cannot make git act on the
    // directory the test was started from. The quotes keep a path with spaces in one piece.
    auto git = [&](const std::string& cmd) {
        const std::string full = "cd '" + origin.string() + "' && " + cmd + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
    };
    const std::string tick = "jobs:\n  - name: tick\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n";
    // Each ofstream is a temporary that is closed at the end of its statement, so the files are
    // complete on disk before git add reads them.
    std::ofstream(origin / "server.yaml") << "logging:\n  filter: brenlow=info\n";
    std::ofstream(origin / "agents/helper/agent.yaml") << "name: helper\ninstructions: Help.\n";
    std::ofstream(origin / "cron.yaml") << tick;
    // The identity is set in the repository itself because git refuses to commit without one, and
    // the machine running the test may have none.
    git("git init -q -b main && git config user.email t@example.invalid && git config user.name t && git add -A && "
        "git commit -qm one");
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    // These variables must be set before start(), which launches the process that uses them.
    env["CORVANE_CONFIG_REPO"] = "file://" + origin.string();
    env["CORVANE_CONFIG_POLL"] = "1";
    // Git then ignores the system-wide configuration file, so settings of the machine do not
    // change how the repository is fetched.
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    // Only tick is counted here, since this helper agent has no cron list of its own.
    EXPECT_TRUE(server->wait_output("Cron scheduler started — 1 config job(s)", 10s)) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("run finished source=tick", 20s)) << server->stdout_text();

    // Opening the stream empties the file, so tick has to be written again ahead of the new entry.
    // Leaving it out would remove the job instead of adding one.
    std::ofstream(origin / "cron.yaml") << tick
                                        << "  - name: added\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n";
    // Git hands out commits and not edited working files, so the change becomes visible to the
    // poll only with this commit.
    git("git add -A && git commit -qm two");
    EXPECT_TRUE(server->wait_output("run finished source=added", 30s)) << server->stdout_text();

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stderr_text();
    auto store = brenlow::cron::CronStore::open((dir.path() / "logs/cron.db").string()).value();
    std::set<std::string> names;
    auto runs = store->list_runs(1000, 0).value();
    for (const auto& run : runs) names.insert(run.name);
    EXPECT_TRUE(names.contains("tick"));
    EXPECT_TRUE(names.contains("added"));
}

// A job the API answered 200 for is in the store at once: it is back after
// a clean stop and after a kill, listed as a run-time job, and it runs.
TEST_F(ServerCron, JobsCreatedThroughTheApiOutliveAStopAndAKill) {
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    // Both rounds use the same folder, so the SIGKILL round begins with after-stop already in the
    // store. The names differ per round so that the final check can tell the two jobs apart.
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        const std::string name = sig == SIGTERM ? "after-stop" : "after-kill";
        auto first = start();
        ASSERT_TRUE(wait_healthy(port)) << first->stdout_text() << first->stderr_text();
        // An interval of 86400 seconds is a full day, so the job does not come due during the
        // test. The run seen further down is the one requested through the API.
        const std::string job = R"({"name":")" + name +
                                R"(","template":"helper","interval_secs":86400,"prompt":"x","notify":[{"type":"log"}]})";
        auto created = http_request(port, "POST", "/v1/cron", {{"content-type", "application/json"}}, job);
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 200) << created->body;
        // Nothing waits after the answer: the kill comes at once.
        first->signal(sig);
        // An end by signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
        // SIGTERM is handled by the server and gives an ordinary exit code of 0.
        EXPECT_EQ(first->wait_exit(30s), std::optional<int>(sig == SIGTERM ? 0 : 128 + SIGKILL));
        // The first process has ended and its object is released before the second server starts
        // on the same folder and port.
        first.reset();

        auto second = start();
        ASSERT_TRUE(wait_healthy(port)) << second->stdout_text() << second->stderr_text();
        auto listed = http_get(port, "/v1/cron");
        ASSERT_TRUE(listed);
        // With exceptions turned off, text that is not JSON gives a discarded value instead of a
        // throw. The check below then fails with the answer in its message.
        const corvane::Json body = corvane::Json::parse(listed->second, nullptr, false);
        ASSERT_TRUE(body.is_object()) << listed->second;
        std::optional<corvane::Json> found;
        for (const auto& entry : body["jobs"])
            if (entry["name"] == name) found = entry;
        ASSERT_TRUE(found) << listed->second;
        EXPECT_EQ((*found)["source"], "dynamic");
        // The schedule text is built from interval_secs with the seconds kept as they are, not
        // turned into hours or days.
        EXPECT_EQ((*found)["schedule"], "every 86400s");
        auto run = http_request(port, "POST", "/v1/cron/" + name + "/run");
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status, 200) << run->body;
        EXPECT_TRUE(second->wait_output("run finished source=" + name, 30s)) << second->stdout_text();
        second->signal(SIGTERM);
        EXPECT_EQ(second->wait_exit(30s), std::optional<int>(0)) << second->stderr_text();
    }
    auto store = brenlow::cron::CronStore::open((dir.path() / "logs/cron.db").string()).value();
    const auto rows = store->list_jobs().value();
    std::set<std::string> stored;
    for (const auto& [job, spec] : rows) stored.insert(job);
    // The comparison is exact: both jobs are there and nothing else is. By now after-stop has also
    // come through the kill of the second round.
    EXPECT_EQ(stored, (std::set<std::string>{"after-kill", "after-stop"}));
}

}  // namespace
