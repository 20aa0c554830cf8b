// The guide's examples run: tool, route and hook files through their
// command lines, and the example configurations in the real server, which
// serves them without a warning.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include "corvane/platform/process.hpp"
#include "corvane/util/json.hpp"
#include "docs/docs_support.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::testkit;
using namespace brenlow::testkit::docs;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

Ran run(const std::string& program, std::vector<std::string> args, const fs::path& cwd) {
    corvane::platform::ProcessOptions options;
    options.cwd = cwd;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", cwd.string()}, {"TMPDIR", cwd.string()}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) options.env.emplace_back("ASAN_OPTIONS", asan);
    options.time_limit = std::chrono::seconds(120);
    auto ran = corvane::platform::run_process(program, args, options);
    if (!ran) return Ran{-1, "", "cannot start: " + ran.error()};
    return Ran{ran->exit_code, ran->stdout_text, ran->stderr_text};
}

std::string example(const std::string& rel) { return (examples_dir() / rel).string(); }

// The log lines of a level that the server printed.
std::vector<std::string> lines_with(const std::string& text, const std::string& level) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + level + " ") != std::string::npos) out.push_back(line);
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

struct Served {
    corvane::testkit::TempDir dir;
    unsigned short port = free_port();
    std::unique_ptr<ServerProcess> server;

    explicit Served(const fs::path& config_dir, std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"HOME", dir.path().string()},
                                                  {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)},
                                                  {"CORVANE_CONFIG_DIR", config_dir.string()}};
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
        for (auto& [k, v] : extra) env[k] = v;
        server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{}, env);
    }
    // Stops the server; its output.
    std::pair<std::string, std::string> stop() {
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0));
        return {server->stdout_text(), server->stderr_text()};
    }
};

}  // namespace

TEST(DocsRun, ToolRouteAndHookExamplesRunThroughTheirCommandLines) {
    corvane::testkit::TempDir dir;
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::vector<std::string> shows;
        std::vector<std::string> hides;
    };
    const std::vector<Case> cases = {
        {"json tool with a data file", PAGEDRIFT_BIN,
         {example("config/agents/shop/tools/catalogue.yaml"), R"({"query": "trail"})"},
         {"Trail 29", "Trail 27 Junior"}, {"City Glide"}},
        {"json tool with inline data", PAGEDRIFT_BIN, {example("tools/json_data.yaml"), R"({"query": "Pots"})"},
         {"Potsdam: Tue-Sat 10-18"}, {"Berlin"}},
        {"rhai script tool", PAGEDRIFT_BIN, {example("tools/script.yaml"), R"({"weight_kg": 2})"},
         {"Shipping costs 4.9 EUR"}, {}},
        {"table tool", PAGEDRIFT_BIN, {example("tools/table.yaml"), "{}"}, {"2 models"}, {}},
        {"state tool", PAGEDRIFT_BIN,
         {example("config/agents/shop/tools/notes.yaml"), R"({"value": "city bikes"})"}, {"Noting: city bikes"}, {}},
        {"rhai route", WENDPATH_BIN,
         {example("config/agents/shop/routes/orders.yaml"), R"({"path": "/ext/shop/orders/A-17"})"},
         {"A-17", "shipped"}, {}},
        {"javascript route", WENDPATH_BIN,
         {example("config/routes/opening.yaml"), R"({"path": "/ext/opening-hours?day=monday"})"}, {"monday", "19:00"},
         {}},
        {"escalation hook", GRAPNELLE_BIN, {example("hooks/escalate.yaml"), "user", "Can you do my tax return?"},
         {"KIND: escalate", "reply:      YES"}, {}},
        {"script hook", GRAPNELLE_BIN, {example("hooks/script_hook.yaml"), "user", "You idiot"},
         {"reply:      YES (57 chars"}, {}},
        {"script hook, a friendly message", GRAPNELLE_BIN, {example("hooks/script_hook.yaml"), "user", "Hello"},
         {"reply:      none"}, {}},
    };
    for (const auto& c : cases) {
        auto ran = run(c.program, c.args, dir.path());
        EXPECT_EQ(ran.status, 0) << c.name << "\n" << ran.out << ran.err;
        for (const auto& text : c.shows) EXPECT_NE(ran.out.find(text), std::string::npos) << c.name << ": " << text << "\n" << ran.out;
        for (const auto& text : c.hides) EXPECT_EQ(ran.out.find(text), std::string::npos) << c.name << ": " << text;
    }
    // The programs clean up after themselves: nothing is left in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DocsRun, TheGuidesConfigurationServesWithoutAWarning) {
    Served s(examples_dir() / "config", {{"CORVANE_ADMIN_TOKENS", "ops=docs-example-admin-token"}});
    ASSERT_TRUE(wait_healthy(s.port)) << s.server->stdout_text() << s.server->stderr_text();

    auto health = corvane::Json::parse(http_get(s.port, "/health")->second);
    EXPECT_EQ(health["templates"], corvane::Json::array({"shop"}));
    auto index = http_get(s.port, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->first, 200);
    EXPECT_NE(index->second.find("Velo Shop assistant"), std::string::npos);
    EXPECT_EQ(http_get(s.port, "/guide.html")->first, 200);
    EXPECT_EQ(http_get(s.port, "/doc-api.html")->first, 200);
    auto order = http_get(s.port, "/ext/shop/orders/A-17");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->first, 200);
    EXPECT_EQ(corvane::Json::parse(order->second)["status"], "shipped");
    auto hours = http_get(s.port, "/ext/opening-hours?day=monday");
    ASSERT_TRUE(hours);
    EXPECT_EQ(corvane::Json::parse(hours->second)["day"], "monday");
    auto gpx = http_request(s.port, "GET", "/ext/files/lakes.gpx");
    ASSERT_TRUE(gpx);
    EXPECT_EQ(gpx->status, 200);
    EXPECT_EQ(gpx->header("content-type"), std::optional<std::string>("application/gpx+xml"));
    auto me = http_request(s.port, "GET", "/v1/me", {{"Authorization", "Bearer docs-example-admin-token"}});
    ASSERT_TRUE(me);
    EXPECT_EQ(corvane::Json::parse(me->body)["role"], "admin");
    auto cron = http_request(s.port, "GET", "/v1/cron", {{"Authorization", "Bearer docs-example-admin-token"}});
    ASSERT_TRUE(cron);
    EXPECT_NE(cron->body.find("weekly-stock-check"), std::string::npos);
    EXPECT_NE(cron->body.find("wf:digest:0"), std::string::npos);

    auto [out, err] = s.stop();
    EXPECT_EQ(joined(lines_with(out, "WARN")) + joined(lines_with(out, "ERROR")), "") << out;
    EXPECT_EQ(err, "WARNING: No API key set. Agents will simulate responses.\n");
    EXPECT_NE(out.find("Markdown site loaded from "), std::string::npos) << out;
}

