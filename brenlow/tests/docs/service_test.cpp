// The guide's service page holds: its systemd unit passes `systemd-analyze
// verify`, says what the server does (the reload and stop signals, a stop
// timeout above the server's own shutdown, the folders it writes), the set-up
// commands make what the unit names, and the server runs as the unit runs it:
// in its folder, with its environment file, reloading on SIGHUP and ending
// on SIGTERM with status 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>

#include "brenlow/startup/shutdown.hpp"
#include "corvane/platform/process.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/server_config/server_config.hpp"
#include "corvane/util/json.hpp"
#include "docs/docs_support.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::testkit;
using namespace brenlow::testkit::docs;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kServiceUnit = examples_dir() / "systemd" / "brenlow.service";
const fs::path kServiceEnv = examples_dir() / "systemd" / "brenlow.env";

// The settings of one section of a unit (or of an environment file, with
// no section), comments and blank lines aside; the last of a key counts.
std::map<std::string, std::string> unit_settings(const fs::path& file, const std::string& section) {
    std::map<std::string, std::string> out;
    std::string in;
    for (const auto& line : lines_of(read_file(file))) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            in = line.substr(1, line.size() - 2);
            continue;
        }
        if (in != section) continue;
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The lines of the first fenced block after the heading `heading` of a page.
std::vector<std::string> page_block_after(const fs::path& page, const std::string& heading) {
    const auto lines = lines_of(read_file(page));
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != heading) ++i;
    while (i < lines.size() && !lines[i].starts_with("```")) ++i;
    std::vector<std::string> out;
    for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i) out.push_back(lines[i]);
    return out;
}

}  // namespace

TEST(DocsService, TheUnitSaysWhatTheServerDoes) {
    auto unit = unit_settings(kServiceUnit, "Service");
    // Its own user, its folder, its environment file.
    EXPECT_FALSE(unit["User"].empty());
    EXPECT_NE(unit["User"], "root");
    const std::string home = unit["WorkingDirectory"];
    ASSERT_TRUE(home.starts_with("/")) << home;
    EXPECT_TRUE(unit["EnvironmentFile"].starts_with("/")) << unit["EnvironmentFile"];
    // The reload is the server's SIGHUP; the stop its SIGTERM (systemd's
    // default), to the server alone, with time for its whole shutdown.
    EXPECT_EQ(unit["ExecReload"], "/bin/kill -HUP $MAINPID");
    EXPECT_EQ(unit.count("KillSignal"), 0u);
    EXPECT_EQ(unit["KillMode"], "mixed");
    const std::uint64_t stop_secs = std::stoull(unit["TimeoutStopSec"]);
    const auto shutdown = std::chrono::seconds(corvane::config::KernelConfig{}.shutdown_grace_secs) +
                          brenlow::startup::kInterruptWait + brenlow::startup::kChildrenGrace;
    EXPECT_GT(std::chrono::seconds(stop_secs), shutdown + 10s) << "room for the stores to be written too";
    EXPECT_EQ(unit["UMask"], "0077");

    // Every file the server writes by default is under logs/ or data/ of its
    // working directory, the folders the set-up makes its user's.
    const corvane::config::LoggingConfig paths;
    for (const std::string& path : {paths.jsonl_dir, paths.duckdb_path, paths.messages_db_path, paths.state_db_path,
                                    paths.temp_dir, paths.access_db_path, paths.cron_db_path, paths.user_db_path,
                                    paths.monitor_db_path, paths.workflow_db_path, paths.bench_db_path,
                                    paths.email_db_path, paths.spending_db_path}) {
        EXPECT_TRUE(path == "logs" || path.starts_with("logs/")) << path;
    }

    // The set-up commands make what the unit names.
    const auto commands = page_block_after(docs_dir() / "service.md", "## The folder and the user");
    ASSERT_FALSE(commands.empty());
    std::string all;
    for (const auto& c : commands) all += c + "\n";
    EXPECT_NE(all.find("useradd --system --home-dir " + home + " --shell /usr/sbin/nologin " + unit["User"] + "\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("-o " + unit["User"] + " -g " + unit["Group"] + " -m 0700 " + home + " " + home + "/logs " + home +
                       "/data\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(" build/release/bin/brenlow " + unit["ExecStart"] + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find("install -m 0600 docs/examples/systemd/brenlow.env " + unit["EnvironmentFile"] + "\n"),
              std::string::npos)
        << all;
    auto env = unit_settings(kServiceEnv, "");
    EXPECT_NE(all.find("cp -r docs/examples/config " + env["CORVANE_CONFIG_DIR"] + "\n"), std::string::npos) << all;
    EXPECT_TRUE(env["CORVANE_CONFIG_DIR"].starts_with(home + "/")) << env["CORVANE_CONFIG_DIR"];
    // The programs the commands and the unit use are the system's.
    for (const char* program : {"/bin/kill", "/usr/sbin/nologin"}) EXPECT_TRUE(fs::exists(program)) << program;
}

TEST(DocsService, SystemdVerifiesTheUnit) {
    const fs::path analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze)) GTEST_SKIP() << "no systemd-analyze";
    corvane::testkit::TempDir dir;
    // The unit as installed, its program being this build's.
    const std::string program = unit_settings(kServiceUnit, "Service")["ExecStart"];
    std::ofstream(dir.path() / "brenlow.service") << replaced(read_file(kServiceUnit), program, BRENLOW_BIN);
    corvane::platform::ProcessOptions options;
    options.cwd = dir.path();
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}, {"SYSTEMD_LOG_LEVEL", "notice"}};
    options.time_limit = std::chrono::seconds(60);
    auto ran = corvane::platform::run_process(analyze.string(), {"verify", "./brenlow.service"}, options);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0) << ran->stdout_text << ran->stderr_text;
    EXPECT_EQ(ran->stdout_text + ran->stderr_text, "");
}

