// HTTP routes of native plug-ins: mounting, authorisation modes, the request
// as the plug-in sees it, and the answers the server refuses to pass on.
#include <gtest/gtest.h>

#include <fstream>

#include "brenlow/plugin/routes.hpp"
#include "brenlow/plugin/settings.hpp"
#include "support/admin_fixture.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"

using namespace brenlow;
using listener::http::verb;

namespace {

constexpr const char* kTokenEnv = "CORVANE_TEST_PLUGIN_ROUTE_TOKEN";

// Both members are constructed before SetUp runs, so the capture already holds whatever loading
// the plug-in and building the first router log.
struct PluginRoutes : testkit::AdminFixture {
    corvane::platform::ScopedEnv env;
    corvane::log::ScopedCapture logs;

    void SetUp() override {
        auto loaded = corvane::plugin_host::load_plugin(CV_TEST_ROUTES_PATH);
        // Loading has to come first: the plug-in registers its routes in its init function, and
        // the router built next mounts them.
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        // One build's refusals are in the log; each request then goes
        // through a router built from the state as the case left it.
        app::build_router(state);
    }
    // Sends one request through the fixture. A non-empty method_text takes the place of the verb,
    // so a case can give its method as plain text.
    Reply request(verb method, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
                  std::string body = {}, std::string method_text = {}) {
        listener::HttpRequest req{method, target, 11};
        if (!method_text.empty()) req.method_string(method_text);
        for (auto& [k, v] : headers) req.insert(k, v);
        req.body() = std::move(body);
        // Has to follow the body, since Content-Length is worked out from it; the plug-in sees
        // that header too.
        req.prepare_payload();
        return send(std::move(req));
    }
};

}  // namespace

TEST_F(PluginRoutes, RefusedRoutesAreNotMounted) {
    // Mounting happens once per router: the refusals of this router's build.
    std::size_t relative = 0, taken = 0;
    for (const auto& r : logs->find("plugin route path must begin with /"))
        if (r.field("path") == "pt/relative") ++relative;
    // One refusal is for the built-in path /v1/agents, the other for the second registration of
    // /pt/public.
    for (const auto& r : logs->find("plugin route path is taken already")) {
        if (r.field("path") == "/v1/agents" || r.field("path") == "/pt/public") ++taken;
    }
    EXPECT_EQ(relative, 1u);
    EXPECT_EQ(taken, 2u);
    auto mode5 = logs->find("plugin route has an unknown authorisation mode");
    ASSERT_EQ(mode5.size(), 1u);
    EXPECT_EQ(mode5[0].field("path"), "/pt/mode5");
    EXPECT_EQ(mode5[0].field("mode"), "5");
    EXPECT_EQ(mode5[0].field("plugin"), "routes");

    EXPECT_EQ(request(verb::get, "/pt/mode5").status, 404);
    // The built-in route and the first registration win.
    EXPECT_EQ(request(verb::get, "/v1/agents", {{"authorization", "Bearer secret-admin"}}).json["total"], 0);
    // The first registration echoes with 200. The later one leaves the response untouched, which
    // the server answers with 500, so the status tells which of the two was mounted.
    EXPECT_EQ(request(verb::get, "/pt/public").status, 200);
}

