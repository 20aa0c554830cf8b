#include <gtest/gtest.h>

#include "brenlow/server/router.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace brenlow::server;
using namespace brenlow::listener;

// Path parameters and literal segments are read through the route URL codec:
// escapes decoded after the path is split, malformed escapes and "+" kept,
// invalid UTF-8 replaced per sequence.
TEST(RouterParams, SegmentsDecodeThroughTheRouteCodec) {
    Router router;
    std::map<std::string, std::string> seen;
    auto capture = [&](RequestContext& ctx) -> boost::asio::awaitable<listener::HttpResponse> {
        seen = ctx.params;
        listener::HttpResponse res;
        res.status = http::status::ok;
        res.body = "item";
        co_return res;
    };
    auto literal = [](RequestContext&) -> boost::asio::awaitable<listener::HttpResponse> {
        listener::HttpResponse res;
        res.status = http::status::ok;
        res.body = "list";
        co_return res;
    };
    router.add(http::verb::get, "/items/:id", capture);
    router.add(http::verb::get, "/items/all", literal);

    struct Case {
        const char* target;
        const char* body;  // which route answered
        std::string id;    // the decoded parameter (item route only)
    };
    const std::vector<Case> cases = {
        {"/items/42", "item", "42"},
        {"/items/a%20b", "item", "a b"},
        {"/items/a%2Fb?x=%41", "item", "a/b"},  // decoded after splitting; the query is not part of it
        {"/items/%41%zz+%4", "item", "A%zz+%4"},
        {"/items/%e2%82%ac", "item", "\xE2\x82\xAC"},
        {"/items/%FF", "item", "\xEF\xBF\xBD"},
        {"/items/%E2%82A", "item", "\xEF\xBF\xBD" "A"},  // one broken sequence, one replacement
        {"/items/all", "list", ""},
        {"/items/%61ll", "list", ""},  // a literal matches its escaped spelling too
    };
    for (const auto& c : cases) {
        seen.clear();
        HttpRequest req{http::verb::get, c.target, 11};
        auto res = corvane::testkit::run(router.handle(std::move(req), ConnectionInfo{}));
        ASSERT_EQ(res.status, http::status::ok) << c.target;
        EXPECT_EQ(res.body, c.body) << c.target;
        if (std::string(c.body) == "item") {
            EXPECT_EQ(seen["id"], c.id) << c.target;
        }
    }
}
