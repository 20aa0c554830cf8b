// Custom routes through the running server: selection, methods, path
// parameters, access modes, limits, failures, the request object, the
// answer envelope in both script languages, and the route in the access log.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "corvane/duckdb/connection.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Written into the server's configuration as the admin token `ops`; routes with `auth: bearer` are
// expected to accept it.
constexpr const char* kAdminToken = "tok-ops-0123456789abcdef";
// Reaches the server through the SHOP_TOKEN variable and opens the route that names this variable,
// not the admin ones.
constexpr const char* kShopToken = "shop-secret-token";

// Returns what the script sees of a request, so that tests can compare it as JSON. The print for
// paths ending in /small leaves a trace in the output, by which a test counts how often the script
// ran.
constexpr const char* kEchoRhai = R"(
fn handler(request) {
    if request.path.ends_with("/small") { print("small handler ran"); }
    #{ body: #{ route: request.config.name, params: request.params, method: request.method, path: request.path,
                query: request.query, headers: request.headers, json: request.json, body: request.body,
                user: request.user, user_id: request.user_id, caller: caller() } }
}
)";

// Gives the same keys as the Rhai script, so one set of checks serves both languages. It has no
// print, because /limits/small is served by the Rhai one.
constexpr const char* kEchoJs = R"(
function handler(request) {
    return { body: { route: request.config.name, params: request.params, method: request.method, path: request.path,
                     query: request.query, headers: request.headers, json: request.json, body: request.body,
                     user: request.user, user_id: request.user_id, caller: caller() } };
}
)";

