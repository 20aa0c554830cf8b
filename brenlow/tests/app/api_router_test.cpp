/*
 * Sends requests through the HTTP router in memory, with no socket, and checks the status, headers
 * and body of each answer. Every request builds a new router from the fixture's one application
 * state, so tokens, users and proxy settings changed between two calls count from the next call
 * on, while login sessions and spawned processes live on until the test ends. The caller's address
 * travels beside the request and decides, together with its token or cookie, what it may do. Store
 * notices, captured logs and the manual clock lie outside that state, so the tests that use them
 * clear them or hold them in a scope.
 */
#include <gtest/gtest.h>

#include "brenlow/app/api_router.hpp"
#include "brenlow/listener/settings.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/platform/clock.hpp"
#include "support/exposition.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace brenlow::server;
using corvane::Json;

namespace {

const auto kLoopback = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 50000);
const auto kRemote = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("203.0.113.9"), 50000);

// gtest constructs a new fixture for each test, so no token, user, session or process passes from
// one test to the next through the state.
struct RouterFixture : ::testing::Test {
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    void SetUp() override {
        // The kernel and the route table are set here, before a router is first built from the
        // state. Admin tokens and users stay unset, which is the open mode until a test fills them
        // in.
        state->kernel = std::make_shared<corvane::Kernel>();
        state->routes = routes::new_custom_route_table();
    }
    // Runs one request to its end and returns the finished answer. The peer defaults to loopback,
    // which counts as an administrator while nothing is configured; a test about other callers has
    // to pass kRemote.
    listener::HttpResponse call(http::verb method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string body = {}, boost::asio::ip::tcp::endpoint peer = kLoopback) {
        // Beast writes the HTTP version as a number: 11 is HTTP/1.1.
        listener::HttpRequest req{method, target, 11};
        // set() replaces a field of the same name, so a header listed twice keeps its last value
        // only.
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        // Derives Content-Length from the body, so it has to come after the body is in place.
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = peer;
        return corvane::testkit::run(app::build_router(state)->handle(std::move(req), info));
    }
};

}  // namespace

TEST_F(RouterFixture, MatchingMethodsAndFallback) {
    struct Case {
        http::verb method;
        const char* target;
        int status;
        const char* allow;  // expected Allow header, when 405
    };
    // A 405 means the path matched a route that lacks the method; a 404 means that no route
    // matched or that the handler found nothing. The Allow value is compared as a whole string, so
    // its order counts: PUT on a session path expects "DELETE, GET, HEAD, POST", in alphabetical
    // order.
    const Case cases[] = {
        {http::verb::get, "/health", 200, nullptr},
        {http::verb::head, "/health", 200, nullptr},
        {http::verb::post, "/health", 405, "GET, HEAD"},
        {http::verb::delete_, "/some-page", 405, "GET, HEAD"},  // taken by /:page
        {http::verb::get, "/site", 308, nullptr},
        {http::verb::get, "/demo/brassmoor", 308, nullptr},
        {http::verb::get, "/site/style.css", 404, nullptr},  // no site loaded
        {http::verb::get, "/v1/chat/completions", 405, "POST"},
        {http::verb::get, "/a/b/c", 404, nullptr},  // no route: the fallback
        {http::verb::post, "/v1/sessions/abc", 404, nullptr},  // no such session
        {http::verb::put, "/v1/sessions/abc", 405, "DELETE, GET, HEAD, POST"},
    };
    for (const auto& c : cases) {
        auto res = call(c.method, c.target);
        EXPECT_EQ(static_cast<int>(res.status), c.status) << c.target;
        if (c.allow) {
            EXPECT_EQ(std::string(res.headers[http::field::allow]), c.allow) << c.target;
        }
    }
    // The redirect goes to the path with a slash added and leaves the query out: "/site?x=1" gives
    // "/site/".
    auto site = call(http::verb::get, "/site?x=1");
    EXPECT_EQ(std::string(site.headers[http::field::location]), "/site/");
    EXPECT_TRUE(site.body.empty());
    // A HEAD answer has no body, yet it must not announce a length of 0.
    auto head = call(http::verb::head, "/health");
    EXPECT_TRUE(head.body.empty());
    EXPECT_NE(std::string(head.headers[http::field::content_length]), "0");
    EXPECT_EQ(call(http::verb::get, "/nope/x/y").body, "not found");
}

