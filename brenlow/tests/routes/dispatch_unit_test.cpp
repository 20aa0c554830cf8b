// The custom-route dispatcher's parts, in process: access modes read at each
// request, handler jobs on the route threads, the answer built from a
// handler's response, the static answer.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <fstream>
#include <latch>

#include "brenlow/routes/handler_run.hpp"
#include "brenlow/routes/loading.hpp"
#include "brenlow/routes/static_answer.hpp"
#include "brenlow/app/api_router.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace brenlow::server;
using namespace brenlow::listener;
using namespace std::chrono_literals;
using corvane::Json;

namespace {

// A fresh temp folder and AppState for one test. SetUp fills in the kernel, the route table and
// the script pool, which load() and call() then share through state: load() puts routes into the
// table, and a router built over the same state answers from it. Route files therefore have to be
// written before load().
struct InProcessRoutes : ::testing::Test {
    corvane::testkit::TempDir tmp;
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    void SetUp() override {
        state->kernel = std::make_shared<corvane::Kernel>();
        state->routes = routes::new_custom_route_table();
        state->route_pool = std::make_shared<corvane::script_engine::ScriptPool>(2);
    }
    // Blocks until the reload has finished, so a call() made afterwards sees the new table. The
    // agent list is empty, which leaves the files in config/routes as the source of routes.
    void load() {
        corvane::testkit::run(
            routes::reload_custom_routes(state->routes, corvane::config::ConfigDir{tmp.path() / "config"}, {}));
    }
    // Sends one GET over HTTP/1.1 (the 11) through a newly built router, without a socket. What
    // carries over from one call to the next is what state holds, plus the process environment.
    // Because set() replaces a field, a header name given twice keeps its last value.
    listener::HttpResponse call(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
        listener::HttpRequest req{http::verb::get, target, 11};
        for (auto& [k, v] : headers) req.set(k, v);
        return corvane::testkit::run(app::build_router(state)->handle(std::move(req), ConnectionInfo{}));
    }
};

}  // namespace

TEST_F(InProcessRoutes, TokenEnvIsReadAtEachRequest) {
    tmp.write("config/routes/ok.rhai", "fn handler(request) { \"ok\" }");
    tmp.write("config/routes/env.yaml",
              "kind: http_route\npath: /ext/env\nscript: ok.rhai\nauth: token_env\ntoken_env: ROUTE_UNIT_TOKEN\n");
    load();
    const std::vector<std::pair<std::string, std::string>> bearer = {{"Authorization", "Bearer s3cret"}};
    corvane::platform::ScopedEnv env;
    // Clears a value the test process may have inherited. With the variable unset the request is
    // refused although it carries a bearer token.
    env.unset("ROUTE_UNIT_TOKEN");
    EXPECT_EQ(call("/ext/env", bearer).status, http::status::unauthorized);
    env.set("ROUTE_UNIT_TOKEN", "s3cret");  // no reload in between
    auto passed = call("/ext/env", bearer);
    EXPECT_EQ(passed.status, http::status::ok);
    EXPECT_EQ(passed.body, "ok");
    EXPECT_EQ(call("/ext/env", {{"Authorization", "Bearer other"}}).status, http::status::unauthorized);
    // An empty variable counts as no token. A bare comparison would find the empty bearer equal to
    // the empty value and let the request in; the answer has to stay 401.
    env.set("ROUTE_UNIT_TOKEN", "");
    EXPECT_EQ(call("/ext/env", {{"Authorization", "Bearer "}}).status, http::status::unauthorized);
}

TEST(HandlerJobs, OutcomesOfTheRouteThreads) {
    // One thread, so that a single blocking job further down occupies the whole pool.
    corvane::script_engine::ScriptPool pool(1);
    auto answered = corvane::testkit::run(routes::run_handler_job(
        pool, [] { return routes::HandlerOutcome{routes::text_answer(200, "hi")}; }, 30s));
    ASSERT_TRUE(answered);
    EXPECT_EQ(std::get<routes::RoutedResponse>(*answered).response.body, "hi");

    // An exception thrown by the job comes back as a HandlerPanicked value holding its what()
    // text. The optional is still filled: it is empty when the wait runs out, not when the handler
    // fails.
    auto panicked = corvane::testkit::run(routes::run_handler_job(
        pool, []() -> routes::HandlerOutcome { throw std::runtime_error("engine blew up"); }, 30s));
    ASSERT_TRUE(panicked);
    EXPECT_EQ(std::get<routes::HandlerPanicked>(*panicked).error, "engine blew up");

    // The only thread is busy: the job's wait runs out before it starts, and it never starts.
    std::latch started(1), release(1);
    pool.post([&] {
        started.count_down();
        release.wait();
    });
    // Past this point the pool's thread is known to sit in release.wait(), so the next job can do
    // no more than queue.
    started.wait();
    std::atomic<bool> queued_ran = false;
    auto queued = corvane::testkit::run(routes::run_handler_job(
        pool,
        [&] {
            queued_ran = true;
            return routes::HandlerOutcome{routes::text_answer(200, "never")};
        },
        1ms));
    EXPECT_FALSE(queued);
    // Has to come before the next job, which would otherwise wait behind the blocker until its own
    // 30 s ran out.
    release.count_down();
    // With one thread taking jobs in order, the abandoned job's turn comes before this one. Once
    // this answer is back, a false queued_ran means the job was dropped, not merely late.
    auto after = corvane::testkit::run(routes::run_handler_job(
        pool, [] { return routes::HandlerOutcome{routes::text_answer(200, "next")}; }, 30s));
    ASSERT_TRUE(after);
    EXPECT_FALSE(queued_ran);
}

