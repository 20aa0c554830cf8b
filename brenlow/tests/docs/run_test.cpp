// The guide's examples run: tool, route and hook files through their
// command lines, and the example configurations in the real server, which
// serves them without a warning.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "corvane/platform/process.hpp"
#include "corvane/util/json.hpp"
#include "docs/docs_support.hpp"
#include "support/fake_chat_server.hpp"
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

// A command line through the shell, as an operator types it.
Ran run_shell(const std::string& command, const fs::path& cwd, const fs::path& home) {
    corvane::platform::ProcessOptions options;
    options.cwd = cwd;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"TMPDIR", home.string()}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) options.env.emplace_back("ASAN_OPTIONS", asan);
    options.time_limit = std::chrono::seconds(120);
    auto ran = corvane::platform::run_process("/bin/sh", {"-c", command}, options);
    if (!ran) return Ran{-1, "", "cannot start: " + ran.error()};
    return Ran{ran->exit_code, ran->stdout_text, ran->stderr_text};
}

// One command of a page: a "$ " line (and the lines its "\" continues on)
// with the output the page shows under it, up to the next command.
struct ShownCommand {
    std::string where;  // page and line
    std::string command;
    std::vector<std::string> output;
    std::optional<int> status;  // what a following "$ echo $?" shows
};

// Every command in the fenced blocks of the guide's pages. A block that
// first changes into a folder of the operator's own ("$ cd /srv/shop") shows
// a session elsewhere and is left out.
std::vector<ShownCommand> guide_commands() {
    std::vector<ShownCommand> out;
    for (const auto& page : files_below(docs_dir())) {
        if (page.extension() != ".md" || page.parent_path() != docs_dir()) continue;
        std::vector<std::string> lines;
        std::istringstream in(read_file(page));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].starts_with("```")) continue;
            std::size_t end = i + 1;
            while (end < lines.size() && !lines[end].starts_with("```")) ++end;
            std::vector<ShownCommand> block;
            bool elsewhere = false;
            for (std::size_t k = i + 1; k < end; ++k) {
                const std::string& line = lines[k];
                if (!line.starts_with("$ ")) {
                    if (!block.empty()) block.back().output.push_back(line);
                    continue;
                }
                std::string command = line.substr(2);
                if (command.starts_with("cd ")) elsewhere = true;
                if (command == "echo $?") {
                    if (!block.empty() && k + 1 < end) block.back().status = std::stoi(lines[++k]);
                    continue;
                }
                while (command.ends_with("\\") && k + 1 < end) command += "\n" + lines[++k];
                block.push_back({page.filename().string() + ":" + std::to_string(k + 1), command, {}, std::nullopt});
            }
            if (!elsewhere)
                for (auto& c : block) out.push_back(std::move(c));
            i = end;
        }
    }
    return out;
}

// A line as the comparison sees it: numbers and long hexadecimal runs (ids,
// tokens) stand for any such value, trailing blanks dropped.
std::string comparable(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t j = i;
        while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j]))) ++j;
        const bool has_digit =
            std::any_of(line.begin() + static_cast<std::ptrdiff_t>(i), line.begin() + static_cast<std::ptrdiff_t>(j),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (j - i >= 8 && has_digit) {
            out += "<hex>";
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(line[i]))) {
            while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
            out += "#";
        } else {
            out += line[i++];
        }
    }
    return out;
}

// The lines of `shown` that `actual` lacks, in order (a shown line must come
// after the one before it); lines with "…" stand for what the page leaves out.
std::vector<std::string> missing_lines(const std::vector<std::string>& shown, const std::string& actual) {
    std::vector<std::string> lines;
    std::istringstream in(actual);
    for (std::string line; std::getline(in, line);) lines.push_back(comparable(line));
    std::vector<std::string> missing;
    std::size_t at = 0;
    for (const auto& line : shown) {
        if (line.find("\xE2\x80\xA6") != std::string::npos || line.empty()) continue;  // "…"
        const std::string want = comparable(line);
        std::size_t found = at;
        while (found < lines.size() && lines[found] != want) ++found;
        if (found == lines.size()) {
            missing.push_back(line);
            continue;
        }
        at = found + 1;
    }
    return missing;
}

// The log lines of a level that the server printed.
std::vector<std::string> lines_with(const std::string& text, const std::string& level) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + level + " ") != std::string::npos) out.push_back(line);
    return out;
}