// Each row sets the token, admin and peer state, sends one GET and compares the status. With no
// token variable configured, or no admin tokens, the guarded routes answer a loopback peer and
// refuse a remote one.
TEST_F(PluginRoutes, ModeTable) {
    struct Case {
        const char* path;
        const char* token_env;
        std::optional<std::string> value;
        bool open_admin;
        const char* peer;
        std::optional<std::string> header;
        int status;
    };
    const Case cases[] = {
        {"/pt/public", kTokenEnv, std::nullopt, false, "203.0.113.1", std::nullopt, 200},
        {"/pt/token", "", std::nullopt, false, "127.0.0.1", std::nullopt, 200},
        {"/pt/token", "", std::nullopt, false, "203.0.113.1", std::nullopt, 401},
        {"/pt/token", kTokenEnv, std::nullopt, false, "127.0.0.1", std::string("Bearer anything"), 401},
        {"/pt/token", kTokenEnv, std::string("t0k"), false, "203.0.113.1", std::string("Bearer t0k"), 200},
        {"/pt/token", kTokenEnv, std::string("t0k"), false, "203.0.113.1", std::string("Bearer   t0k  "), 200},
        {"/pt/token", kTokenEnv, std::string("t0k"), false, "203.0.113.1", std::string("bearer t0k"), 401},
        {"/pt/token", kTokenEnv, std::string("t0k"), false, "203.0.113.1", std::string("Bearer t0kx"), 401},
        {"/pt/token", kTokenEnv, std::string("t0k "), false, "203.0.113.1", std::string("Bearer t0k "), 401},
        {"/pt/admin", "", std::nullopt, false, "127.0.0.1", std::string("Bearer secret-admin"), 200},
        {"/pt/admin", "", std::nullopt, false, "127.0.0.1", std::string("Bearer wrong"), 401},
        {"/pt/admin", "", std::nullopt, true, "127.0.0.1", std::nullopt, 200},
        {"/pt/admin", "", std::nullopt, true, "203.0.113.1", std::nullopt, 401},
    };
    // Rows with open_admin clear the tokens, so the original set is kept and put back for the
    // other rows.
    const auto tokens = state->admin_tokens;
    for (const auto& c : cases) {
        plugin::kServerInbound.in(state->config).token_env = c.token_env;
        if (c.value) env.set(kTokenEnv, *c.value);
        else env.unset(kTokenEnv);
        state->admin_tokens = c.open_admin ? std::nullopt : tokens;
        peer = c.peer;
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.header) headers.emplace_back("authorization", *c.header);
        auto r = request(verb::get, c.path, headers);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.header.value_or("-") << " " << c.peer;
        if (c.status == 401 && std::string(c.path) == "/pt/token") { EXPECT_EQ(r.body, R"({"error":"unauthorized"})"); }
        // The echo handler writes this opening, so a 200 also proves that the plug-in was called
        // with the right method and path.
        if (c.status == 200) { EXPECT_TRUE(r.body.starts_with("GET\n" + std::string(c.path))) << r.body; }
    }
}

// The path stays percent-encoded, the query comes without its question mark, and header names are
// lower-cased with repeated ones side by side in sending order. The non-ASCII value of x-bin
// arrives empty, and content-length stems from prepare_payload.
TEST_F(PluginRoutes, TheRequestAsThePluginSeesIt) {
    auto r = request(verb::post, "/pt/items/a%20b?x=1&y=2",
                     {{"X-A", "one"}, {"x-b", "b"}, {"x-a", "two"}, {"x-bin", "caf\xc3\xa9"}}, "hello");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body,
              "POST\n/pt/items/a%20b\nx=1&y=2\nx-a: one\nx-a: two\nx-b: b\nx-bin: \ncontent-length: 5\nbody=5");

    for (const char* method : {"OPTIONS", "PATCH", "PURGE"}) {
        auto m = request(verb::unknown, "/pt/public", {}, {}, method);
        EXPECT_EQ(m.status, 200) << method;
        EXPECT_TRUE(m.body.starts_with(std::string(method) + "\n/pt/public\n\n")) << m.body;
    }
    // Bodies beyond the JSON routes' limit reach the plug-in whole.
    const std::string big(3 * 1024 * 1024, 'x');
    auto large = request(verb::put, "/pt/public", {}, big);
    EXPECT_EQ(large.status, 200);
    EXPECT_TRUE(large.body.ends_with("body=" + std::to_string(big.size()))) << large.body.substr(0, 200);
}

TEST_F(PluginRoutes, AnswersTheServerRefuses) {
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // Statuses 100 and 999 go out while 99 and 1000 become an empty 500, which covers both edges
    // from each side. An untouched response and a content type with a line break are replaced in
    // the same way. /pt/throws sets 201 before it throws, and that status stands with an empty
    // body.
    const Case cases[] = {
        {"/pt/untouched", 500, ""}, {"/pt/status?99", 500, ""},   {"/pt/status?100", 100, "s"},
        {"/pt/status?999", 999, "s"}, {"/pt/status?1000", 500, ""}, {"/pt/bad-type", 500, ""},
        {"/pt/throws", 201, ""},
    };
    for (const auto& c : cases) {
        auto r = request(verb::get, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        if (c.status == 500) { EXPECT_EQ(r.content_type, "") << c.target; }
    }
}

// /health is the control: its line proves that the log is being written, so a count of one means
// the plug-in request left none.
TEST_F(PluginRoutes, NoAccessLogLine) {
    state->access_log = access_log::open_access_log(dir.file("logs"), "");
    ASSERT_TRUE(state->access_log->enabled());
    EXPECT_EQ(request(verb::get, "/pt/public").status, 200);
    EXPECT_EQ(request(verb::get, "/health").status, 200);
    state->access_log->flush();
    std::ifstream in(dir.file("logs/access.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/health"), std::string::npos);
}