TEST_F(RouterFixture, AdminCheck) {
    // The third field sets the role. Without a value the holder is an administrator and
    // "templates" is null; with a list, even an empty one, the holder is an operator limited to
    // the names in it.
    state->admin_tokens = std::vector<identity::AdminToken>{{"ops", "tok-ops-0123456789", std::nullopt},
                                                  {"scoped", "tok-scoped-0123456", std::vector<std::string>{}}};
    state->users = {{"ann", "pw", std::vector<std::string>{"support"}}};
    // The session is created directly in the store rather than through /login, which gives the
    // test the cookie's value without reading an answer.
    const std::string cookie = identity::create_login_session(*state->login_sessions, "ann");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        Json me;
    };
    const Json anon_admin = {{"name", "anonymous"}, {"role", "admin"}, {"templates", nullptr}};
    // The scheme must be spelled "Bearer" exactly, while blanks after the token are ignored. The
    // wrong token differs from the right one in its last digit only. The cookie is found behind
    // another one in the same header, and a valid token is preferred to a valid cookie.
    const std::vector<Case> cases = {
        {"no credential", {}, 401, nullptr},
        {"bearer", {{"authorization", "Bearer tok-ops-0123456789  "}}, 200,
         {{"name", "ops"}, {"role", "admin"}, {"templates", nullptr}}},
        {"lower-case scheme", {{"authorization", "bearer tok-ops-0123456789"}}, 401, nullptr},
        {"wrong token", {{"authorization", "Bearer tok-ops-0123456780"}}, 401, nullptr},
        {"scoped, empty list", {{"authorization", "Bearer tok-scoped-0123456"}}, 200,
         {{"name", "scoped"}, {"role", "operator"}, {"templates", Json::array()}}},
        {"login cookie", {{"cookie", "a=b; corvane_session=" + cookie}}, 200,
         {{"name", "ann"}, {"role", "operator"}, {"templates", {"support"}}}},
        {"token wins over cookie",
         {{"authorization", "Bearer tok-ops-0123456789"}, {"cookie", "corvane_session=" + cookie}}, 200,
         {{"name", "ops"}, {"role", "admin"}, {"templates", nullptr}}},
        {"unknown cookie", {{"cookie", "corvane_session=nope"}}, 401, nullptr},
    };
    // Has to exist before the first request, since the check after the loop reads the first
    // rejection from it.
    corvane::log::ScopedCapture logs;
    for (const auto& c : cases) {
        auto res = call(http::verb::get, "/v1/me", c.headers);
        // A wrong status ends the test here, before a body of the other kind is parsed or
        // compared.
        ASSERT_EQ(static_cast<int>(res.status), c.status) << c.name;
        if (c.status == 200) {
            // Parsed before comparing, so the order of the keys in the body does not matter.
            EXPECT_EQ(Json::parse(res.body), c.me) << c.name;
        } else {
            EXPECT_EQ(std::string(res.headers[http::field::www_authenticate]), "Bearer");
            EXPECT_EQ(res.body,
                      R"({"error":{"code":401,"message":"missing or invalid admin token","type":"authentication_error"}})");
        }
    }
    // The first rejection belongs to the "no credential" case. The logged address is the peer's,
    // without the port.
    EXPECT_EQ(logs->find("rejected unauthorized admin API request").at(0).field("ip"), "127.0.0.1");
    // Public routes never meet the check.
    EXPECT_EQ(static_cast<int>(call(http::verb::get, "/v1/models").status), 200);
    // "%20" decodes to a single blank, which counts as a missing parameter. The handler's own
    // message shows that a remote caller without a credential got through to it.
    EXPECT_EQ(call(http::verb::get, "/proxy?url=%20", {}, {}, kRemote).body, "Missing `url` parameter");
    EXPECT_EQ(call(http::verb::get, "/proxy/content?url=%20", {}, {}, kRemote).body, "Missing `url` parameter");
}