TEST(RouteAnswers, HandlerResponseToHttp) {
    corvane::route::HandlerResponse r;
    r.status = 202;
    // Names with a space or a colon and the empty name are dropped, as are values holding 0x7F or
    // NUL; a tab and bytes above 0x7F pass. The explicit length 3 keeps the NUL in the value,
    // since the bare literal would end at "a". X-One and x-one are the same name to HTTP, and both
    // values must survive.
    r.headers = {{"X-One", "1"},         {"bad name", "x"}, {"", "x"},           {"x:y", "x"},
                 {"x-ctl", "a\x7F"},     {"x-nul", std::string("a\0b", 3)}, {"x-tab", "a\tb"},
                 {"x-utf8", "caf\xC3\xA9"}, {"CONTENT-TYPE", "text/csv"}, {"x-one", "2"}};
    // The keys go out in insertion order, b before a, and é is not escaped. The handler's own
    // text/csv stays the one content type even though the body is JSON.
    r.body.emplace<Json>(Json{{"b", 1}, {"a", "é"}});
    auto out = routes::into_http_response(r, "orders", "shop");
    EXPECT_EQ(out.response.status, http::status::accepted);
    EXPECT_EQ(out.response.body, R"({"b":1,"a":"é"})");
    std::vector<std::string> sent;
    for (const auto& f : out.response.headers) sent.push_back(std::string(f.name_string()) + ": " + std::string(f.value()));
    // (The header table keeps fields of one name together.)
    EXPECT_EQ(sent, (std::vector<std::string>{"X-One: 1", "x-one: 2", "x-tab: a\tb", "x-utf8: caf\xC3\xA9",
                                              "CONTENT-TYPE: text/csv"}));
    EXPECT_EQ(out.route_info, (RouteInfo{"orders", "shop"}));

    // A response without a body keeps its status and gets neither text nor a content type.
    corvane::route::HandlerResponse none;
    none.status = 404;
    auto empty = routes::into_http_response(none, "r", "global");
    EXPECT_EQ(empty.response.headers.count(http::field::content_type), 0u);
    EXPECT_TRUE(empty.response.body.empty());
    EXPECT_TRUE(routes::is_header_name("x-a_b.c~!#$%&'*+^`|"));
    // Bytes above ASCII are refused in a name, though the x-utf8 value above may carry them.
    EXPECT_FALSE(routes::is_header_name("x\xC3\xA9"));
}

TEST(RouteAnswers, StaticAnswer) {
    corvane::testkit::TempDir tmp;
    tmp.write("docs/app.js", "let x = 1;");
    corvane::route::StaticRoute files;
    files.name = "docs";
    files.dir = tmp.path() / "docs";
    files.cache_ttl_secs = 86400;
    // The "rest" path parameter names the file below dir, so app.js is read from docs/app.js.
    auto get = routes::static_answer(files, {{"rest", "app.js"}}, "GET", "global");
    EXPECT_EQ(get.response.status, http::status::ok);
    EXPECT_EQ(get.response.body, "let x = 1;");
    EXPECT_EQ(std::string(get.response.headers[http::field::cache_control]), "public, max-age=86400");
    EXPECT_EQ(get.route_info, (RouteInfo{"docs", "global"}));
    // The router drops the body of a HEAD request itself; another spelling is emptied here.
    EXPECT_EQ(routes::static_answer(files, {{"rest", "app.js"}}, "HEAD", "global").response.body, "let x = 1;");
    EXPECT_EQ(routes::static_answer(files, {{"rest", "app.js"}}, "head", "global").response.body, "");
    // A miss carries no route_info, unlike the hit above.
    auto missing = routes::static_answer(files, {{"rest", "nope.js"}}, "GET", "global");
    EXPECT_EQ(missing.response.status, http::status::not_found);
    EXPECT_EQ(missing.response.body, "not found");
    EXPECT_EQ(missing.route_info, std::nullopt);
    // The file exists, so this 404 comes from the parameter's name alone. A static route's pattern
    // must therefore call its wildcard "rest".
    EXPECT_EQ(routes::static_answer(files, {{"files", "app.js"}}, "GET", "global").response.status,
              http::status::not_found);  // no "rest" parameter
    // Zero leaves the header out altogether instead of sending max-age=0.
    files.cache_ttl_secs = 0;
    EXPECT_EQ(routes::static_answer(files, {{"rest", "app.js"}}, "GET", "global")
                  .response.headers.count(http::field::cache_control),
              0u);
    EXPECT_EQ(routes::cache_control_value(3600), "public, max-age=3600");
    EXPECT_TRUE(routes::is_head("HeAd"));
    EXPECT_FALSE(routes::is_head("GET"));
}
