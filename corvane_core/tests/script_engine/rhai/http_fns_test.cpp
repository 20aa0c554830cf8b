#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>

#include "script_engine/rhai/bridge_support.hpp"
#include "support/fake_chat_server.hpp"

using namespace corvane;
using namespace corvane::script_engine;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;
using testkit::outcome;
using testkit::rhai_eval;

namespace {

ScriptedResponse reply(int status, std::string body) {
    ScriptedResponse r;
    r.status = status;
    r.content_type = "text/plain";
    r.chunks = {std::move(body)};
    return r;
}

std::string result(int status, const std::string& body, const std::string& error) {
    return Json{{"body", body}, {"error", error}, {"status", status}}.dump();
}

struct RhaiHttp : ::testing::Test {
    FakeChatServer server;
    std::string url(const std::string& path = "/x") const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // "URL" in the expression stands for the server's address.
    std::string with_url(std::string expression) const {
        const auto at = expression.find("URL");
        if (at != std::string::npos) expression.replace(at, 3, "\"" + url() + "\"");
        return expression;
    }
    std::vector<std::string> header_values(const std::string& name) const {
        std::vector<std::string> out;
        const auto requests = server.requests();
        for (const auto& [k, v] : requests.back().headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
        return out;
    }
    std::vector<std::string> header_names() const {
        std::vector<std::string> out;
        const auto requests = server.requests();
        for (const auto& [k, v] : requests.back().headers) out.push_back(k);
        return out;
    }
};

}  // namespace

// The forms written alike in both languages send the same request.
TEST_F(RhaiHttp, FormsAndMethodsInBothLanguages) {
    struct Case {
        const char* expression;
        const char* method;
        const char* body;
        std::vector<std::string> content_type;
    };
    for (const Case& c : std::vector<Case>{
             {"http_get(URL)", "GET", "", {}},
             {"http_get(URL, 5)", "GET", "", {}},
             {"http_post(URL, \"p\")", "POST", "p", {}},
             {"http_post(URL, \"p\", \"text/x\")", "POST", "p", {"text/x"}},
             {"http_post(URL, \"p\", \"\")", "POST", "p", {""}},
             {"http_post(URL, \"p\", \"text/x\", 5)", "POST", "p", {"text/x"}},
             {"http_put(URL, \"u\")", "PUT", "u", {}},
             {"http_patch(URL, \"q\")", "PATCH", "q", {}},
             {"http_delete(URL, \"d\")", "DELETE", "d", {}},
             {"http_delete(URL, \"\", \"a/b\", 3)", "DELETE", "", {"a/b"}},
             {"http(\"get\", URL)", "GET", "", {}},
             {"http(\"Delete\", URL, \"\")", "DELETE", "", {}},
             {"http(\"post\", URL, \"b\", \"c/t\")", "POST", "b", {"c/t"}},
             {"http(\"PATCH\", URL, \"b\", \"c/t\", 0)", "PATCH", "b", {"c/t"}},
         }) {
        for (const bool javascript : {false, true}) {
            server.enqueue(reply(404, "not here"));
            const std::string expression = with_url(c.expression);
            auto r = javascript ? testkit::js_eval(expression) : rhai_eval(expression);
            EXPECT_EQ(outcome(r), result(404, "not here", "")) << expression << (javascript ? " (js)" : "");
            const auto req = server.requests().back();
            EXPECT_EQ(req.method, c.method) << expression;
            EXPECT_EQ(req.body, c.body) << expression;
            EXPECT_EQ(header_values("content-type"), c.content_type) << expression;
            EXPECT_EQ(header_values("accept"), std::vector<std::string>{"*/*"}) << expression;
            EXPECT_TRUE(header_values("user-agent").empty()) << expression;
        }
    }
    const std::size_t before = server.request_count();
    EXPECT_EQ(outcome(rhai_eval(with_url("http(\"options\", URL)"))), result(0, "", "unsupported HTTP method: OPTIONS"));
    EXPECT_EQ(outcome(rhai_eval(with_url("http(\"\", URL)"))), result(0, "", "unsupported HTTP method: "));
    EXPECT_EQ(server.request_count(), before);
}

TEST_F(RhaiHttp, HeaderMaps) {
    server.enqueue(reply(200, "ok"));
    EXPECT_EQ(outcome(rhai_eval(with_url("http_get(URL, 5, #{\"X-Count\": 3, Accept: \"text/html\"})"))),
              result(200, "ok", ""));
    EXPECT_EQ(header_values("accept"), std::vector<std::string>{"text/html"});
    EXPECT_EQ(header_values("x-count"), std::vector<std::string>{"3"});
    const auto names = header_names();
    const auto accept = std::find_if(names.begin(), names.end(), [](const std::string& n) { return strcasecmp(n.c_str(), "accept") == 0; });
    const auto count = std::find_if(names.begin(), names.end(), [](const std::string& n) { return strcasecmp(n.c_str(), "x-count") == 0; });
    EXPECT_LT(accept, count);

    // display forms of other values; the content type parameter and a Content-Type entry both go out
    server.enqueue(reply(200, "ok"));
    rhai_eval(with_url("http_post(URL, \"{}\", \"application/json\", #{\"X-B\": true, \"X-U\": (), "
                       "\"Content-Type\": \"text/x\"})"));
    EXPECT_EQ(header_values("x-b"), std::vector<std::string>{"true"});
    EXPECT_EQ(header_values("x-u"), std::vector<std::string>{""});
    EXPECT_EQ(header_values("content-type"), (std::vector<std::string>{"application/json", "text/x"}));

    const std::size_t before = server.request_count();
    EXPECT_EQ(outcome(rhai_eval(with_url("http_get(URL, 5, #{\"X-A\": \"a\\nb\"})"))), result(0, "", "builder error"));
    EXPECT_EQ(server.request_count(), before);
}

TEST_F(RhaiHttp, FailuresAndTimeOuts) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(testkit::refused_port()) + "/";
    EXPECT_EQ(outcome(rhai_eval("http_get(\"" + refused + "\")")),
              result(0, "", "error sending request for url (" + refused + ")"));
    EXPECT_EQ(outcome(rhai_eval("http_get(\"not a url\")")), result(0, "", "builder error"));
    server.enqueue(reply(200, "bad \xFF bytes"));
    EXPECT_EQ(outcome(rhai_eval(with_url("http_get(URL)"))), result(200, "bad \xEF\xBF\xBD bytes", ""));
    server.enqueue(reply(500, "oops"));
    EXPECT_EQ(outcome(rhai_eval(with_url("http_get(URL)"))), result(500, "oops", ""));
    // 0 and negative time-outs give one second, not none
    for (const std::string t : {"0", "-5"}) {
        ScriptedResponse late = reply(200, "late");
        late.delay_before_head = std::chrono::milliseconds(2500);
        server.enqueue(late);
        EXPECT_EQ(outcome(rhai_eval(with_url("http_get(URL, " + t + ")"))),
                  result(0, "", "error sending request for url (" + url() + ")"))
            << t;
    }
    // the overloads that do not exist
    for (const char* call : {"http_delete(URL)", "http_get(URL, 1.5)", "http_get(URL, #{})", "http_post(URL, #{})"}) {
        auto r = rhai_eval(with_url(call));
        ASSERT_FALSE(r.ok()) << call;
        EXPECT_NE(r.error().find("Function not found: "), std::string::npos) << r.error();
    }
}