TEST_F(RouterFixture, OpenModeAndLockedMode) {
    // Nothing configured: administrators on this machine only.
    auto local = call(http::verb::get, "/v1/me");
    EXPECT_EQ(static_cast<int>(local.status), 200);
    EXPECT_EQ(Json::parse(local.body), (Json{{"name", "anonymous"}, {"role", "admin"}, {"templates", nullptr}}));
    // The same request as above, refused because of its peer address alone.
    EXPECT_EQ(static_cast<int>(call(http::verb::get, "/v1/me", {}, {}, kRemote).status), 401);
    // A listener bound to "[::]" sees IPv4 clients in their mapped form.
    const struct {
        const char* address;
        int status;
    } peers[] = {{"::1", 200}, {"::ffff:127.0.0.1", 200}, {"::ffff:127.9.8.7", 200},
                 {"::ffff:203.0.113.9", 401}, {"::ffff:0.0.0.0", 401}, {"2001:db8::1", 401}};
    for (const auto& p : peers) {
        const boost::asio::ip::tcp::endpoint peer(boost::asio::ip::make_address(p.address), 50000);
        EXPECT_EQ(static_cast<int>(call(http::verb::get, "/v1/me", {}, {}, peer).status), p.status) << p.address;
    }
    // Tokens configured but none usable: everything is refused.
    state->admin_tokens = std::vector<identity::AdminToken>{};
    // An empty list is not the same as no list: it ends the open mode, so loopback, which got 200
    // above, now gets 401.
    EXPECT_EQ(static_cast<int>(call(http::verb::get, "/v1/me").status), 401);
    EXPECT_EQ(static_cast<int>(call(http::verb::get, "/v1/agents", {{"authorization", "Bearer x"}}).status), 401);
}

// The figures are the whole server's: a scraper on this machine reads them
// as it is, anybody else with an administrator's credential only.
TEST_F(RouterFixture, MetricsForThisMachineAndAdministrators) {
    // Loopback as an IPv6 listener sees it; it has to count as this machine here as well.
    const boost::asio::ip::tcp::endpoint mapped(boost::asio::ip::make_address("::ffff:127.0.0.1"), 50000);
    const std::vector<std::pair<std::string, std::string>> none;
    // Nothing configured.
    EXPECT_EQ(static_cast<int>(call(http::verb::get, "/metrics").status), 200);
    EXPECT_EQ(static_cast<int>(call(http::verb::get, "/metrics", none, {}, mapped).status), 200);
    EXPECT_EQ(static_cast<int>(call(http::verb::get, "/metrics", none, {}, kRemote).status), 401);

    // One credential of each role, as a token here and as a login below, so that both ways in are
    // tried for administrators and operators.
    state->admin_tokens = std::vector<identity::AdminToken>{{"ops", "tok-ops-0123456789", std::nullopt},
                                                            {"desk", "tok-desk-0123456789", std::vector<std::string>{"a"}}};
    state->users = {{"root", "pw", std::nullopt}, {"ann", "pw", std::vector<std::string>{"a"}}};
    const std::string admin_cookie = identity::create_login_session(*state->login_sessions, "root");
    const std::string operator_cookie = identity::create_login_session(*state->login_sessions, "ann");
    const struct {
        // From this machine the address is enough, so even a wrong token gets 200. From elsewhere,
        // 401 means that no valid credential was given, and 403 that the credential is valid but
        // belongs to an operator.
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        boost::asio::ip::tcp::endpoint peer;
        int status;
    } cases[] = {
        {"this machine, no credential", {}, kLoopback, 200},
        {"this machine, a wrong token", {{"authorization", "Bearer nope"}}, kLoopback, 200},
        {"remote, no credential", {}, kRemote, 401},
        {"remote, a wrong token", {{"authorization", "Bearer tok-ops-0123456780"}}, kRemote, 401},
        {"remote, an administrator's token", {{"authorization", "Bearer tok-ops-0123456789"}}, kRemote, 200},
        {"remote, an administrator's login", {{"cookie", "corvane_session=" + admin_cookie}}, kRemote, 200},
        {"remote, an operator's token", {{"authorization", "Bearer tok-desk-0123456789"}}, kRemote, 403},
        {"remote, an operator's login", {{"cookie", "corvane_session=" + operator_cookie}}, kRemote, 403},
    };
    for (const auto& c : cases) {
        auto res = call(http::verb::get, "/metrics", c.headers, {}, c.peer);
        EXPECT_EQ(static_cast<int>(res.status), c.status) << c.name;
        if (c.status == 200) {
            // The content type of the Prometheus text format; 0.0.4 is the version of that format,
            // not of the server.
            EXPECT_EQ(std::string(res.headers[http::field::content_type]), "text/plain; version=0.0.4; charset=utf-8");
            EXPECT_TRUE(testkit::read_exposition(res.body).errors.empty()) << c.name << "\n" << res.body;
        }
        // The challenge header is checked for a 401 only, where a credential would help; the
        // operator's 403 is a matter of role.
        if (c.status == 401) {
            EXPECT_EQ(std::string(res.headers[http::field::www_authenticate]), "Bearer") << c.name;
        }
    }
}