TEST(DocsRun, TheRepositorysExampleConfigurationStartsWithoutAWarning) {
    Served s(source_dir() / "examples" / "config");
    ASSERT_TRUE(wait_healthy(s.port)) << s.server->stdout_text() << s.server->stderr_text();
    auto index = http_get(s.port, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->first, 200);
    EXPECT_NE(index->second.find("<h1"), std::string::npos);
    auto [out, err] = s.stop();
    EXPECT_EQ(joined(lines_with(out, "WARN")) + joined(lines_with(out, "ERROR")), "") << out;
    EXPECT_EQ(err, "WARNING: No API key set. Agents will simulate responses.\n");
}

// The README's first steps on its example configuration: a user ticket, a
// streamed turn under that user, then, with the server stopped, the store
// read with pagedrift and the guide's DuckDB tool file from the server's
// working directory (Debian has no DuckDB command-line program).
TEST(DocsRun, TheReadmesFirstChatAndItsStoreRead) {
    Served s(source_dir() / "examples" / "config");
    ASSERT_TRUE(wait_healthy(s.port)) << s.server->stdout_text() << s.server->stderr_text();
    const std::vector<std::pair<std::string, std::string>> json_type = {{"content-type", "application/json"}};
    auto ticket = http_request(s.port, "POST", "/v1/user-ticket", json_type, R"({"user_id":"alice"})");
    ASSERT_TRUE(ticket);
    ASSERT_EQ(ticket->status, 200) << ticket->body;
    const auto issued = corvane::Json::parse(ticket->body);
    EXPECT_EQ(issued["user_id"], "alice");
    const std::string token = issued["token"].get<std::string>();
    EXPECT_TRUE(token.starts_with("alice.")) << token;

    auto headers = json_type;
    headers.emplace_back("x-user-token", token);
    auto chat = http_request(
        s.port, "POST", "/v1/chat/completions", headers,
        R"({"model":"assistant","stream":true,"session":"demo-1","messages":[{"role":"user","content":"Hello!"}]})");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->status, 200);
    // Without an API key the turn is simulated: its answer is empty.
    EXPECT_EQ(chat->body, "event: done\ndata: {}\n\n");
    // The session belongs to alice: another user's ticket is refused in the stream.
    auto other = http_request(s.port, "POST", "/v1/user-ticket", json_type, R"({"user_id":"bob"})");
    ASSERT_TRUE(other);
    headers.back().second = corvane::Json::parse(other->body)["token"].get<std::string>();
    auto denied = http_request(
        s.port, "POST", "/v1/chat/completions", headers,
        R"({"model":"assistant","stream":true,"session":"demo-1","messages":[{"role":"user","content":"Hi"}]})");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 200);
    EXPECT_NE(denied->body.find("session error: access denied: session demo-1 belongs to another user\","
                                "\"final\":false}"),
              std::string::npos)
        << denied->body;
    s.stop();

    auto read = run(PAGEDRIFT_BIN,
                    {example("tools/stores.yaml"),
                     R"({"sql": "SELECT session_id, template, turns, prompt_tokens, completion_tokens FROM session_history"})"},
                    s.dir.path());
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("row(s) returned"), std::string::npos) << read.out << read.err;
    EXPECT_NE(read.out.find("\"demo-1\""), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("\"assistant\""), std::string::npos) << read.out;
}