std::string joined_lines(const std::vector<std::string>& lines) {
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
    // The disabled job is never due: it shows no next run.
    const auto listed = corvane::Json::parse(cron->body);
    for (const auto& job : listed["jobs"]) {
        if (job["name"] == "hourly-ping") {
            EXPECT_TRUE(job["next_run"].is_null()) << job.dump();
        }
        if (job["name"] == "weekly-stock-check") {
            EXPECT_TRUE(job["next_run"].is_string()) << job.dump();
        }
    }
    // A stranger learns the agents' names, nothing more.
    auto models = corvane::Json::parse(http_get(s.port, "/v1/models")->second);
    ASSERT_EQ(models["data"].size(), 1u) << models.dump();
    EXPECT_EQ(models["data"][0]["id"], "shop");

    auto [out, err] = s.stop();
    EXPECT_EQ(joined_lines(lines_with(out, "WARN")) + joined_lines(lines_with(out, "ERROR")), "") << out;
    EXPECT_EQ(err, "WARNING: No API key set. Agents will simulate responses.\n");
    EXPECT_NE(out.find("Markdown site loaded from "), std::string::npos) << out;
    // What the start says is what the guide says it says.
    EXPECT_NE(out.find("Agent 'shop': its instructions use none of the session variables __ADMIN_TEMPLATES__, "
                       "__COUNTRY_CODE__ (a new session writes its value in place of each one that occurs)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("GET  /          Site (web/ of the config)"), std::string::npos) << out;
    EXPECT_NE(out.find("Admin API auth enabled — 1 token(s): ops"), std::string::npos) << out;
}

TEST(DocsRun, TheRepositorysExampleConfigurationStartsWithoutAWarning) {
    Served s(source_dir() / "examples" / "config");
    ASSERT_TRUE(wait_healthy(s.port)) << s.server->stdout_text() << s.server->stderr_text();
    auto index = http_get(s.port, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->first, 200);
    EXPECT_NE(index->second.find("<h1"), std::string::npos);
    // Two chats of new sessions: the variables the agent lacks are no
    // warning of every session (the start said them once).
    for (const char* session : {"first", "second"}) {
        auto chat = http_request(s.port, "POST", "/v1/chat/completions", {{"content-type", "application/json"}},
                                 std::string(R"({"model":"assistant","session":")") + session +
                                     R"(","messages":[{"role":"user","content":"Hi"}]})");
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->status, 200);
    }
    auto [out, err] = s.stop();
    EXPECT_NE(out.find("Agent 'assistant': its instructions use none of the session variables __ADMIN_TEMPLATES__ "),
              std::string::npos)
        << out;
    EXPECT_EQ(joined_lines(lines_with(out, "WARN")) + joined_lines(lines_with(out, "ERROR")), "") << out;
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

// Every command the guide's pages show runs as shown: from the repository
// root, "build/release/bin/" standing for the build's program folder, with
// the exit status and the output the page shows (compared line by line,
// numbers and ids aside). The commands that talk to a server ("curl …
// 127.0.0.1:3000") meet one on the repository's example configuration; the
// ones that read what a server keeps (its stores, its web-user secret) run
// in that server's working directory after the README's first chat, as they
// would in the repository root after `scripts/run.sh`.
TEST(DocsRun, EveryCommandTheGuideShowsRunsAsShown) {
    const auto commands = guide_commands();
    ASSERT_GE(commands.size(), 10u);
    const fs::path root = source_dir();
    corvane::testkit::TempDir home;
    // What the repository holds before: the commands leave nothing in it.
    auto listing = [&] {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(root)) out.insert(entry.path().filename().string());
        for (const auto& file : files_below(docs_dir())) out.insert(fs::relative(file, root).string());
        return out;
    };
    const auto before = listing();

    Served s(root / "examples" / "config");
    ASSERT_TRUE(wait_healthy(s.port)) << s.server->stdout_text() << s.server->stderr_text();
    const std::string programs = std::string(CORVANE_PROGRAMS_DIR) + "/";
    auto check = [&](const ShownCommand& c, const std::string& command, const fs::path& cwd) {
        SCOPED_TRACE(c.where + ": " + c.command);
        // A program of the build is called by its path from the root.
        for (const char* program : {"pagedrift", "tessfold", "grapnelle", "wendpath", "loadwren", "quirepress"}) {
            EXPECT_FALSE(c.command.starts_with(program)) << "say where " << program << " is: build/release/bin/";
        }
        auto ran = run_shell(command, cwd, home.path());
        const bool failed = std::any_of(c.output.begin(), c.output.end(), [](const std::string& l) {
            return l.starts_with("FAILED: ") || l.starts_with("ERROR: ");
        });
        EXPECT_EQ(ran.status, c.status.value_or(failed ? 1 : 0)) << ran.out << ran.err;
        const auto missing = missing_lines(c.output, ran.out + ran.err);
        EXPECT_TRUE(missing.empty()) << "shown but not printed:\n" << joined_lines(missing) << "--- printed:\n"
                                     << ran.out << ran.err;
        return ran;
    };
    auto reads_server_files = [](const std::string& command) {
        return command.find("data/web_user_secret") != std::string::npos ||
               command.find("docs/examples/tools/stores.yaml") != std::string::npos;
    };

    // The server's commands first, while no user has chatted yet.
    std::string alice_ticket;
    for (const auto& c : commands) {
        if (c.command.find("http://127.0.0.1:3000") == std::string::npos) continue;
        auto ran = check(c, replaced(c.command, "127.0.0.1:3000", "127.0.0.1:" + std::to_string(s.port)), root);
        if (c.command.find("/v1/user-ticket") != std::string::npos && c.command.find("alice") != std::string::npos)
            alice_ticket = corvane::Json::parse(ran.out)["token"].get<std::string>();
    }
    ASSERT_FALSE(alice_ticket.empty());

    // The README's first chat, then the server stops and its files are read.
    auto chat = http_request(
        s.port, "POST", "/v1/chat/completions", {{"content-type", "application/json"}, {"x-user-token", alice_ticket}},
        R"({"model":"assistant","stream":true,"session":"demo-1","messages":[{"role":"user","content":"Hello!"}]})");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->status, 200);
    s.stop();
    const std::string from_root = root.string() + "/";
    bool ticket_made = false;
    for (const auto& c : commands) {
        if (c.command.find("http://127.0.0.1:3000") != std::string::npos) continue;
        const std::string command = replaced(c.command, "build/release/bin/", programs);
        if (!reads_server_files(c.command)) {
            check(c, command, root);
            continue;
        }
        auto ran = check(c, replaced(command, " docs/", " " + from_root + "docs/"), s.dir.path());
        // A ticket made with the secret is the one the server gives.
        if (c.command.find("openssl") != std::string::npos) {
            EXPECT_NE(ran.out.find(alice_ticket), std::string::npos) << ran.out << ran.err;
            ticket_made = true;
        }
    }
    EXPECT_TRUE(ticket_made) << "the guide shows how a site's server makes a ticket";
    EXPECT_EQ(listing(), before);
}