// Each store's condition as its notices give it; the rows it set aside.
TEST_F(RouterFixture, MetricsShowEachStoresCondition) {
    // The notices belong to the process and not to the fixture, so any left by an earlier test
    // would show up in these figures.
    corvane::duckdb::clear_store_notices();
    corvane::duckdb::report_store_failing("event store", "logs/events.db", "No space left on device", true);
    corvane::duckdb::report_store_moved_aside("state store", "logs/state.db", "logs/state.db.damaged", "not a database");
    // The notice of rows set aside lasts while their file holds them.
    corvane::testkit::TempDir logs;
    // The file has to exist and hold something for the notice to last until the request. It has
    // one line while the report below says 3 rows, so the 3 expected further down is the reported
    // count and not a count of lines.
    logs.write("messages.db.dead-letter.jsonl", "{\"error\":\"constraint\"}\n");
    corvane::duckdb::report_store_set_aside("message store", logs.file("messages.db"),
                                            logs.file("messages.db.dead-letter.jsonl"), "constraint", 3);
    auto res = call(http::verb::get, "/metrics");
    // Cleared right after the answer is taken and before the assertions, because a failing ASSERT
    // leaves the test early and would let the notices reach the next one.
    corvane::duckdb::clear_store_notices();
    const auto m = testkit::read_exposition(res.body);
    ASSERT_TRUE(m.errors.empty()) << ::testing::PrintToString(m.errors) << "\n" << res.body;
    using L = std::map<std::string, std::string>;
    // Of the conditions reported here, failing is the one that takes a store down: it gives 0,
    // where moved_aside and set_aside leave the store at 1.
    EXPECT_EQ(m.value("corvane_store_up", L{{"store", "event store"}}), 0.0) << res.body;
    EXPECT_EQ(m.value("corvane_store_condition", L{{"store", "event store"}, {"condition", "failing"}}), 1.0);
    EXPECT_EQ(m.value("corvane_store_condition", L{{"store", "event store"}, {"condition", "unavailable"}}), 0.0);
    // A file moved aside, or rows set aside: the store still writes.
    EXPECT_EQ(m.value("corvane_store_up", L{{"store", "state store"}}), 1.0);
    EXPECT_EQ(m.value("corvane_store_condition", L{{"store", "state store"}, {"condition", "moved_aside"}}), 1.0);
    EXPECT_EQ(m.value("corvane_store_up", L{{"store", "message store"}}), 1.0);
    EXPECT_EQ(m.value("corvane_store_condition", L{{"store", "message store"}, {"condition", "set_aside"}}), 1.0);
    EXPECT_EQ(m.value("corvane_store_dead_letter_rows_total", L{{"store", "message store"}}), 3.0);
    // No notice was given for this store, so it counts as up.
    EXPECT_EQ(m.value("corvane_store_up", L{{"store", "cron store"}}), 1.0);
    // Without a listener, no connection figures; the process's are there.
    EXPECT_TRUE(m.all("corvane_open_connections").empty());
    EXPECT_TRUE(m.value("corvane_open_descriptors"));
}

TEST_F(RouterFixture, ModelListNamesProcessesOnceAndTemplates) {
    corvane::AgentConfig a, b;
    a.name = "alpha";
    b.name = "beta";
    corvane::testkit::run(state->kernel->templates().replace({a, b}));
    corvane::SpawnSpec spec;
    spec.name = "alpha";
    // Two processes share the name of the template "alpha". The list then holds that name once for
    // all three, each process's own id, and "beta", which has a template but no process: four
    // entries.
    auto p1 = corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    auto p2 = corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    auto res = call(http::verb::get, "/v1/models");
    auto body = Json::parse(res.body);
    EXPECT_EQ(body["object"], "list");
    // A multiset keeps duplicates, so a name listed twice makes the comparison fail; a set would
    // hide it.
    std::multiset<std::string> ids;
    for (const auto& m : body["data"]) {
        ids.insert(m["id"].get<std::string>());
        EXPECT_EQ(m["object"], "model");
        EXPECT_EQ(m["owned_by"], "corvane");
    }
    EXPECT_EQ(ids, (std::multiset<std::string>{"alpha", p1.short_str(), p2.short_str(), "beta"}));
}

