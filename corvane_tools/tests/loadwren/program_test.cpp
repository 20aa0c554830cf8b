// The loadwren program end to end: the real server, started by loadwren or
// by the test, answering with a scripted model service; and scripted HTTP
// peers for what the real server never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvane/util/json.hpp"
#include "program_support.hpp"
#include "raw_responder.hpp"
#include "re.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

using namespace loadwren::testkit;
using namespace std::chrono_literals;
using corvane::Json;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;
namespace fs = std::filesystem;

namespace {

// The model's streamed answer: the pieces, then usage.
ScriptedResponse answer(const std::vector<std::string>& pieces, int prompt = 10, int completion = 5, int cached = 0) {
    ScriptedResponse r;
    // This marker opens the model's text but is not part of the reply: neither the printed answer
    // nor `response_len` includes it.
    r.chunks.push_back(corvane::testkit::sse_text_chunk("<ANSWER>\n"));
    for (const auto& p : pieces) r.chunks.push_back(corvane::testkit::sse_text_chunk(p));
    Json usage = {{"prompt_tokens", prompt}, {"completion_tokens", completion}};
    // The member is left out at zero, so the default answer is one from a model that reports
    // nothing about caching.
    if (cached) usage["prompt_tokens_details"] = {{"cached_tokens", cached}};
    r.chunks.push_back(corvane::testkit::sse_data(
        Json({{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}, {"usage", usage}}).dump()));
    r.chunks.push_back("data: [DONE]\n\n");
    return r;
}

ScriptedResponse tool_call(const std::string& name) {
    // The first event names the tool with empty arguments; the second ends the round with the
    // reason "tool_calls". The server then asks the model again, so a script needs another answer
    // after this one.
    Json call = {{"choices", {{{"delta", {{"tool_calls", {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", name}, {"arguments", "{}"}}}}}}}}}}}};
    Json end = {{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
    ScriptedResponse r;
    r.chunks = {corvane::testkit::sse_data(call.dump()), corvane::testkit::sse_data(end.dump()), "data: [DONE]\n\n"};
    return r;
}

// A directory in which the server can start: its provider address points at the fake model, which
// is constructed before the constructor body writes that address into the config.
struct Workspace {
    corvane::testkit::TempDir dir;
    FakeChatServer model;

    Workspace() {
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: test-key\n  model: scripted\n"
                                        "kernel:\n  live_reload: false\n");
        write("config/agents/shop/agent.yaml", "name: shop\ninstructions: Help.\ntools: [lookup]\n");
    }
    void write(const std::string& rel, const std::string& text) const {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel, std::ios::binary) << text;
    }
    // The one report file the run wrote.
    std::string report() const {
        // Directory order is not fixed, so this suits a workspace with a single report. With none
        // it returns an empty text, which the caller has to check.
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("bench_report_")) return slurp(e.path());
        return {};
    }
};

// Three scenarios with four turns. Links is meant to fail, and ДОСТАВКА in capitals must match
// "Доставка" in the answer, since `contains` ignores case.
const char* kBench = R"(name: smoke
model: shop
scenarios:
  - name: Links
    turns:
      - user: links please
        assert:
          min_links: 2
          valid_urls: true
  - name: Conversation
    turns:
      - user: first question
        assert:
          contains: [ДОСТАВКА]
      - user: second question
  - name: Tools
    turns:
      - user: use the tool
)";

void script_model(FakeChatServer& model) {
    // One https link counts toward the two required. The ftp link is neither counted nor called
    // bad, and "http:/bad." is reported without its final dot.
    model.respond_to("links please", {answer({"See [docs](https://docs.example) and [old](ftp://x). ", "Or http:/bad."})});
    // The two pieces must be joined to give the reply; the numbers are 1000 prompt and 200
    // completion tokens, 600 of the prompt cached.
    model.respond_to("first question", {answer({"Доставка ", "завтра."}, 1000, 200, 600)});
    model.respond_to("second question", {answer({"Second answer."}, 30, 7)});
    model.respond_to("use the tool", {tool_call("lookup"), answer({"Done with tools."})});
}

// The report with its times made fixed.
std::string normalised(std::string report) {
    // Durations differ from run to run. The command is made fixed as well, so that the report can
    // be compared with the golden file byte for byte.
    report = re_replace(report, R"("elapsed_secs": [0-9.e+-]+)", "\"elapsed_secs\": 1.5");
    report = re_replace(report, R"("elapsed_ms": [0-9]+)", "\"elapsed_ms\": 7");
    report = re_replace(report, R"("command": "[^"]*")", "\"command\": \"loadwren\"");
    return report;
}

}  // namespace

TEST(LoadwrenProgram, StartsTheServerRunsTheScenariosAndStopsIt) {
    Workspace ws;
    ws.write("config/agents/shop/bench/smoke.yaml", kBench);
    script_model(ws.model);
    const auto port = brenlow::testkit::free_port();
    // One scenario at a time keeps the printed blocks and the report's results in file order, on
    // which the comparisons below depend.
    auto run = run_loadwren(ws.dir.path(), {"--port=" + std::to_string(port), "--parallel=1"});
    // A failed assertion in a scenario does not change the exit code; Links fails here and the
    // program still returns 0.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(no_server_in(ws.dir.path()));

    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Every duration followed by a space becomes 0.1s, so the lines can be compared as fixed text.
    const std::string out = re_replace(run.out, R"(\d+\.\ds )", "0.1s ");
    // The token counts are prompt plus completion: 10 + 5 = 15, 1000 + 200 = 1200 and 30 + 7 = 37.
    // Only a failed turn prints its reply, on the line below it.
    const std::string expected_head =
        "Spawning server on " + address + "...\nServer ready.\n\n"
        "\u2550\u2550\u2550 Loadwren \u2550\u2550\u2550\n  scenarios: 1 files, 3 available, parallel: 1, timeout: 90s\n\n"
        "  \u2717 [1/1] links please \u2014 0.1s 15tok $0.0000 | 1 links | FAIL: links 1 < 2; bad URLs: [\"http:/bad\"]\n"
        "    \u250A See [docs](https://docs.example) and [old](ftp://x). Or http:/bad.\n"
        "  \u2713 [1/2] first question \u2014 0.1s  (600 cached)1200tok $0.0001\n"
        "  \u2713 [2/2] second question \u2014 0.1s 37tok $0.0000\n"
        "  -- Conversation: 2/2 turns\n";
    EXPECT_TRUE(out.starts_with(expected_head)) << out;
    EXPECT_NE(out.find("  \u2713 [1/1] use the tool \u2014 0.1s "), std::string::npos) << out;
    // The first 3 counts scenarios, but the two marks count turns: four turns, of which three
    // passed and one failed.
    EXPECT_NE(out.find("| 1 tools | 2 rounds\n\nShutting down...\n\u2550\u2550\u2550 3 scenarios, 3 \u2713, 1 \u2717, "),
              std::string::npos)
        << out;
    EXPECT_TRUE(re_search(out, "\u2550\u2550\u2550  Report \u2192 bench_report_\\d{8}_\\d{6}\\.json\n$"))
        << out;
    // The trace and the progress lines go to standard error.
    EXPECT_NE(run.err.find("\n\u25B6 [2/2] second question\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("  [http] POST http://" + address + "/v1/chat/completions session=bench-shop-"),
              std::string::npos);
    EXPECT_NE(run.err.find("  [tool_call] "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("  [done] \u2713 stream-end"), std::string::npos);

    // The second question went to the model after the first and its answer,
    // in the same server session.
    bool carried = false;
    for (const auto& r : ws.model.requests()) {
        const Json body = Json::parse(r.body);
        std::vector<std::string> said;
        // System messages and messages without plain text are left out, which leaves the
        // conversation itself.
        for (const auto& m : body["messages"])
            if (m.value("role", "") != "system" && m.contains("content") && m["content"].is_string())
                said.push_back(m["content"].get<std::string>());
        // Picks the request that asks the second question, since the model also received those of
        // the other turns.
        if (said.empty() || said.back() != "second question") continue;
        std::string joined;
        // Each message gets a bar in front, so "|first question|" matches only a whole message
        // with another after it.
        for (const auto& t : said) joined += "|" + t;
        EXPECT_NE(joined.find("|first question|"), std::string::npos) << joined;
        EXPECT_LT(joined.find("|first question|"), joined.find("Доставка завтра.")) << joined;
        // Without this flag the test would pass even if no request with the second question had
        // been found.
        carried = true;
    }
    EXPECT_TRUE(carried);

    const std::string report = ws.report();
    ASSERT_FALSE(report.empty());
    const Json parsed = Json::parse(report);
    // `total` counts scenarios, while `passed` and `failed` count turns.
    EXPECT_EQ(parsed["total"], 3);
    EXPECT_EQ(parsed["passed"], 3);
    EXPECT_EQ(parsed["failed"], 1);
    // The length is in bytes, not characters: 14 Cyrillic letters of two bytes each, a space and a
    // dot make 30.
    EXPECT_EQ(parsed["results"][1]["response_len"], std::string("Доставка завтра.").size());
    EXPECT_EQ(parsed["results"][1]["cached_tokens"], 600);
    // Results are listed by turn, so the single turn of Tools comes fourth, after one of Links and
    // two of Conversation.
    EXPECT_EQ(parsed["results"][3]["tool_calls"], 1);
    std::ifstream golden(std::string(LOADWREN_TEST_DIR) + "/report_golden.json", std::ios::binary);
    std::stringstream want;
    want << golden.rdbuf();
    // On a mismatch the normalised report is printed, in the same form as the golden file.
    EXPECT_EQ(normalised(report), want.str()) << normalised(report);
}

TEST(LoadwrenProgram, ReachesARunningServerByUrl) {
    Workspace ws;
    ws.write("config/agents/shop/bench/smoke.yaml",
             "name: s\nmodel: shop\nscenarios:\n  - name: One\n    turns:\n      - user: hello\n");
    ws.model.respond_to("hello", {answer({"Hi."})});
    const auto port = brenlow::testkit::free_port();
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", ws.dir.path().string()},
                                              {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
    // Handed on explicitly, so that a build with AddressSanitizer runs this server under the same
    // settings as the test.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    brenlow::testkit::ServerProcess server(ws.dir.path(), {}, env);
    // loadwren is started only once the server answers; sooner, it would print the warning for an
    // unreachable address.
    ASSERT_TRUE(brenlow::testkit::wait_healthy(port)) << server.stdout_text() << server.stderr_text();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // All three slashes at the end are dropped, as the printed address shows.
    auto run = run_loadwren(ws.dir.path(), {"--url=" + base + "///"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with("Connecting to " + base + "...\nServer reachable.\n\n")) << run.out;
    EXPECT_NE(run.out.find("  \u2713 [1/1] hello"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nShutting down...\n"), std::string::npos);

    // A path prefix is kept (without its last "/"): the server has no such route.
    auto prefixed = run_loadwren(ws.dir.path(), {"--url=" + base + "/api/"});
    // The 404 fails the turn, not the program, so the exit code is still 0.
    ASSERT_EQ(prefixed.exit_code, 0) << prefixed.err;
    EXPECT_TRUE(prefixed.out.starts_with("Connecting to " + base + "/api...\n")) << prefixed.out;
    EXPECT_NE(prefixed.out.find("| FAIL: error: HTTP 404 Not Found | ERROR: HTTP 404 Not Found\n"), std::string::npos)
        << prefixed.out;
    EXPECT_EQ(servers_in(ws.dir.path()).size(), 1u);  // the test's own server is left alone
}

TEST(LoadwrenProgram, UnreachableUrlOnlyWarns) {
    corvane::testkit::TempDir dir;
    // A port on which connections are refused, so the check fails at once instead of waiting.
    const std::string base = "http://127.0.0.1:" + std::to_string(corvane::testkit::refused_port());
    auto run = run_loadwren(dir.path(), {"--url=" + base});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "\u26A0 Server at " + base + " is not responding; continuing anyway.\n");
    auto empty = run_loadwren(dir.path(), {"--url="});
    EXPECT_EQ(empty.exit_code, 0);
    // An empty address still selects the mode that connects and starts no server, which is why the
    // message has two spaces where the address would stand.
    EXPECT_EQ(empty.err, "\u26A0 Server at  is not responding; continuing anyway.\n");
    EXPECT_TRUE(empty.out.starts_with("Connecting to ...\n\u2550\u2550\u2550 Loadwren")) << empty.out;
}

TEST(LoadwrenProgram, NoBenchFiles) {
    // A 500 still counts as reachable: the check asks whether something answers, not whether it is
    // healthy.
    RawResponder health([](const std::string&) { return RawAnswer{{"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}}; });
    corvane::testkit::TempDir dir;
    auto run = run_loadwren(dir.path(), {"--url=" + health.base_url()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string head = "Connecting to " + health.base_url() + "...\nServer reachable.\n\n"
        "\u2550\u2550\u2550 Loadwren \u2550\u2550\u2550\n  scenarios: 0 files, 0 available, parallel: 4, timeout: 90s\n\n"
        "\nShutting down...\n"
        "\u2550\u2550\u2550 0 scenarios, 0 \u2713, 0 \u2717, 0.0s, 0 prompt (0 cached) + 0 completion = 0 tok, $0.0000 "
        "\u2550\u2550\u2550  Report \u2192 bench_report_";
    EXPECT_TRUE(run.out.starts_with(head)) << run.out;
    EXPECT_TRUE(re_search(run.out, R"(bench_report_\d{8}_\d{6}\.json\n$)")) << run.out;
    // The directory started empty, so the first entry is the report. If there were none, parsing
    // the empty text would throw and fail the test.
    const Json report = Json::parse([&] {
        for (const auto& e : fs::directory_iterator(dir.path())) return slurp(e.path());
        return std::string();
    }());
    EXPECT_EQ(report["total"], 0);
    EXPECT_EQ(report["results"], Json::array());
}

TEST(LoadwrenProgram, FiltersLimitAndParallelOne) {
    // A peer that answers every turn at once with the question's text.
    RawResponder server([](const std::string& request) {
        // The GET is the reachability check; other requests are taken as chat calls with a JSON
        // body.
        if (request.starts_with("GET ")) return RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}};
        // The body begins after the blank line that ends the headers, four bytes past the start of
        // that mark.
        const Json body = Json::parse(request.substr(request.find("\r\n\r\n") + 4));
        // The last message is the turn's question; sending it back makes a complete answer without
        // a model.
        const std::string text = body["messages"].back()["content"];
        return RawAnswer{{chunked_head("200 OK"),
                          chunk("event: token\ndata: " + Json{{"content", text}}.dump() + "\n\nevent: done\ndata: {}\n\n"),
                          "0\r\n\r\n"}};
    });
    corvane::testkit::TempDir dir;
    auto write = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel, std::ios::binary) << text;
    };
    write("config/agents/a/bench/one.yaml",
          "name: a\nmodel: Shop-Main\nscenarios:\n"
          "  - name: Refund flow\n    turns:\n      - user: r1\n"
          "  - name: Delivery\n    turns:\n      - user: d1\n"
          "  - name: Greeting\n    turns:\n      - user: g1\n");
    write("config/agents/b/bench/two.yaml", "name: b\nmodel: blog\nscenarios:\n  - name: REFUND check\n    turns:\n      - user: b1\n");
    const std::string url = "--url=" + server.base_url();

    // Collects the questions of passed single-turn scenarios. They are sorted because up to four
    // scenarios run at once and may finish in any order.
    auto ran = [](const std::string& out) {
        auto users = re_group(out, R"(  \x{2713} \[1/1\] (\w+) )");
        std::sort(users.begin(), users.end());
        return users;
    };
    auto run = run_loadwren(dir.path(), {url, "--name=Refund|delivery"});
    // "4 available" is the count before filtering, and the filter is printed in lower case.
    EXPECT_NE(run.out.find("scenarios: 2 files, 4 available, matching \"refund|delivery\", parallel: 4"), std::string::npos)
        << run.out;
    // Each part between the bars is looked for in the scenario's name without regard to case;
    // Greeting contains neither.
    EXPECT_EQ(ran(run.out), (std::vector<std::string>{"b1", "d1", "r1"}));

    // The agent filter matches inside "Shop-Main" regardless of case, and the limit then keeps the
    // first two of its three scenarios.
    run = run_loadwren(dir.path(), {url, "--agent=SHOP", "--max=2", "--parallel=1"});
    EXPECT_NE(run.out.find(" agent=\"shop\", max 2, parallel: 1,"), std::string::npos) << run.out;
    EXPECT_EQ(ran(run.out), (std::vector<std::string>{"d1", "r1"}));
    // One after the other: each block comes before the next scenario's first request.
    EXPECT_NE(run.out.find("[1/1] r1"), std::string::npos);
    EXPECT_LT(run.out.find("[1/1] r1"), run.out.find("[1/1] d1"));

    // Unlike the name filter, this one is not split at the bar: no model name contains "shop|blog"
    // as a whole.
    run = run_loadwren(dir.path(), {url, "--agent=shop|blog"});
    EXPECT_EQ(ran(run.out), std::vector<std::string>{});
    // The part after the bar is empty and matches every name. None of the four names contains an
    // "a", so all the hits come from that empty part.
    run = run_loadwren(dir.path(), {url, "--name=a|"});
    EXPECT_EQ(ran(run.out).size(), 4u);
}

TEST(LoadwrenProgram, TurnTimeLimit) {
    Workspace ws;
    ws.write("config/agents/shop/bench/slow.yaml",
             "name: s\nmodel: shop\nscenarios:\n  - name: Slow\n    turns:\n      - user: slow one\n      - user: never\n");
    auto slow = answer({"late"});
    // The model stays silent for 5 seconds, longer than the 2 allowed, so the turn ends before any
    // token arrives.
    slow.delay_before_head = 5s;
    ws.model.respond_to("slow one", {slow});
    auto run = run_loadwren(ws.dir.path(), {"--port=" + std::to_string(brenlow::testkit::free_port()), "--timeout=2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The duration must begin with "2.", which shows that the turn was cut at its limit and did
    // not wait for the late answer.
    EXPECT_TRUE(re_search(run.out, R"(  \x{2717} \[1/2\] slow one \x{2014} 2\.\ds 0tok \$0\.0000 \| FAIL: error: timeout 2s \| ERROR: timeout 2s\n)"))
        << run.out;
    // A turn that ends in an error stops its scenario, so the second question is neither asked nor
    // printed.
    EXPECT_EQ(run.out.find("never"), std::string::npos);
    EXPECT_TRUE(no_server_in(ws.dir.path()));
}

TEST(LoadwrenProgram, PortTakenStopsWithTheServersError) {
    Workspace ws;
    // Bound, not listening: the server cannot bind it, and nothing answers there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one; getsockname then tells
    // which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    // The socket stays open until the program has ended; closing it earlier would free the port
    // and let the server start.
    auto run = run_loadwren(ws.dir.path(), {"--port=" + std::to_string(port)});
    ::close(fd);
    // A server that fails to start gives exit code 101, unlike failed turns, which leave it at 0.
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_TRUE(re_search(run.err, "^Server exited early with exit code: \\d+\\. Port " + std::to_string(port) +
                                       " likely in use\\.\nStderr: "))
        << run.err;
    // Nothing follows the first line, so no scenario was run after the failed start.
    EXPECT_EQ(run.out, "Spawning server on 127.0.0.1:" + std::to_string(port) + "...\n");
    EXPECT_TRUE(no_server_in(ws.dir.path()));
}

TEST(LoadwrenProgram, PortZeroGivesUpAfterThirtyAttempts) {
    Workspace ws;
    const auto t0 = std::chrono::steady_clock::now();
    auto run = run_loadwren(ws.dir.path(), {"--port=0"});
    // The bound is a second below the 30 in the message, which leaves room for timing differences
    // between attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 29s);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err, "Server didn't start within 30s. Port 0 may be in use.\n");
    EXPECT_TRUE(no_server_in(ws.dir.path()));
}

TEST(LoadwrenProgram, SignalsEndTheStartedServer) {
    // Each signal gets its own workspace, so servers_in cannot pick up a process from the previous
    // round.
    for (int sig : {SIGINT, SIGTERM}) {
        Workspace ws;
        ws.write("config/agents/shop/bench/slow.yaml",
                 "name: s\nmodel: shop\nscenarios:\n  - name: Slow\n    turns:\n      - user: hold\n");
        ScriptedResponse held;  // the answer begins and never ends, until the server goes
        held.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n")};
        held.hold_open = true;
        ws.model.respond_to("hold", {held});
        LoadwrenProcess program(ws.dir.path(), {"--port=" + std::to_string(brenlow::testkit::free_port())});
        // Waiting for this line makes sure that the signal arrives after the server has started.
        ASSERT_TRUE(program.wait_output("Server ready.", 60s)) << program.out();
        // Without this check, the search for leftover servers below could pass simply because none
        // was ever found.
        ASSERT_FALSE(servers_in(ws.dir.path()).empty());
        program.signal(sig);
        // The codes are 130 for SIGINT and 143 for SIGTERM. The 30 seconds are shorter than the
        // default turn limit of 90, so the exit must come from the signal and not from the held
        // turn timing out.
        EXPECT_EQ(program.wait_exit(30s), 128 + sig) << program.out();
        EXPECT_TRUE(no_server_in(ws.dir.path())) << sig;
    }
}

TEST(LoadwrenProgram, KilledProgramTakesTheServerWithIt) {
    Workspace ws;
    ws.write("config/agents/shop/bench/slow.yaml",
             "name: s\nmodel: shop\nscenarios:\n  - name: Slow\n    turns:\n      - user: hold\n");
    ScriptedResponse held;
    held.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n")};
    held.hold_open = true;
    ws.model.respond_to("hold", {held});
    LoadwrenProcess program(ws.dir.path(), {"--port=" + std::to_string(brenlow::testkit::free_port())});
    ASSERT_TRUE(program.wait_output("Server ready.", 60s)) << program.out();
    // SIGKILL cannot be caught, so the program has no chance to stop its server; the server has to
    // end without that help.
    program.signal(SIGKILL);
    // SIGKILL is 9, so the status is 137.
    EXPECT_EQ(program.wait_exit(10s), 128 + SIGKILL);
    EXPECT_TRUE(no_server_in(ws.dir.path(), 20s));
}
