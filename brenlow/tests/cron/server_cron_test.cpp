// The real server with cron.yaml, agents' cron lists and config/monitors.yaml:
// the start-up records, runs recorded in logs/cron.db, and the configuration
// jobs handed over again after a watcher reload and after a repository poll.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "brenlow/cron/store.hpp"
#include "support/fixture_site.hpp"
#include "support/server_fixture.hpp"
#include "support/server_process.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using ServerCron = ServerFixture;

TEST_F(ServerCron, StartsJobsAndMonitorsAndFollowsAReload) {
    corvane::testkit::FixtureSite feed;
    feed.set("/feed.xml", corvane::testkit::SiteReply{200, {}, "<rss><channel></channel></rss>"});
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    write("config/agents/helper/agent.yaml",
          "name: helper\ninstructions: Help.\ncron:\n  - name: from-agent\n    schedule: \"0 0 0 1 1 * 2099\"\n"
          "    prompt: later\n");
    const std::string tick = "jobs:\n  - name: tick\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n";
    write("config/cron.yaml", tick);
    write("config/monitors.yaml", "monitors:\n  - name: feeds\n    source:\n      type: rss\n      url: " +
                                      feed.url("/feed.xml") + "\n    template: helper\n    prompt: \"{{items}}\"\n"
                                      "  - name: nowhere\n    source:\n      type: plugin\n      kind: missing\n"
                                      "    template: helper\n    prompt: x\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
    EXPECT_TRUE(server->wait_output("Cron scheduler started — 2 config job(s)", 10s)) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("Monitor started: feeds", 10s)) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("plugin source failed to load — skipping monitor", 10s));
    EXPECT_TRUE(server->wait_output("first poll — catching up, no trigger", 10s)) << server->stdout_text();

    EXPECT_TRUE(server->wait_output("run finished source=tick", 20s)) << server->stdout_text();

    write("config/cron.yaml", tick + "  - name: added\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n");
    EXPECT_TRUE(server->wait_output("run finished source=added", 30s)) << server->stdout_text();

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0)) << server->stderr_text();
    // The runs are in the history once the server has let go of the file.
    auto store = brenlow::cron::CronStore::open((dir.path() / "logs/cron.db").string()).value();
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
    const fs::path origin = dir.path() / "origin";
    fs::create_directories(origin / "agents/helper");
    auto git = [&](const std::string& cmd) {
        const std::string full = "cd '" + origin.string() + "' && " + cmd + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
    };
    const std::string tick = "jobs:\n  - name: tick\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n";
    std::ofstream(origin / "server.yaml") << "logging:\n  filter: brenlow=info\n";
    std::ofstream(origin / "agents/helper/agent.yaml") << "name: helper\ninstructions: Help.\n";
    std::ofstream(origin / "cron.yaml") << tick;
    git("git init -q -b main && git config user.email t@example.invalid && git config user.name t && git add -A && "
        "git commit -qm one");
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    env["CORVANE_CONFIG_REPO"] = "file://" + origin.string();
    env["CORVANE_CONFIG_POLL"] = "1";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port, 60s)) << server->stdout_text() << server->stderr_text();
    EXPECT_TRUE(server->wait_output("Cron scheduler started — 1 config job(s)", 10s)) << server->stdout_text();
    EXPECT_TRUE(server->wait_output("run finished source=tick", 20s)) << server->stdout_text();

    std::ofstream(origin / "cron.yaml") << tick
                                        << "  - name: added\n    interval_secs: 1\n    prompt: go\n    notify: [{type: log}]\n";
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

}  // namespace