// Who is not an administrator learns the agents' names from the list, and
// nothing of the sessions: no "name#session" process, no id, no child.
TEST_F(RouterFixture, ModelListShowsOthersTheAgentNamesOnly) {
    corvane::AgentConfig shop;
    shop.name = "shop";
    corvane::testkit::run(state->kernel->templates().replace({shop}));
    corvane::SpawnSpec spec;
    spec.name = "scratch";  // spawned by name: addressable without a session
    auto scratch = corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    spec.name = "helper";
    // The same spec is used again, so from here on it carries a parent as well as the new name.
    spec.parent = scratch;  // a child of it: not an agent of its own
    auto child = corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    // The result holds a pair, and its first part is the session's process, whose id the full list
    // shows.
    auto session = corvane::testkit::run(
                       state->kernel->create_session("zz-private-7", "shop", std::string("u1"), std::nullopt))
                       .value()
                       .first;
    // Returns the ids one caller sees. It expects 200 each time, because this route refuses
    // nobody: the credential changes what is listed, not whether there is an answer.
    auto ids = [&](std::vector<std::pair<std::string, std::string>> headers, boost::asio::ip::tcp::endpoint peer) {
        auto res = call(http::verb::get, "/v1/models", std::move(headers), {}, peer);
        EXPECT_EQ(static_cast<int>(res.status), 200);
        std::multiset<std::string> out;  // the process table has no order
        // The parsed body needs a name: a loop over a part of a temporary would read it after it
        // was destroyed.
        const Json body = Json::parse(res.body);
        for (const auto& m : body["data"]) out.insert(m["id"].get<std::string>());
        return out;
    };
    // Seven entries: three processes, each by name and by id, and the template "shop". Others see
    // two of them: "helper" drops out as a child, and the session's process because its name would
    // give the session away.
    const std::multiset<std::string> everything = {"scratch", scratch.short_str(), "helper",  child.short_str(),
                                                   "shop#zz-private-7", session.short_str(),     "shop"};
    const std::multiset<std::string> agents = {"scratch", "shop"};
    // Open mode: this machine's clients are administrators, others are not.
    EXPECT_EQ(ids({}, kLoopback), everything);
    EXPECT_EQ(ids({}, kRemote), agents);

    state->admin_tokens = std::vector<identity::AdminToken>{{"ops", "tok-ops-0123456789", std::nullopt},
                                                  {"desk", "tok-desk-012345678", std::vector<std::string>{"shop"}}};
    // Once tokens are configured, being on this machine no longer makes a caller an administrator,
    // so the list shrinks for the same request as above.
    EXPECT_EQ(ids({}, kLoopback), agents);
    // A wrong token is not answered with 401 here; the caller is treated like one without any.
    EXPECT_EQ(ids({{"authorization", "Bearer tok-wrong-01234567"}}, kLoopback), agents);
    EXPECT_EQ(ids({{"authorization", "Bearer tok-desk-012345678"}}, kLoopback), agents);  // an operator
    EXPECT_EQ(ids({{"authorization", "Bearer tok-ops-0123456789"}}, kRemote), everything);
}

TEST_F(RouterFixture, LoginBodyChecksAndLogout) {
    state->users = {{"ann", "pw", std::nullopt}};
    struct Case {
        const char* name;
        std::string content_type;
        std::string body;
        int status;
    };
    // Each row fails at a different step. 1048577 is one byte more than 1 MiB (1048576), and since
    // that body is only blanks, 413 instead of 400 shows that the size is checked before the JSON
    // is parsed. A body that parses but lacks a field gives 422. The single wrong password is too
    // few to start a wait, so the last row succeeds.
    const Case cases[] = {
        {"not json", "text/plain", R"({"username":"ann","password":"pw"})", 415},
        {"bad json", "application/json", "{", 400},
        {"missing field", "application/json", R"({"username":"ann"})", 422},
        {"too large", "application/json", std::string(1048577, ' '), 413},
        {"wrong password", "application/json", R"({"username":"ann","password":"no"})", 401},
        {"good", "application/json", R"({"username":"ann","password":"pw"})", 200},
    };
    for (const auto& c : cases) {
        auto res = call(http::verb::post, "/login", {{"content-type", c.content_type}}, c.body);
        EXPECT_EQ(static_cast<int>(res.status), c.status) << c.name << ": " << res.body;
        if (c.status == 200) {
            std::string set_cookie(res.headers[http::field::set_cookie]);
            EXPECT_EQ(set_cookie.rfind("corvane_session=", 0), 0u) << set_cookie;
        }
    }
    // One session for six requests: a refused login leaves none behind.
    EXPECT_EQ(state->login_sessions->size(), 1u);
}