// The guide's workflow run as the HTTP API page shows it: the body of
// POST /v1/workflows/digest/run is the run's input ({{ input.period }} in
// the first step's prompt), and an unknown workflow answers 400. The
// guide's tree is copied with its provider pointed at a fake model that
// answers the first step.
TEST(DocsRun, AWorkflowRunTakesTheBodyAsItsInput) {
    corvane::testkit::FakeChatServer model;
    corvane::Json call = {{"choices",
                           {{{"delta",
                              {{"tool_calls",
                                {{{"index", 0},
                                  {"id", "c1"},
                                  {"function", {{"name", "job_done"}, {"arguments", R"({"questions":[]})"}}}}}}}}}}}};
    corvane::Json end = {{"choices", {{{"delta", corvane::Json::object()}, {"finish_reason", "tool_calls"}}}},
                         {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 5}}}};
    corvane::testkit::ScriptedResponse answer;
    answer.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump())};
    model.enqueue(answer);

    corvane::testkit::TempDir tree;
    fs::copy(examples_dir() / "config", tree.path() / "config", fs::copy_options::recursive);
    const fs::path server_yaml = tree.path() / "config" / "server.yaml";
    const std::string original = read_file(server_yaml);
    const std::string provider = "http://127.0.0.1:8089/v1";
    ASSERT_NE(original.find(provider), std::string::npos);
    std::ofstream(server_yaml, std::ios::trunc) << replaced(original, provider, model.base_url());

    Served s(tree.path() / "config",
             {{"CORVANE_ADMIN_TOKENS", "ops=docs-example-admin-token"}, {"CORVANE_API_KEY", "fake-key"}});
    ASSERT_TRUE(wait_healthy(s.port)) << s.server->stdout_text() << s.server->stderr_text();
    const std::vector<std::pair<std::string, std::string>> admin = {
        {"authorization", "Bearer docs-example-admin-token"}, {"content-type", "application/json"}};

    auto unknown = http_request(s.port, "POST", "/v1/workflows/nope/run", admin, R"({"period":"week"})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(unknown->body, R"({"error":"unknown workflow 'nope'","ok":false})");

    auto started = http_request(s.port, "POST", "/v1/workflows/digest/run", admin, R"({"period":"week"})");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    const std::string id = corvane::Json::parse(started->body)["id"].get<std::string>();

    // The run ends: its first step asked the model with the body's period.
    std::string status = "running";
    const auto deadline = std::chrono::steady_clock::now() + kServerStartWait;
    while (status == "running" && std::chrono::steady_clock::now() < deadline) {
        auto run = http_request(s.port, "GET", "/v1/workflows/runs/" + id, admin);
        ASSERT_TRUE(run);
        status = corvane::Json::parse(run->body).value("status", "");
        if (status == "running") std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, "success");
    const auto requests = model.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.front().body.find("List the three commonest customer questions of this week."),
              std::string::npos)
        << requests.front().body;
    s.stop();
}