TEST(DocsService, TheServerRunsAsTheUnitSays) {
    auto unit = unit_settings(kServiceUnit, "Service");
    auto env_file = unit_settings(kServiceEnv, "");
    corvane::testkit::TempDir root;
    // The unit's folder, made as the set-up makes it, under the test's own.
    const std::string home = unit["WorkingDirectory"];
    const fs::path work = root.path().string() + home;
    for (const char* sub : {"", "/logs", "/data"}) fs::create_directories(work.string() + sub);
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", work.string()}};
    for (auto& [key, value] : env_file) env[key] = replaced(value, home, work.string());
    fs::copy(examples_dir() / "config", env["CORVANE_CONFIG_DIR"], fs::copy_options::recursive);
    const std::string bind = env["CORVANE_BIND"];
    ASSERT_TRUE(bind.starts_with("127.0.0.1:")) << bind;
    const unsigned short port = free_port();
    env["CORVANE_BIND"] = "127.0.0.1:" + std::to_string(port);
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;

    ServerProcess server(work, {}, env);
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();
    auto health = corvane::Json::parse(http_get(port, "/health")->second);
    EXPECT_EQ(health["config"]["root"], env["CORVANE_CONFIG_DIR"]) << health.dump();
    EXPECT_EQ(health["templates"], corvane::Json::array({"shop"}));
    // The environment file's admin token is the admin's.
    const std::string tokens = env["CORVANE_ADMIN_TOKENS"];
    auto me = http_request(port, "GET", "/v1/me", {{"Authorization", "Bearer " + tokens.substr(tokens.find('=') + 1)}});
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200) << me->body;

    // ExecReload: SIGHUP reloads.
    ASSERT_NE(unit["ExecReload"].find("-HUP"), std::string::npos);
    server.signal(SIGHUP);
    EXPECT_TRUE(server.wait_output("SIGHUP: configuration reloaded", 60s)) << server.stdout_text();
    EXPECT_TRUE(wait_healthy(port));
    // The stop: SIGTERM, an exit of 0 within the unit's timeout.
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(std::chrono::seconds(std::stoull(unit["TimeoutStopSec"]))), std::optional<int>(0))
        << server.stdout_text();
    // What it wrote is in the folders the set-up made.
    EXPECT_TRUE(fs::exists(work / "logs" / "events.db"));
    EXPECT_TRUE(fs::exists(work / "data" / "web_user_secret"));
}