// Wrong passwords slow down the address that sends them; a success resets it.
TEST_F(RouterFixture, WrongPasswordsAreThrottledPerClientAddress) {
    // Time stands still unless a step advances it, so waits can be tested to the millisecond
    // without sleeping.
    corvane::platform::ScopedManualClock clock;
    state->users = {{"ann", "pw", std::nullopt}};
    const std::string wrong = R"({"username":"ann","password":"no"})";
    const std::string right = R"({"username":"ann","password":"pw"})";
    struct Step {
        const char* name;
        // Applied before the step's request is sent; an empty value means no time passes.
        std::chrono::milliseconds advance;
        const std::string* body;
        boost::asio::ip::tcp::endpoint peer;
        int status;
        const char* retry_after;  // expected header on 429
    };
    // The third failure starts a wait of 1000 ms, the fourth one of 2000 and the fifth one of
    // 4000. Retry-After is rounded up to whole seconds: 1 ms left gives "1", and 3500 ms left
    // gives "4". A request refused while waiting does not lengthen the wait, since the one sent
    // 1999 ms in is followed 1 ms later by one that is heard.
    const Step steps[] = {
        {"first failure", {}, &wrong, kLoopback, 401, nullptr},
        {"second failure", {}, &wrong, kLoopback, 401, nullptr},
        {"third failure starts the wait", {}, &wrong, kLoopback, 401, nullptr},
        {"waiting: even the right password is not heard", {}, &right, kLoopback, 429, "1"},
        {"another address is not slowed", {}, &wrong, kRemote, 401, nullptr},
        {"wait over", std::chrono::milliseconds(1000), &wrong, kLoopback, 401, nullptr},
        {"the wait doubles", std::chrono::milliseconds(1999), &wrong, kLoopback, 429, "1"},
        {"and ends", std::chrono::milliseconds(1), &wrong, kLoopback, 401, nullptr},
        {"four seconds now", std::chrono::milliseconds(500), &right, kLoopback, 429, "4"},
        {"a success after the wait", std::chrono::milliseconds(3500), &right, kLoopback, 200, nullptr},
        {"resets the count", {}, &wrong, kLoopback, 401, nullptr},
        {"no wait after one failure", {}, &right, kLoopback, 200, nullptr},
    };
    for (const auto& s : steps) {
        clock.advance(s.advance);
        auto res = call(http::verb::post, "/login", {{"content-type", "application/json"}}, *s.body, s.peer);
        EXPECT_EQ(static_cast<int>(res.status), s.status) << s.name << ": " << res.body;
        if (s.retry_after) {
            EXPECT_EQ(std::string(res.headers["retry-after"]), s.retry_after) << s.name;
        }
    }
}

