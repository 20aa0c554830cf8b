/*
 * Checks how the return value of a script handler becomes an HTTP response, first from JSON
 * literals and then through real Rhai and JavaScript scripts. The script tests write both files to
 * a temporary directory, compile each into a route and call it with a request and a context,
 * expecting the same result from either engine. The last tests cover the nesting measure for JSON
 * and the check on whether a value fits the stack.
 */
#include <gtest/gtest.h>

#include "corvane/route/handler.hpp"
#include "corvane/util/json_parse.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;

namespace {

using Body = std::variant<route::HandlerResponse::NoBody, std::string, Json>;

// Flattens the three body alternatives into one string. The prefix keeps a plain text body apart
// from a JSON string, which would otherwise look alike.
std::string body_text(const Body& body) {
    if (std::holds_alternative<route::HandlerResponse::NoBody>(body)) return "<none>";
    if (auto* text = std::get_if<std::string>(&body)) return "text:" + *text;
    return "json:" + std::get<Json>(body).dump();
}

// A nested array `depth` levels deep, built without recursion.
Json nested_arrays(std::size_t depth) {
    // A depth of 3 gives the text `[[[]]]`. This relies on the parser coping with hundreds of
    // thousands of levels itself.
    return Json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

route::HttpRoute compile_route(const std::filesystem::path& script) {
    auto compiled = script_engine::Script::compile(script, 0);
    if (!compiled) ADD_FAILURE() << compiled.error();
    // Aggregate initialisation, so the values must stay in the order in which HttpRoute declares
    // its members.
    return route::HttpRoute{std::move(*compiled), "r", "GET", "/ext/r", {}, config::RouteAuth::Public,
                            std::nullopt, 1000, 1024, Json::object()};
}

}  // namespace

TEST(RouteHandlerResponse, Envelope) {
    struct Case {
        const char* returned;
        unsigned status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    // A status is used just when it is an integer from 100 to 599; 99, 600, 404.0, -404 and the
    // string "404" all leave 200 in place. Header values that are not strings are written as JSON
    // text, so 7 becomes "7", and a `headers` value that is not an object is dropped. A null body
    // is the same as none, but 0 and `[]` are sent.
    const Case cases[] = {
        {"null", 200, {}, "<none>"},
        {R"("hello")", 200, {}, "text:hello"},
        {"[1,2]", 200, {}, "json:[1,2]"},
        {"true", 200, {}, "json:true"},
        {"3.5", 200, {}, "json:3.5"},
        {"{}", 200, {}, "<none>"},
        {R"({"ok":true})", 200, {}, "<none>"},  // an object is sent under `body`
        {R"({"status":201,"headers":{"x-id":7},"body":{"ok":true}})", 201, {{"x-id", "7"}}, R"(json:{"ok":true})"},
        {R"({"status":99})", 200, {}, "<none>"},
        {R"({"status":600})", 200, {}, "<none>"},
        {R"({"status":404.0})", 200, {}, "<none>"},
        {R"({"status":-404})", 200, {}, "<none>"},
        {R"({"status":"404"})", 200, {}, "<none>"},
        {R"({"status":100})", 100, {}, "<none>"},
        {R"({"status":599})", 599, {}, "<none>"},
        {R"({"status":404,"body":null})", 404, {}, "<none>"},
        {R"({"body":"hi","headers":{"b":"2","a":[1,{"x":null}],"c":true}})", 200,
         {{"b", "2"}, {"a", R"([1,{"x":null}])"}, {"c", "true"}}, "text:hi"},
        {R"({"headers":["x"],"body":0})", 200, {}, "json:0"},
        {R"({"body":[]})", 200, {}, "json:[]"},
    };
    for (const auto& c : cases) {
        auto r = route::handler_response(Json::parse(c.returned));
        EXPECT_EQ(r.status, c.status) << c.returned;
        // The vectors are compared in order, so headers must come out as the object lists them: b,
        // a, c.
        EXPECT_EQ(r.headers, c.headers) << c.returned;
        EXPECT_EQ(body_text(r.body), c.body) << c.returned;
    }
}

TEST(RouteHandlerCall, BothEnginesAndTheirContext) {
    testkit::TempDir tmp;
    const auto rhai = tmp.write("h.rhai", R"(fn handler(request) { #{ body: #{ seen: request.n, caller: caller() } } })");
    const auto js = tmp.write("h.js", R"(function handler(request) { return { body: { seen: request.n, caller: caller() } }; })");
    for (const auto& script : {rhai, js}) {
        auto route = compile_route(script);
        script_engine::ScriptCallContext ctx;
        ctx.user_id = "u-1";
        ctx.template_ = "shop";
        ctx.config = Json::object();
        auto r = route::call_handler(route, Json{{"n", 5}}, ctx);
        ASSERT_TRUE(r) << r.error();
        // Context fields left unset reach the script as null. The keys come out sorted for both
        // engines, although each script writes `seen` before `caller`.
        EXPECT_EQ(body_text(r->body),
                  R"(json:{"caller":{"pid":null,"session_id":null,"temp_dir":null,"template":"shop","user_id":"u-1"},"seen":5})")
            << script;
    }
}

TEST(RouteHandlerCall, DeepRequestsFailInsteadOfOverflowing) {
    testkit::TempDir tmp;
    const auto rhai = tmp.write("h.rhai", "fn handler(request) { request.json }");
    const auto js = tmp.write("h.js", "function handler(request) { return request.json; }");
    for (const auto& script : {rhai, js}) {
        auto route = compile_route(script);
        Json request = Json::object();
        // The depth sits under a key, so the check has to look below the top level of the request.
        request["json"] = nested_arrays(300000);
        auto r = route::call_handler(route, std::move(request), {});
        ASSERT_FALSE(r) << script;
        EXPECT_NE(r.error().find("value nested too deeply"), std::string::npos) << r.error();
        // Moderate nesting still goes through.
        Json shallow = Json::object();
        // The request is 51 levels deep with its outer object, while the returned array alone is
        // 50.
        shallow["json"] = nested_arrays(50);
        auto ok = route::call_handler(route, std::move(shallow), {});
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(json_nesting(std::get<Json>(ok->body)), 50u);
    }
}

TEST(JsonNesting, Depths) {
    EXPECT_EQ(json_nesting(Json(1)), 0u);
    EXPECT_EQ(json_nesting(Json::array()), 1u);
    // The deepest path is outer object, array `a`, inner object, empty array `b`, which makes 4.
    // Scalars add nothing and the shallower `c` does not matter.
    EXPECT_EQ(json_nesting(Json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
    EXPECT_EQ(json_nesting(nested_arrays(100000)), 100000u);
    // The limit lies somewhere between these two depths; the test does not pin the exact number.
    EXPECT_TRUE(json_fits_stack(nested_arrays(64)));
    EXPECT_FALSE(json_fits_stack(nested_arrays(1000000)));
}
