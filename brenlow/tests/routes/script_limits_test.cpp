// What ends a route handler before its own end, through the running server:
// a regular expression that backtracks without end and an array method that
// walks four billion empty slots meet the operation limit, a handler that
// allocates without end meets the memory limits, a result nested too deeply
// to convert fails its request, and the one handler thread is free again for
// the next request.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

// The resident memory of a process, in KiB (0 when it cannot be read).
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

struct LimitedRoutes : ServerFixture {
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        ServerFixture::SetUp();
        write("config/server.yaml",
              "kernel:\n  live_reload: false\n"
              "logging:\n  filter: brenlow=info\n"
              "routes:\n  handler_threads: 1\n"
              "scripts:\n  js_memory_limit_bytes: 16777216\n  rhai_max_value_bytes: 4194304\n");
        write("config/routes/regex.js", "function handler(r) { return /^(a+)+$/.test(r.query.s); }");
        // 256 MiB when nothing stops them, 64 KiB at a time.
        write("config/routes/grow.js",
              "function handler(r) { const s = 'x'.repeat(65536); const a = [];"
              " for (let i = 0; i < 4096; i++) a.push(s + i); return a.length; }");
        write("config/routes/grow.rhai",
              "fn handler(r) { let s = \"x\"; for i in 0..16 { s += s; } let a = [];"
              " for i in 0..4096 { a.push(s); } a.len() }");
        write("config/routes/regex.yaml", "kind: http_route\npath: /ext/regex\nscript: regex.js\n");
        write("config/routes/grow_js.yaml", "kind: http_route\npath: /ext/grow/js\nscript: grow.js\n");
        write("config/routes/grow_rhai.yaml", "kind: http_route\npath: /ext/grow/rhai\nscript: grow.rhai\n");
        server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    }
    HttpAnswer get(const std::string& target) {
        auto answer = http_request(port, "GET", target);
        EXPECT_TRUE(answer) << target;
        return answer.value_or(HttpAnswer{});
    }
};

// The memory limits left at their defaults: a value nested 150,000 levels
// deep fits them.
struct EngineLimitRoutes : ServerFixture {
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        ServerFixture::SetUp();
        write("config/server.yaml",
              "kernel:\n  live_reload: false\n"
              "logging:\n  filter: brenlow=info\n"
              "routes:\n  handler_threads: 1\n");
        write("config/routes/deep.js",
              "function handler(r) { let a = []; for (let i = 0; i < 150000; i++) a = [a]; return a; }");
        write("config/routes/join.js", "function handler(r) { return new Array(4294967295).join(''); }");
        write("config/routes/hello.js", "function handler(r) { return 'hello'; }");
        write("config/routes/deep.yaml", "kind: http_route\npath: /ext/deep\nscript: deep.js\n");
        write("config/routes/join.yaml", "kind: http_route\npath: /ext/join\nscript: join.js\n");
        write("config/routes/hello.yaml", "kind: http_route\npath: /ext/hello\nscript: hello.js\n");
        server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    }
    HttpAnswer get(const std::string& target) {
        auto answer = http_request(port, "GET", target);
        EXPECT_TRUE(answer) << target << "\n" << server->stderr_text().substr(0, 20000);
        return answer.value_or(HttpAnswer{});
    }
};

}  // namespace

TEST_F(LimitedRoutes, ARunawayRegularExpressionEndsAndTheThreadServesTheNextRequest) {
    const std::string runaway = "/ext/regex?s=" + std::string(40, 'a') + "b";
    for (int round = 0; round < 3; ++round) {
        auto stopped = get(runaway);
        EXPECT_EQ(stopped.status, 500) << stopped.body;
        EXPECT_EQ(stopped.body, "");
        // the only handler thread answers at once
        auto next = get("/ext/regex?s=" + std::string(40, 'a'));
        EXPECT_EQ(next.status, 200) << next.body;
        EXPECT_EQ(next.body, "true");
    }
    EXPECT_TRUE(server->wait_output("route handler failed route=regex error="));
    EXPECT_TRUE(server->wait_output("Error: interrupted"));
}

TEST_F(LimitedRoutes, AllocatingHandlersFailWithTheEnginesErrorAndTheMemoryIsGivenBack) {
    struct Case {
        const char* target;
        const char* error;
    };
    const Case cases[] = {
        {"/ext/grow/js", "route handler failed route=grow_js error="},
        {"/ext/grow/rhai", "route handler failed route=grow_rhai error="},
    };
    for (const auto& c : cases) {
        auto answer = get(c.target);
        EXPECT_EQ(answer.status, 500) << c.target << " " << answer.body;
        EXPECT_TRUE(server->wait_output(c.error)) << c.target;
    }
    EXPECT_TRUE(server->wait_output("out of memory"));
    EXPECT_TRUE(server->wait_output("Size of array too large"));

    // Again and again: the server holds no more than it did after the first
    // round, give or take a margin far below what the handlers would take.
    const long after_first = resident_kib(server->pid());
    ASSERT_GT(after_first, 0);
    for (int round = 0; round < 4; ++round)
        for (const auto& c : cases) EXPECT_EQ(get(c.target).status, 500) << c.target;
    EXPECT_EQ(get("/health").status, 200);
    EXPECT_EQ(get("/ext/regex?s=aa").body, "true");
    const long after_all = resident_kib(server->pid());
    EXPECT_LT(after_all, after_first + 384 * 1024) << "KiB after the first round: " << after_first;
}

TEST_F(EngineLimitRoutes, ADeepResultAndAnEndlessArrayWalkFailTheRequestAndTheServerStaysUp) {
    for (int round = 0; round < 3; ++round) {
        for (const char* target : {"/ext/deep", "/ext/join"}) {
            auto failed = get(target);
            EXPECT_EQ(failed.status, 500) << target << " " << failed.body;
            EXPECT_EQ(failed.body, "") << target;
            // the only handler thread answers the next request at once
            auto next = get("/ext/hello");
            EXPECT_EQ(next.status, 200) << next.body;
            EXPECT_EQ(next.body, "hello");
        }
    }
    EXPECT_TRUE(server->wait_output("route handler failed route=deep error=Error: stack overflow"))
        << server->stdout_text();
    EXPECT_TRUE(server->wait_output("join.js' error in handler: Error: interrupted")) << server->stdout_text();
    EXPECT_EQ(get("/health").status, 200);
}