// A request that changes something and carries the login cookie acts only
// when the browser says it comes from the server's own origin; elsewhere, or
// with no word on where it comes from, it is refused before any handler.
TEST_F(RouterFixture, TheLoginCookieChangesNothingFromAnotherOrigin) {
    // The user has no template list and so is an administrator; a 403 below therefore comes from
    // the origin check and not from the role.
    state->users = {{"ann", "pw", std::nullopt}};
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The port is part of the origin, so "srv.example:3001" is another one.
    const std::string host = "srv.example:3000";
    struct Case {
        const char* name;
        Headers headers;  // beside the cookie and Host
        bool acts;
        bool from_trusted_proxy = false;
    };
    const std::vector<Case> cases = {
        {"no origin", {}, false},
        {"own origin", {{"origin", "http://srv.example:3000"}}, true},
        {"own origin in capitals", {{"origin", "HTTP://SRV.example:3000"}}, true},
        {"another port", {{"origin", "http://srv.example:3001"}}, false},
        {"a subdomain", {{"origin", "http://shop.srv.example:3000"}}, false},
        {"another scheme", {{"origin", "https://srv.example:3000"}}, false},
        {"opaque origin", {{"origin", "null"}}, false},
        {"origin with a path", {{"origin", "http://srv.example:3000/x"}}, false},
        {"fetch metadata: same origin", {{"sec-fetch-site", "same-origin"}}, true},
        {"fetch metadata: same site", {{"sec-fetch-site", "same-site"}, {"origin", "http://srv.example:3000"}}, false},
        {"fetch metadata: cross site", {{"sec-fetch-site", "cross-site"}}, false},
        {"behind a proxy",
         {{"x-forwarded-proto", "https"}, {"x-forwarded-host", "chat.example"}, {"origin", "https://chat.example"}},
         true, true},
        {"behind a proxy, the inner address", {{"x-forwarded-host", "chat.example"}, {"origin", "http://srv.example:3000"}},
         false, true},
        // Forwarding headers from a peer that is no trusted proxy name nothing.
        {"forwarded by a stranger",
         {{"x-forwarded-proto", "https"}, {"x-forwarded-host", "chat.example"}, {"origin", "https://chat.example"}},
         false},
        {"forwarded by a stranger, the own address",
         {{"x-forwarded-host", "chat.example"}, {"origin", "http://srv.example:3000"}}, true},
    };
    corvane::log::ScopedCapture logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings outlive one case, so the list is emptied first; otherwise a case after a
        // proxy one would still trust the peer.
        listener::kServerListener.in(state->config).trusted_proxies.clear();
        // This is kRemote's own address, so the direct peer is the proxy.
        if (c.from_trusted_proxy) listener::kServerListener.in(state->config).trusted_proxies = {"203.0.113.9"};
        // A new login for each case, because a logout that acts ends the session.
        const std::string token = identity::create_login_session(*state->login_sessions, "ann");
        Headers headers = c.headers;
        headers.emplace_back("host", host);
        headers.emplace_back("cookie", "corvane_session=" + token);
        // An admin route and a public one: refused alike.
        struct Target {
            http::verb method;
            const char* path;
            // The two statuses are the routes' own complaints about an agent and a session that do
            // not exist. They differ from 403, so they prove the request got past the origin check
            // without changing anything.
            int status;  // when the request acts
        };
        for (const auto& [method, target, status] :
             {Target{http::verb::delete_, "/v1/agents/00000000", 400}, Target{http::verb::post, "/v1/sessions/abc", 404}}) {
            auto res = call(method, target, headers, {}, kRemote);
            if (c.acts) {
                EXPECT_EQ(static_cast<int>(res.status), status) << target << ": " << res.body;
            } else {
                EXPECT_EQ(static_cast<int>(res.status), 403) << target;
                EXPECT_EQ(res.body,
                          R"({"error":{"code":403,"message":"request from another origin refused","type":"authentication_error"}})");
            }
        }
        // Reading is never refused; logging out acts only from the own origin.
        EXPECT_EQ(static_cast<int>(call(http::verb::get, "/v1/me", headers, {}, kRemote).status), 200);
        auto out = call(http::verb::post, "/logout", headers, {}, kRemote);
        EXPECT_EQ(static_cast<int>(out.status), c.acts ? 200 : 403);
        // The session must survive exactly when the logout was refused, which shows that the
        // refusal came before the handler.
        EXPECT_EQ(identity::lookup_login_session(*state->login_sessions, token).has_value(), !c.acts);
        // Ends the session a refused logout left alive; after a successful one there is nothing
        // left to remove.
        identity::remove_login_session(*state->login_sessions, token);
    }
    EXPECT_FALSE(logs->find("refused a request made with the login cookie from another origin").empty());
    listener::kServerListener.in(state->config).trusted_proxies.clear();

    // Without a live login the cookie gives nothing to refuse: the routes answer as they would.
    const Headers stale = {{"host", host}, {"cookie", "corvane_session=gone"}, {"origin", "http://evil.example"}};
    // The foreign origin is the same kind that gave 403 above. With no live session behind the
    // cookie, the admin route answers 401 for want of a credential, and logging out still gives
    // 200.
    EXPECT_EQ(static_cast<int>(call(http::verb::delete_, "/v1/agents/00000000", stale, {}, kRemote).status), 401);
    EXPECT_EQ(static_cast<int>(call(http::verb::post, "/logout", stale, {}, kRemote).status), 200);
}