// The last path segment picks one form of return value: a full envelope, a bare value, a bad
// status, a bad header. The names are those of the table in EnvelopeInBothLanguages and must be
// changed together with it.
constexpr const char* kEnvelopeRhai = R"(
fn handler(request) {
    let c = request.params.case;
    if c == "created" { return #{ status: 201, headers: #{ "x-id": 7 }, body: #{ ok: true } }; }
    if c == "s99" { return #{ status: 99, body: "x" }; }
    if c == "s404f" { return #{ status: 404.0, body: "x" }; }
    if c == "s4045" { return #{ status: 404.5, body: "x" }; }
    if c == "nobody" { return #{ status: 404, body: () }; }
    if c == "text" { return "hello"; }
    if c == "array" { return [1, 2]; }
    if c == "null" { return (); }
    if c == "ctype" { return #{ headers: #{ "Content-Type": "text/html" }, body: "<b>hi</b>" }; }
    if c == "lf" { return #{ headers: #{ "x-bad": "a\nb", "x-good": "ok" }, body: "h" }; }
    if c == "object" { return #{ ok: true }; }
    if c == "codec" { return url_decode("a%20b%2Fc+d%zz") + "|" + urlencode("a b/\u00e9"); }
    "unknown case"
}
)";

// Repeats the Rhai cases under the same names. Differences between the languages, such as 404.0,
// are left to the expected values and not hidden here.
constexpr const char* kEnvelopeJs = R"(
function handler(request) {
    switch (request.params.case) {
        case "created": return { status: 201, headers: { "x-id": 7 }, body: { ok: true } };
        case "s99": return { status: 99, body: "x" };
        case "s404f": return { status: 404.0, body: "x" };
        case "s4045": return { status: 404.5, body: "x" };
        case "nobody": return { status: 404, body: null };
        case "text": return "hello";
        case "array": return [1, 2];
        case "null": return null;
        case "ctype": return { headers: { "Content-Type": "text/html" }, body: "<b>hi</b>" };
        case "lf": return { headers: { "x-bad": "a\nb", "x-good": "ok" }, body: "h" };
        case "object": return { ok: true };
        case "codec": return url_decode("a%20b%2Fc+d%zz") + "|" + urlencode("a b/\u00e9");
    }
    return "unknown case";
}
)";

// Writes a configuration and starts a server process for each test, so logs and output begin empty
// and one test's requests cannot show up in the next.
struct RouteServer : ServerFixture {
    std::unique_ptr<ServerProcess> server;

    void SetUp() override {
        // write, env, port and start() come from the base fixture, so its own preparation has to
        // run first.
        ServerFixture::SetUp();
        // Live reload is off, so every file has to be written before start(). The filter keeps
        // brenlow at info, which lets through the WARN and ERROR lines that the tests wait for.
        write("config/server.yaml",
              std::string("kernel:\n  live_reload: false\n"
                          "auth:\n  admin_tokens:\n    ops: ") + kAdminToken +
                  "\n  web_user_secret_env: ROUTE_TEST_SECRET\n"
                  "logging:\n  filter: brenlow=info,corvane::script=debug\n"
                  "routes:\n  handler_threads: 4\n");
        // A route that belongs to an agent and not to the server as a whole: its scope in the
        // access log and its caller's template are both `shop`.
        write("config/agents/shop/agent.yaml", "name: shop\ninstructions: Sell.\nroute_files: [routes/me.yaml]\n");
        // The script path is taken from the folder of the route file: three steps up from
        // config/agents/shop/routes is config, which leads to config/routes/echo.rhai.
        write("config/agents/shop/routes/me.yaml",
              "kind: http_route\nname: shop_me\npath: /ext/shop/me\nauth: user\nscript: ../../../routes/echo.rhai\n");
        write("config/routes/echo.rhai", kEchoRhai);
        write("config/routes/echo.js", kEchoJs);
        write("config/routes/envelope.rhai", kEnvelopeRhai);
        write("config/routes/envelope.js", kEnvelopeJs);
        // Sleeps for 1000 ms under a limit of 100 ms. The print comes after the sleep, so its line
        // shows that the script went on after the client had its answer.
        write("config/routes/slow.rhai",
              "fn handler(request) { sleep_ms(1000); print(\"slow handler finished\"); \"late\" }");
        // Fails by calling a function that does not exist, while throw.js below fails by an
        // exception of its own; both must look alike to the client.
        write("config/routes/fail.rhai", "fn handler(request) { no_such_function(request) }");
        write("config/routes/throw.js", "function handler(request) { throw new Error(\"boom\"); }");
        write("config/routes/docs/index.html", "<h1>docs</h1>");
        // Exactly 10 bytes, which the Content-Length check in the static test relies on.
        write("config/routes/docs/app.js", "let x = 1;");
        // The numbers name the files and set the order of registration, on which equal matches
        // depend: eq_x in 05 wins over eq_y in 06. Renumbering a row can therefore change which
        // route answers.
        const struct {
            const char* file;
            const char* name;
            const char* method;
            const char* path;
            const char* script;
            // Further YAML lines, each with its own newline, since they are appended to the file
            // as they stand.
            const char* extra;
        } routes[] = {
            {"01", "users", "GET", "/api/users/:id", "echo.rhai", ""},
            {"02", "api_rest", "GET", "/api/*rest", "echo.rhai", ""},
            {"03", "rest_first", "GET", "/api2/*rest", "echo.rhai", ""},
            {"04", "users_second", "GET", "/api2/users/:id", "echo.rhai", ""},
            {"05", "eq_x", "GET", "/eq/:x", "echo.rhai", ""},
            {"06", "eq_y", "GET", "/eq/:y", "echo.rhai", ""},
            {"07", "star", "*", "/m/star", "echo.rhai", ""},
            {"08", "get_lower", "get", "/m/get", "echo.rhai", ""},
            {"09", "post", "POST", "/m/post", "echo.rhai", ""},
            {"10", "files", "GET", "/f/*rest", "echo.rhai", ""},
            {"11", "named", "GET", "/g/:name", "echo.rhai", ""},
            {"12", "bearer", "GET", "/auth/bearer", "echo.rhai", "auth: bearer\n"},
            {"13", "env", "GET", "/auth/env", "echo.rhai", "auth: token_env\ntoken_env: SHOP_TOKEN\n"},
            {"14", "unset", "GET", "/auth/unset", "echo.rhai", "auth: token_env\ntoken_env: ROUTE_TEST_UNSET\n"},
            {"15", "small", "POST", "/limits/small", "echo.rhai", "max_body_bytes: 10\n"},
            {"16", "slow", "GET", "/limits/slow", "slow.rhai", "timeout_ms: 100\n"},
            {"17", "fail", "GET", "/err/fail", "fail.rhai", ""},
            {"18", "throw", "GET", "/err/throw", "throw.js", ""},
            {"19", "env_rhai", "GET", "/envelope/rhai/:case", "envelope.rhai", ""},
            {"20", "env_js", "GET", "/envelope/js/:case", "envelope.js", ""},
            {"21", "echo_rhai", "*", "/echo/rhai", "echo.rhai", ""},
            {"22", "echo_js", "*", "/echo/js", "echo.js", ""},
            {"23", "deep_rhai", "POST", "/deep/rhai", "echo.rhai", "max_body_bytes: 4194304\n"},
            {"24", "deep_js", "POST", "/deep/js", "echo.js", "max_body_bytes: 4194304\n"},
        };
        // The method is quoted because a bare `*` would start an alias in YAML. For row 07 the
        // file reads `method: '*'`.
        for (const auto& r : routes)
            write(std::string("config/routes/") + r.file + ".yaml",
                  std::string("kind: http_route\nname: ") + r.name + "\nmethod: '" + r.method + "'\npath: " + r.path +
                      "\nscript: " + r.script + "\n" + r.extra);
        // Serves the docs folder beside the route files. The index answers a request that names no
        // file, and the 3600 seconds come back in Cache-Control.
        write("config/routes/30.yaml",
              "kind: static_route\nname: docs\npath: /ext/docs/*rest\ndir: docs\nindex: index.html\ncache_ttl_secs: 3600\n");
        write("config/routes/31.yaml",
              "kind: static_route\nname: locked\npath: /ext/locked/*rest\ndir: docs\nauth: token_env\n");

        // Must be set before start(), as a process gets its environment when it is created.
        // ROUTE_TEST_UNSET is not set here, which the route named `unset` depends on.
        env["ROUTE_TEST_SECRET"] = "route-test-web-user-secret";
        env["SHOP_TOKEN"] = kShopToken;
        server = start();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, and the server's
        // output in the message tells why it did not come up.
        ASSERT_TRUE(wait_healthy(port, 60s)) << server->stdout_text() << server->stderr_text();
    }
    // Without an answer this records a failure and returns a default one, so the test goes on and
    // its own checks report what they miss.
    HttpAnswer call(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = {}) {
        auto answer = http_request(port, method, target, headers, body);
        EXPECT_TRUE(answer) << method << " " << target;
        return answer.value_or(HttpAnswer{});
    }
    // The echo handler's view of the request.
    json echo(const std::string& method, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = {}) {
        auto answer = call(method, target, headers, body);
        EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
        // Parses without exceptions: a body that is not JSON gives a discarded value, which then
        // fails the comparisons instead of ending the test by a throw.
        return json::parse(answer.body, nullptr, false);
    }
    bool wait_output(const std::string& text) const { return server->wait_output(text); }
    // Gets a signed token for the user from the running server, so it works only after start(). A
    // JSON answer without a token gives an empty string, which the caller has to check.
    std::string user_token(const std::string& user_id) {
        auto ticket = call("POST", "/v1/user-ticket", {{"Content-Type", "application/json"}},
                           json({{"user_id", user_id}}).dump());
        EXPECT_EQ(ticket.status, 200) << ticket.body;
        return json::parse(ticket.body).value("token", "");
    }
    // Ends the server and waits for a clean exit with code 0. Tests that read the log files call
    // it first, so that the process has finished writing them.
    void stop() {
        server->signal(SIGTERM);
        ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    }
};

}  // namespace

// The more specific pattern wins over an earlier, wider one: /api2/users/42 goes to users_second
// although rest_first was registered before it. A wrong method gives the same 404 as an unknown
// path. Parameters are decoded after the path is split, so `a%2Fb` is one segment with the value
// `a/b`, and a plus sign stays a plus sign.
TEST_F(RouteServer, SelectionMethodsAndParameters) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* route;  // the route that answered, when 200
        // Expected values are in decoded form; an empty object means that the pattern has no
        // parameters.
        json params;
    };
    const Case cases[] = {
        {"GET", "/api/users/42", 200, "users", {{"id", "42"}}},
        {"GET", "/api/orders", 200, "api_rest", {{"rest", "orders"}}},
        {"GET", "/api2/users/42", 200, "users_second", {{"id", "42"}}},  // registered after /api2/*rest
        {"GET", "/api2/orders/7", 200, "rest_first", {{"rest", "orders/7"}}},
        {"GET", "/eq/1", 200, "eq_x", {{"x", "1"}}},  // equal scores: the earlier route
        {"DELETE", "/m/star", 200, "star", json::object()},
        {"BREW", "/m/star", 200, "star", json::object()},
        {"GET", "/m/get", 200, "get_lower", json::object()},
        {"POST", "/m/get", 404, nullptr, nullptr},
        {"POST", "/m/post", 200, "post", json::object()},
        {"GET", "/m/post", 404, nullptr, nullptr},
        {"GET", "/f/a%2Fb", 200, "files", {{"rest", "a/b"}}},
        {"GET", "/g/a%2Fb", 200, "named", {{"name", "a/b"}}},
        {"GET", "/g/a+b%20c", 200, "named", {{"name", "a+b c"}}},
        {"GET", "/no/such/route", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto answer = call(c.method, c.target);
        ASSERT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << answer.body;
        if (c.status == 404) {
            EXPECT_EQ(answer.body, "not found");
            EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
            // The answer to an unknown route is plain text, so there is no JSON to parse.
            continue;
        }
        auto seen = json::parse(answer.body);
        EXPECT_EQ(seen["route"], c.route) << c.target;
        EXPECT_EQ(seen["params"], c.params) << c.target;
        EXPECT_EQ(seen["method"], c.method) << c.target;
        EXPECT_EQ(seen["path"], c.target);  // as received, escapes kept
    }
    // No route names HEAD: the GET route answers it, with the type of the full answer and no body.
    auto head = call("HEAD", "/m/get");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("content-type"), "application/json");
}

TEST_F(RouteServer, AccessModes) {
    // Issued before the table is built, because rows use it both as it is and with one character
    // added to spoil it.
    const std::string token = user_token("visitor-1");
    ASSERT_FALSE(token.empty());
    struct Case {
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const std::string admin = std::string("Bearer ") + kAdminToken;
    const std::string shop = std::string("Bearer ") + kShopToken;
    // Spaces around the token are dropped, but the word `Bearer` must have its capital. The two
    // kinds of token do not replace each other: admin fails on the env route and shop on the
    // bearer route. With the variable unset, even an empty token is refused.
    const Case cases[] = {
        {"/auth/bearer", {{"Authorization", admin}}, 200},
        {"/auth/bearer", {{"Authorization", std::string("Bearer  ") + kAdminToken + "  "}}, 200},
        {"/auth/bearer", {{"Authorization", shop}}, 401},
        {"/auth/bearer", {{"Authorization", std::string("bearer ") + kAdminToken}}, 401},
        {"/auth/bearer", {}, 401},
        {"/auth/env", {{"Authorization", shop}}, 200},
        {"/auth/env", {{"Authorization", admin}}, 401},
        {"/auth/env", {}, 401},
        {"/auth/unset", {{"Authorization", shop}}, 401},
        {"/auth/unset", {{"Authorization", "Bearer "}}, 401},
        {"/ext/locked/app.js", {{"Authorization", shop}}, 401},  // a static route has no token_env
        {"/ext/shop/me", {{"x-user-token", token}}, 200},
        {"/ext/shop/me", {{"x-user-token", token + "x"}}, 401},
        {"/ext/shop/me", {{"x-user-id", "visitor-1"}}, 401},  // with a secret only a signed token counts
        {"/ext/shop/me", {}, 401},
    };
    for (const auto& c : cases) {
        auto answer = call("GET", c.target, c.headers);
        // The name of the first header's value is printed only if there is one, since a row may
        // send no headers. Stopping here avoids checking a body that belongs to another status.
        ASSERT_EQ(answer.status, c.status) << c.target << " " << (c.headers.empty() ? "" : c.headers[0].second);
        if (c.status == 401) {
            EXPECT_EQ(answer.body, "unauthorized");
            EXPECT_EQ(answer.header("www-authenticate"), "Bearer");
        }
    }
    // A route with auth user sees the canonical user, also through caller().
    auto seen = echo("GET", "/ext/shop/me", {{"x-user-token", token}});
    EXPECT_EQ(seen["user_id"], "visitor-1");
    EXPECT_EQ(seen["user"], "visitor-1");
    // The template comes from the agent that owns the route. The handler runs outside any agent
    // process, so pid, session and folder are null.
    EXPECT_EQ(seen["caller"], json({{"pid", nullptr}, {"session_id", nullptr}, {"temp_dir", nullptr},
                                    {"template", "shop"}, {"user_id", "visitor-1"}}));
    // Any other route resolves no user, whatever the request carries.
    seen = echo("GET", "/echo/rhai", {{"x-user-token", token}});
    // Sends the same valid token as above, so the null shows that the route's access mode decides,
    // not the request.
    EXPECT_EQ(seen["user_id"], nullptr);
    EXPECT_EQ(seen["caller"], json({{"pid", nullptr}, {"session_id", nullptr}, {"temp_dir", nullptr},
                                    {"template", nullptr}, {"user_id", nullptr}}));
}

TEST_F(RouteServer, RequestObjectInBothLanguages) {
    for (const std::string target : {"/echo/rhai", "/echo/js"}) {
        // Of repeated parameters the last one counts, so `a` is 2. In a query the plus sign is a
        // space and `%21` is `!`, which makes `b` read `x y!`; `c` without a value is an empty
        // string and not null.
        auto seen = echo("POST", target + "?a=1&a=2&b=x+y%21&c",
                         {{"Content-Type", "application/json"},
                          {"X-Repeat", "one"},
                          {"X-Repeat", "two"},
                          {"X-Odd", "caf\xC3\xA9"}},
                         R"({"k":[1,{"n":null}]})");
        EXPECT_EQ(seen["method"], "POST") << target;
        EXPECT_EQ(seen["path"], target);
        EXPECT_EQ(seen["query"], json({{"a", "2"}, {"b", "x y!"}, {"c", ""}})) << target;
        EXPECT_EQ(seen["json"], json::parse(R"({"k":[1,{"n":null}]})")) << target;
        EXPECT_EQ(seen["body"], R"({"k":[1,{"n":null}]})");
        // For a repeated header the last value counts, as it does for query parameters.
        EXPECT_EQ(seen["headers"]["x-repeat"], "two") << target;
        // A header value with bytes beyond ASCII is left out altogether, not passed on in altered
        // form.
        EXPECT_FALSE(seen["headers"].contains("x-odd")) << target;
        EXPECT_EQ(seen["headers"]["content-type"], "application/json");
        EXPECT_EQ(seen["params"], json::object());
        EXPECT_EQ(seen["user"], nullptr);
        EXPECT_EQ(seen["user_id"], nullptr);
        EXPECT_EQ(seen["caller"]["template"], nullptr);

        // A body that does not parse is no error: the script gets the raw text, and json is null.
        seen = echo("POST", target, {}, "not json");
        EXPECT_EQ(seen["body"], "not json") << target;
        EXPECT_EQ(seen["json"], nullptr) << target;
        EXPECT_EQ(seen["query"], json::object()) << target;
        // An empty body is an empty string for the script, while json is null as for any text that
        // is not JSON.
        seen = echo("POST", target, {}, "");
        EXPECT_EQ(seen["body"], "") << target;
        EXPECT_EQ(seen["json"], nullptr) << target;
        // The extra slash still finds the route, and path shows both slashes. The literal is split
        // because `\xFFa` would be read as one longer hex escape.
        seen = echo("POST", "/" + target, {}, "\xFF" "a");
        EXPECT_EQ(seen["body"], "\xEF\xBF\xBD" "a") << target;  // invalid UTF-8 replaced
        EXPECT_EQ(seen["path"], "/" + target);                  // as received
    }
}

// A status that is not a whole number in the valid range is ignored and 200 is used, with the body
// kept. A null body sends neither text nor type. An object with none of the envelope's keys counts
// as an empty envelope, so `ok: true` does not reach the client.
TEST_F(RouteServer, EnvelopeInBothLanguages) {
    struct Case {
        const char* name;
        // The languages have separate columns because s404f differs between them; the other rows
        // agree.
        int rhai_status;
        int js_status;
        // No value means that the header must be absent, which is not the same as an empty one.
        std::optional<std::string> type;
        std::string body;
    };
    const Case cases[] = {
        {"created", 201, 201, "application/json", R"({"ok":true})"},
        {"s99", 200, 200, "text/plain; charset=utf-8", "x"},
        // A Rhai float stays a float; JavaScript has one number type, so 404.0 is the integer 404.
        {"s404f", 200, 404, "text/plain; charset=utf-8", "x"},
        {"s4045", 200, 200, "text/plain; charset=utf-8", "x"},
        {"nobody", 404, 404, std::nullopt, ""},
        {"text", 200, 200, "text/plain; charset=utf-8", "hello"},
        {"array", 200, 200, "application/json", "[1,2]"},
        {"null", 200, 200, std::nullopt, ""},
        {"ctype", 200, 200, "text/html", "<b>hi</b>"},
        {"lf", 200, 200, "text/plain; charset=utf-8", "h"},
        {"object", 200, 200, std::nullopt, ""},
        {"codec", 200, 200, "text/plain; charset=utf-8", "a b/c+d%zz|a%20b%2F%C3%A9"},
    };
    for (const std::string engine : {"rhai", "js"}) {
        for (const auto& c : cases) {
            auto answer = call("GET", "/envelope/" + engine + "/" + c.name);
            EXPECT_EQ(answer.status, engine == "rhai" ? c.rhai_status : c.js_status) << engine << " " << c.name;
            EXPECT_EQ(answer.header("content-type"), c.type) << engine << " " << c.name;
            // A type set by the script must replace the default one; two headers of that name
            // would leave the choice to the client.
            EXPECT_LE(answer.header_count("content-type"), 1u) << engine << " " << c.name;
            EXPECT_EQ(answer.body, c.body) << engine << " " << c.name;
        }
        auto created = call("GET", "/envelope/" + engine + "/created");
        // The script gives the number 7, which is written out as text.
        EXPECT_EQ(created.header("x-id"), "7") << engine;
        auto lf = call("GET", "/envelope/" + engine + "/lf");
        // A value with a line feed would break the header block, so this one header is dropped
        // while its neighbour and the body still go out.
        EXPECT_EQ(lf.header("x-bad"), std::nullopt) << engine;
        EXPECT_EQ(lf.header("x-good"), "ok") << engine;
    }
}

TEST_F(RouteServer, LimitsAndFailures) {
    // 11 bytes against a limit of 10; the next call sends exactly 10, so the limit itself is still
    // allowed.
    auto big = call("POST", "/limits/small", {}, "12345678901");
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "body too large");
    auto fits = call("POST", "/limits/small", {}, "1234567890");
    EXPECT_EQ(fits.status, 200);
    // Output arrives on its own time, so the line has to be awaited before the text is searched.
    ASSERT_TRUE(wait_output("small handler ran"));
    const std::string out = server->stdout_text();
    // The first and the last place of the line are the same when it occurs once.
    EXPECT_EQ(out.find("small handler ran"), out.rfind("small handler ran"));  // once: the 413 ran no script

    auto slow = call("GET", "/limits/slow");
    EXPECT_EQ(slow.status, 503);
    EXPECT_EQ(slow.body, "handler timed out");
    // The log names the route, although the access log leaves it empty for a request that timed
    // out.
    EXPECT_TRUE(wait_output("WARN brenlow::server_routes: route handler timed out route=slow"));
    EXPECT_TRUE(wait_output("slow handler finished"));  // not interrupted: it runs on to its end

    auto fail = call("GET", "/err/fail");
    EXPECT_EQ(fail.status, 500);
    // The client gets an empty body; the reason for the failure goes to the server's log.
    EXPECT_EQ(fail.body, "");
    EXPECT_TRUE(wait_output("ERROR brenlow::server_routes: route handler failed route=fail error="));
    auto thrown = call("GET", "/err/throw");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body, "");
    EXPECT_TRUE(wait_output("ERROR brenlow::server_routes: route handler failed route=throw error="));

    // A body of nested arrays deeper than either engine takes fails the call; the server carries on.
    const std::string deep = std::string(512 * 1024, '[') + std::string(512 * 1024, ']');
    // The text is 1 MiB, below the 4 MiB that these two routes allow, so the body limit does not
    // refuse it first and the nesting reaches the engine.
    for (const char* target : {"/deep/rhai", "/deep/js"}) {
        auto answer = call("POST", target, {{"Content-Type", "application/json"}}, deep);
        EXPECT_EQ(answer.status, 500) << target;
        EXPECT_EQ(answer.body, "") << target;
        // Asked after each engine, so that a crash is tied to the one that caused it. The error
        // output is cut, as it could be very long.
        ASSERT_EQ(call("GET", "/health").status, 200) << server->stderr_text().substr(0, 20000);
    }
    EXPECT_TRUE(wait_output("route handler failed route=deep_js"));
    EXPECT_TRUE(wait_output("route handler failed route=deep_rhai"));
    EXPECT_EQ(call("GET", "/health").status, 200);
    // Modest nesting still works on the same route after the failure, and the body is parsed
    // though no Content-Type was sent.
    EXPECT_EQ(echo("POST", "/deep/js", {}, "[[1]]")["json"], json::parse("[[1]]"));
}

TEST_F(RouteServer, StaticFolderAndTheAccessLog) {
    auto page = call("GET", "/ext/docs");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<h1>docs</h1>");
    EXPECT_EQ(page.header("cache-control"), "public, max-age=3600");
    auto head = call("HEAD", "/ext/docs/app.js");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/javascript; charset=utf-8");
    // HEAD must report the length of the file, 10 bytes, although it sends none of them.
    EXPECT_EQ(head.header("content-length"), "10");
    EXPECT_TRUE(head.body.empty());
    // `%2e%2e` decodes to `..` and would lead to echo.rhai in the folder above, a file that
    // exists, so the 404 is a refusal and not a miss.
    EXPECT_EQ(call("GET", "/ext/docs/%2e%2e/echo.rhai").status, 404);
    EXPECT_EQ(call("POST", "/ext/docs/app.js").status, 404);

    const std::string token = user_token("visitor-2");
    call("GET", "/envelope/rhai/text");         // answered: route
    call("GET", "/err/fail");                   // handler error: route
    call("GET", "/nowhere/at/all");             // no route: none
    call("GET", "/auth/bearer");                // refused: none
    call("POST", "/limits/small", {}, "12345678901");  // too large: none
    call("GET", "/limits/slow");                // timed out: none
    call("GET", "/ext/docs/missing.txt");       // static 404: none
    call("GET", "/ext/shop/me", {{"x-user-token", token}});  // an agent's route: its scope
    call("GET", "/health");                     // a built-in route: none
    stop();

    // Maps method and path to the route and scope expected in the log. Both are set only when a
    // custom route gave the answer itself, so refusals, timeouts and missing files have neither.
    const std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> expected = {
        {"GET /ext/docs", {"docs", "global"}},
        {"HEAD /ext/docs/app.js", {"docs", "global"}},
        {"POST /ext/docs/app.js", {std::nullopt, std::nullopt}},
        {"GET /envelope/rhai/text", {"env_rhai", "global"}},
        {"GET /err/fail", {"fail", "global"}},
        {"GET /nowhere/at/all", {std::nullopt, std::nullopt}},
        {"GET /auth/bearer", {std::nullopt, std::nullopt}},
        {"POST /limits/small", {std::nullopt, std::nullopt}},
        {"GET /limits/slow", {std::nullopt, std::nullopt}},
        {"GET /ext/docs/missing.txt", {std::nullopt, std::nullopt}},
        {"GET /ext/shop/me", {"shop_me", "shop"}},
        {"GET /health", {std::nullopt, std::nullopt}},
    };
    std::ifstream lines(dir.path() / "logs/access.jsonl");
    // A later line replaces an earlier one with the same key, just as the database query below
    // takes the newest row.
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> logged;
    for (std::string line; std::getline(lines, line);) {
        auto row = json::parse(line);
        // Indexing a JSON object by a key it lacks gives null, so a missing field and a null one
        // both count as no value.
        auto text = [&](const char* key) -> std::optional<std::string> {
            return row[key].is_null() ? std::nullopt : std::optional<std::string>(row[key].get<std::string>());
        };
        logged[row["method"].get<std::string>() + " " + row["path"].get<std::string>()] = {text("route"), text("scope")};
    }
    for (const auto& [key, marker] : expected) EXPECT_EQ(logged[key], marker) << "jsonl " << key;

    // Opened after stop(), since DuckDB lets one process at a time hold a database file for
    // writing.
    auto conn = corvane::duckdb::connect((dir.path() / "logs/access.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    for (const auto& [key, marker] : expected) {
        // The key is cut at its first space, giving method and path as the two parameters of the
        // query.
        const std::string method = key.substr(0, key.find(' ')), path = key.substr(key.find(' ') + 1);
        auto rows = conn->query(
            "SELECT route, scope FROM http_requests WHERE method = $1 AND path = $2 ORDER BY id DESC LIMIT 1",
            {method, path});
        ASSERT_TRUE(rows.ok()) << rows.error();
        // Demands a stored row for every key, including those whose route and scope are both null.
        ASSERT_TRUE(rows->next()) << key;
        // The star unwraps the result of reading the column; what remains is an optional that is
        // empty for SQL NULL.
        EXPECT_EQ(*rows->opt_text(0), marker.first) << "db " << key;
        EXPECT_EQ(*rows->opt_text(1), marker.second) << "db " << key;
    }
}

TEST_F(RouteServer, AStaticPathWithAControlCharacterNamesNoFile) {
    // Shows that the file exists and is served under its plain name, so each 404 below comes from
    // the added character.
    ASSERT_EQ(call("GET", "/ext/docs/app.js").status, 200);
    // Decoded, each would reach app.js: the file system sees a name up to its NUL.
    const char* targets[] = {
        "/ext/docs/app.js%00.png", "/ext/docs/app.js%00", "/ext/docs/%00app.js", "/ext/docs/app.js%0a",
        "/ext/docs/app.js%0D",     "/ext/docs/app.js%09", "/ext/docs/app.js%1f", "/ext/docs/app.js%7F",
        "/ext/docs/app.js%c2%85",  "/ext/docs/%00",       "/ext/docs/%00/index.html",
    };
    // `%c2%85` is the two-byte UTF-8 form of U+0085, so control characters beyond ASCII are
    // covered too. The answer is the same text as for an unknown route.
    for (const char* target : targets) {
        auto answer = call("GET", target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(answer.body, "not found") << target;
    }
}
