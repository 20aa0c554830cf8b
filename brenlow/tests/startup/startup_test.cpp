/*
 * Runs the real server as a child process on a temporary folder and judges it from outside: its
 * HTTP answers, its exit code and what it prints on stdout and stderr. A test first writes config
 * files and sets `env`, then calls `start()`, since the new process takes its settings from them.
 * Runs meant to succeed are polled until healthy, queried, then stopped with SIGTERM and expected
 * to exit with 0. Output is read after that exit, so the shutdown lines are in it. Runs meant to
 * fail are only waited for, with exit code 1 expected.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "corvane/util/json.hpp"
#include "support/listener_support.hpp"
#include "corvane/util/unicode.hpp"
#include "support/server_fixture.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Server = ServerFixture;

}  // namespace

// A plain start from end to end. The extra command-line option must not stop the start, and the
// address, templates and stores are checked while the server is still up, before the signal.
TEST_F(Server, StartsServesHealthAndStopsOnSigterm) {
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    auto server = start({"--ignored-option", "x"});
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    auto health = http_get(port, "/health");
    // Fatal on purpose, because the next line dereferences `health`.
    ASSERT_TRUE(health);
    auto body = corvane::Json::parse(health->second);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["bound_addr"], "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(body["templates"], corvane::Json::array({"helper"}));
    EXPECT_EQ(body["templates_count"], 1);
    EXPECT_EQ(body["version"], "0.1.0");
    // Only the length is checked, since the value changes from build to build.
    EXPECT_EQ(body["build"].get<std::string>().size(), 7u);
    EXPECT_EQ(body["config"]["source"], "local");
    // The whole key list is compared, in iteration order, so adding a field to /health or removing
    // one fails here until the list is updated.
    std::vector<std::string> keys;
    for (auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"bound_addr", "build", "config", "ok", "provider", "templates",
                                              "templates_count", "version"}));
    // Without an API key the turns are simulated: no model call, the provider's state unknown.
    EXPECT_EQ(body["provider"], (corvane::Json{{"failed_in_row", 0}, {"state", "unknown"}}));

    for (const char* db : {"logs/events.db", "logs/messages.db", "logs/state.db"})
        EXPECT_TRUE(fs::exists(dir.path() / db)) << db;

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
    const std::string out = server->stdout_text();
    EXPECT_NE(out.find("Corvane v0.1.0 (build "), std::string::npos);
    EXPECT_NE(out.find("Config source: local (root: config, ref: -, commit: -, poll: off)"), std::string::npos) << out;
    EXPECT_NE(out.find("║  Listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_NE(out.find("Agent templates ready: [\"helper\"]"), std::string::npos);
    EXPECT_NE(out.find("brenlow: stopping signal=SIGTERM"), std::string::npos) << out;
    EXPECT_NE(out.find("brenlow: stopped events_written="), std::string::npos) << out;
    // `find` gives the first position of each line, so this checks order: the signal is reported
    // before the summary with the event count.
    EXPECT_LT(out.find("brenlow: stopping"), out.find("brenlow: stopped"));

    // The banner's box: every line as wide as its top border, the embed line under it.
    std::vector<std::string> box;
    // Picks the banner out of the mixed output. A line counts as part of the box if it contains
    // one of the three left edges.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        for (const char* edge : {"╔", "║", "╚"})
            if (auto at = line.find(edge); at != std::string::npos) {
                // Cutting at the edge drops whatever stands before it on the line, so the width
                // check below measures the box alone. The `break` keeps a line from being added
                // twice.
                box.push_back(line.substr(at));
                break;
            }
    }
    ASSERT_EQ(box.size(), 25u) << out;
    EXPECT_NE(out.find("║    GET  /metrics "), std::string::npos) << out;
    // Width is counted in display columns, not bytes: each box-drawing character takes three bytes
    // in UTF-8, so `size()` would differ between lines that look equally wide.
    for (const auto& line : box) EXPECT_EQ(corvane::util::display_width(line), 48u) << line;
    EXPECT_NE(out.find("brenlow:   <script src=http://127.0.0.1:" + std::to_string(port) + "/widget.js></script>"),
              std::string::npos);
    // "/" is the site, and the open admin API is described once, as what it does.
    EXPECT_NE(out.find("║    GET  /          Site (web/ of the config)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Admin Console"), std::string::npos) << out;
    EXPECT_EQ(out.find("admin endpoints are open"), std::string::npos) << out;
    const std::string open_admin = "Admin API without credentials answers loopback clients only";
    // Must be fatal: the next line searches from one past this match, and with `npos` that sum
    // wraps to 0, so a missing sentence would pass as "not repeated".
    ASSERT_NE(out.find(open_admin), std::string::npos) << out;
    EXPECT_EQ(out.find(open_admin, out.find(open_admin) + 1), std::string::npos) << out;
    EXPECT_NE(server->stderr_text().find("WARNING: No API key set. Agents will simulate responses."),
              std::string::npos);
}

// Mistakes that must end the process before it prints anything on stdout: exit code 1, and a
// stderr that begins with the FATAL line.
TEST_F(Server, FatalStartsEndTheProcess) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Empty means the case runs with no server.yaml at all.
        std::string server_yaml;
        std::string stderr_start;
    };
    const std::vector<Case> cases = {
        {"unresolvable source", {"--config-repo", "file://" + (dir.path() / "no-such-repo").string()}, "",
         "FATAL: failed to resolve config source: "},
        {"unreadable server.yaml", {}, "kernel: [unclosed\n", "FATAL: failed to load config/server.yaml: "},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so a file left from an earlier pass has to go first.
        // Removing a file that does not exist is not an error.
        fs::remove(dir.path() / "config/server.yaml");
        if (!c.server_yaml.empty()) write("config/server.yaml", c.server_yaml);
        auto server = start(c.args);
        EXPECT_EQ(server->wait_exit(60s), std::optional<int>(1)) << c.name;
        // `rfind(text, 0)` can match only at position 0, so this is a prefix test; a warning
        // printed ahead of the FATAL line would fail it.
        EXPECT_EQ(server->stderr_text().rfind(c.stderr_start, 0), 0u) << c.name << ": " << server->stderr_text();
        EXPECT_EQ(server->stdout_text(), "") << c.name;
    }
}

// With no logging.filter the server's own warnings are filtered away; what
// a first start gets wrong must still show.
TEST_F(Server, FirstStartMistakesShowWhateverTheFilter) {
    // The misspelt key serves twice: it is the mistake to be reported, and it leaves
    // `logging.filter` unset, so the default filter is in force for all the checks below.
    write("config/server.yaml", "loging:\n  filter: brenlow=info\n");
    write("config/agents/typo/agent.yaml", "name: typo\ninstructons: Help.\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port, 30s)) << server->stdout_text() << server->stderr_text();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
    const std::string err = server->stderr_text();
    EXPECT_NE(err.find("WARNING: config/server.yaml: unknown key 'loging' at line 1 — ignored\n"), std::string::npos)
        << err;
    const std::string out = server->stdout_text();
    EXPECT_NE(out.find("agent file gives no template: config/agents/typo/agent.yaml: missing field `instructions` at "
                       "line 1 column 1 (unknown key 'instructons' at line 2 — ignored)"),
              std::string::npos)
        << out;
    // The agent is not served, and no built-in agent answers in its place.
    EXPECT_NE(out.find("Agent file config/agents/typo/agent.yaml did not read (line 1: missing field `instructions` "
                       "at line 1 column 1 (unknown key 'instructons' at line 2 — ignored)) — agent 'typo' is not "
                       "served until the file reads"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("loading built-in defaults"), std::string::npos) << out;
    // The default filter keeps the server's start-up lines out.
    EXPECT_EQ(out.find("Corvane v0.1.0"), std::string::npos) << out;
}

// The path should appear in the prefix only, not again inside the parser's message, while the
// position in the file must survive.
TEST_F(Server, AnUnreadableServerYamlNamesItsPathOnce) {
    write("config/server.yaml", "kernel: [unclosed\n");
    auto server = start();
    EXPECT_EQ(server->wait_exit(60s), std::optional<int>(1));
    const std::string err = server->stderr_text();
    const std::string file = "config/server.yaml";
    ASSERT_EQ(err.rfind("FATAL: failed to load " + file + ": ", 0), 0u) << err;
    // The second search starts just past the first match: the path begins at offset 22 and is 18
    // characters long, so it looks from offset 40 on. The fatal check above guarantees that the
    // first match exists.
    EXPECT_EQ(err.find(file, err.find(file) + file.size()), std::string::npos) << err;
    EXPECT_NE(err.find(" at line "), std::string::npos) << err;
}

// Two servers get the same environment, and with it the same address. The second must give up with
// exit code 1 and name the address on stdout.
TEST_F(Server, TakenPortExitsWithAnError) {
    auto first = start();
    ASSERT_TRUE(wait_healthy(port)) << first->stdout_text() << first->stderr_text();
    // A folder of its own for the second server, so that the port is the only thing the two
    // compete for.
    corvane::testkit::TempDir other;
    auto second = std::make_unique<ServerProcess>(other.path(), std::vector<std::string>{}, env);
    EXPECT_EQ(second->wait_exit(30s), std::optional<int>(1));
    EXPECT_NE(second->stdout_text().find("Failed to bind to 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << second->stdout_text() << second->stderr_text();
    // The first server must still be running and stop normally, unharmed by the failed start next
    // to it.
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(30s), std::optional<int>(0));
}

// Serves agents from a local git repository, then commits a second agent and waits for the running
// server to pick it up without a restart or a signal.
TEST_F(Server, RepositorySourceShowsItsCommitAndFollowsThePoll) {
    const fs::path origin = dir.path() / "origin";
    fs::create_directories(origin / "agents/first");
    // An ASSERT inside a lambda leaves only the lambda. A failed git command is recorded as a
    // failure, but the test body goes on.
    auto git = [&](const std::string& cmd) {
        const std::string full = "cd '" + origin.string() + "' && " + cmd + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
    };
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // `git add` reads it.
    std::ofstream(origin / "agents/first/agent.yaml") << "name: first\ninstructions: x\n";
    // The branch name is given explicitly because the test expects `main` as the ref below,
    // whatever git's default is. The identity is set in the repository since a commit needs one.
    git("git init -q -b main && git config user.email t@example.invalid && git config user.name t && git add -A && "
        "git commit -qm one");
    env["CORVANE_CONFIG_REPO"] = "file://" + origin.string();
    env["CORVANE_CONFIG_POLL"] = "1";
    // Keeps the machine's system-wide git configuration from influencing the server's git calls.
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto config = [&] { return corvane::Json::parse(http_get(port, "/health")->second)["config"]; };
    auto first = config();
    EXPECT_EQ(first["source"], "git");
    EXPECT_EQ(first["poll_secs"], 1);
    EXPECT_EQ(first["ref"], "main");
    // A full SHA-1 commit id in hex has 40 digits; a shortened one would fail.
    EXPECT_EQ(first["commit"].get<std::string>().size(), 40u);

    fs::create_directories(origin / "agents/second");
    std::ofstream(origin / "agents/second/agent.yaml") << "name: second\ninstructions: y\n";
    git("git add -A && git commit -qm two");
    bool moved = false;
    // Up to 200 tries 100 ms apart allow about 20 seconds, many times the one-second poll.
    for (int i = 0; i < 200 && !moved; ++i) {
        auto body = corvane::Json::parse(http_get(port, "/health")->second);
        // Both conditions must hold in the same answer: the new commit is reported and its second
        // template is already served.
        moved = body["config"]["commit"] != first["commit"] && body["templates_count"] == 2;
        if (!moved) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(moved) << server->stdout_text();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
}

// Over the server's own TLS the login's cookies are Secure and answers carry
// HSTS; the redirect listener opens on `listener.redirect_port` (80 unless
// set), and none opens with 0.
TEST_F(Server, OverItsOwnTlsTheLoginIsSecureAndTheRedirectPortIsASetting) {
    const auto tls = make_certificate(dir.path());
    env["CORVANE_TLS_CERT"] = tls.cert;
    env["CORVANE_TLS_KEY"] = tls.key;
    const unsigned short redirect = free_port();
    // Both passes use the same folder and port, so each must stop its server before the next
    // starts. The cast gives the list a single element type, which the loop needs to deduce it.
    for (const unsigned short setting : {redirect, static_cast<unsigned short>(0)}) {
        SCOPED_TRACE(setting);
        write("config/server.yaml", "logging:\n  filter: brenlow=info\nlistener:\n  redirect_port: " +
                                        std::to_string(setting) + "\nauth:\n  users:\n    ann: plain-pw\n");
        auto server = start();
        const std::string url = "https://127.0.0.1:" + std::to_string(port);
        bool up = false;
        for (int i = 0; i < 300 && !up; ++i) {
            // With `--cacert` and no `-k`, curl also verifies the certificate, so a 200 here shows
            // that the server is up and its certificate is accepted.
            up = curl({"-s", "--cacert", tls.cert, url + "/health"}).status == 200;
            if (!up) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(up) << server->stdout_text() << server->stderr_text();
        auto login = curl({"-s", "--cacert", tls.cert, "-H", "content-type: application/json", "--data-binary",
                           R"({"username":"ann","password":"plain-pw"})", url + "/login"});
        ASSERT_EQ(login.status, 200) << login.stdout_text;
        EXPECT_NE(login.stdout_text.find("corvane_session="), std::string::npos);
        std::istringstream head(login.stdout_text);
        std::size_t cookies = 0;
        for (std::string line; std::getline(head, line);) {
            // The match is case-sensitive and covers lower-case header names only. The count after
            // the loop keeps the Secure check from passing when no line matched.
            if (!line.starts_with("set-cookie: ")) continue;
            ++cookies;
            EXPECT_NE(line.find("; Secure"), std::string::npos) << line;
        }
        EXPECT_EQ(cookies, 2u) << login.stdout_text;
        // 365 days of 86400 seconds make 31536000.
        EXPECT_EQ(login.headers["strict-transport-security"], "max-age=31536000");
        if (setting != 0) {
            auto moved = curl({"-s", "http://127.0.0.1:" + std::to_string(setting) + "/login?next=/x"});
            EXPECT_EQ(moved.status, 301) << moved.stdout_text;
            EXPECT_EQ(moved.headers["location"], "https://127.0.0.1:" + std::to_string(setting) + "/login?next=/x");
        }
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
        const std::string out = server->stdout_text();
        // One comparison covers both passes: the line must be present exactly when the setting is
        // not 0.
        EXPECT_EQ(out.find("HTTP redirect listening on http://127.0.0.1:" + std::to_string(setting)) != std::string::npos,
                  setting != 0)
            << out;
        if (setting == 0) {
            // Broader than the check above, which looks for port 0 only: a listener opened on some
            // other port, such as the default 80, would show up here.
            EXPECT_EQ(out.find("HTTP redirect"), std::string::npos) << out;
        }
    }
}

// One TLS port has to serve both HTTP/1.1 and HTTP/2.
TEST_F(Server, ServesTlsAndHttp2WhenACertificateIsConfigured) {
    const auto tls = make_certificate(dir.path());
    env["CORVANE_TLS_CERT"] = tls.cert;
    env["CORVANE_TLS_KEY"] = tls.key;
    write("config/server.yaml", "logging:\n  filter: brenlow=info\n");
    auto server = start();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/health";
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        // `-k` skips certificate verification because this loop only waits for the server to come
        // up; the requests below verify it.
        up = curl({"-sk", "--http1.1", url}).status == 200;
        if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << server->stdout_text() << server->stderr_text();
    for (const char* version : {"--http1.1", "--http2"}) {
        auto reply = curl({"-s", "--cacert", tls.cert, version, url});
        EXPECT_EQ(reply.status, 200) << version << reply.stderr_text;
        EXPECT_EQ(corvane::Json::parse(reply.body)["ok"], true) << version;
    }
    // `--http2` lets curl fall back to HTTP/1.1 when the server does not offer HTTP/2, so the 200
    // above proves too little. The status line shows which protocol was really used.
    EXPECT_EQ(curl({"-s", "--cacert", tls.cert, "--http2", url}).status_line.rfind("HTTP/2", 0), 0u);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
    EXPECT_NE(server->stdout_text().find("Corvane HTTPS API listening on https://127.0.0.1:" + std::to_string(port)),
              std::string::npos);
}