// Over TLS (the connection's own, or https from a trusted proxy) the login's
// cookies are Secure and every answer carries HSTS; over plain HTTP neither.
TEST_F(RouterFixture, OverTlsTheCookiesAreSecure) {
    state->users = {{"ann", "pw", std::nullopt}};
    // Makes loopback the trusted proxy, so that the forwarding headers in the cases below are
    // believed.
    listener::kServerListener.in(state->config).trusted_proxies = {"127.0.0.1"};
    // Does what call() does, but can also mark the connection as TLS, which call() leaves at its
    // default.
    auto send = [&](http::verb method, const std::string& target, bool tls,
                    std::vector<std::pair<std::string, std::string>> headers) {
        listener::HttpRequest req{method, target, 11};
        req.set(http::field::content_type, "application/json");
        for (auto& [k, v] : headers) req.set(k, v);
        if (method == http::verb::post && target == "/login") req.body() = R"({"username":"ann","password":"pw"})";
        req.prepare_payload();
        listener::ConnectionInfo info;
        // The TLS peer is not the trusted proxy, so in that case Secure can come only from the
        // connection itself. The plain cases come from the proxy's address, where
        // X-Forwarded-Proto decides.
        info.peer = tls ? kRemote : kLoopback;
        info.tls = tls;
        return corvane::testkit::run(app::build_router(state)->handle(std::move(req), info));
    };
    auto cookies = [](const listener::HttpResponse& res) {
        std::vector<std::string> out;
        // Set-Cookie may appear several times, and indexing would give the first one only.
        // equal_range visits them in the order they were added, which the checks on set[0] and
        // set[1] rely on.
        for (auto [it, end] = res.headers.equal_range(http::field::set_cookie); it != end; ++it)
            out.emplace_back(it->value());
        return out;
    };
    struct Case {
        const char* name;
        bool tls;
        std::vector<std::pair<std::string, std::string>> headers;
        bool secure;
    };
    const Case cases[] = {
        {"TLS", true, {}, true},
        {"https from the trusted proxy", false, {{"x-forwarded-for", "203.0.113.4"}, {"x-forwarded-proto", "https"}}, true},
        {"plain HTTP", false, {}, false},
        {"plain HTTP through the proxy", false, {{"x-forwarded-for", "203.0.113.4"}, {"x-forwarded-proto", "http"}}, false},
    };
    for (const auto& c : cases) {
        auto login = send(http::verb::post, "/login", c.tls, c.headers);
        ASSERT_EQ(static_cast<int>(login.status), 200) << c.name << login.body;
        const auto set = cookies(login);
        // Later lines index both cookies, so a wrong number has to stop the test here.
        ASSERT_EQ(set.size(), 2u) << c.name;
        for (const auto& cookie : set) EXPECT_EQ(cookie.ends_with("; Secure"), c.secure) << c.name << ": " << cookie;
        EXPECT_TRUE(set[0].starts_with("corvane_session=")) << set[0];
        EXPECT_TRUE(set[1].starts_with("corvane_device=")) << set[1];
        // The device cookie is sent back to /login only and lasts 31536000 seconds, which is 365
        // days.
        EXPECT_NE(set[1].find("; Path=/login; Max-Age=31536000"), std::string::npos) << set[1];
        // This request carries no login cookie, so the origin check has nothing to refuse, and the
        // answer still sets one cookie whose Secure mark can be compared.
        auto logout = send(http::verb::post, "/logout", c.tls, c.headers);
        ASSERT_EQ(cookies(logout).size(), 1u);
        EXPECT_EQ(cookies(logout)[0].ends_with("; Secure"), c.secure) << c.name;
        for (const auto* res : {&login, &logout}) {
            // Counts the header instead of reading it, so that one sent twice fails as well as one
            // sent over plain HTTP.
            EXPECT_EQ(res->headers.count(http::field::strict_transport_security), c.secure ? 1u : 0u) << c.name;
        }
    }
}

// The chat's event stream tells a proxy in front not to hold it back.
TEST_F(RouterFixture, TheChatStreamIsNotBufferedByAProxy) {
    // No template is loaded and "nobody" names no agent, yet the answer is expected to be a 200
    // with an event stream, so the headers can be checked without a working model.
    auto res = call(http::verb::post, "/v1/chat/completions", {{"content-type", "application/json"}},
                    R"({"model":"nobody","session":"s-1","messages":[{"role":"user","content":"hi"}]})");
    ASSERT_EQ(static_cast<int>(res.status), 200);
    EXPECT_EQ(std::string(res.headers[http::field::content_type]), "text/event-stream");
    // nginx reads this header and with "no" passes each piece on as it arrives instead of
    // collecting the response first.
    EXPECT_EQ(std::string(res.headers["x-accel-buffering"]), "no");
    EXPECT_EQ(std::string(res.headers[http::field::cache_control]), "no-cache");
}
