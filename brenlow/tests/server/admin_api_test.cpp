/*
 * Checks the helpers behind the admin API without a running server: paging, template permission,
 * query decoding and the JSON bodies of answers. Query tests build a bare request context from a
 * target string and hand it to the readers, while the other tests call the helpers with plain
 * values. The tests share no state, so their order does not matter. Expected bodies are compared
 * as exact text, so a change of wording, key order or spacing fails them.
 */
#include "brenlow/server/admin_api.hpp"

#include <gtest/gtest.h>

namespace brenlow::server {
namespace {

server::RequestContext context_for(std::string target) {
    server::RequestContext ctx;
    ctx.request.method(http::verb::get);
    ctx.request.target(target);
    return ctx;
}

TEST(PageQuery, ReadsLimitAndOffsetWithDefaultsAndCap) {
    struct Case {
        server::QueryMap query;
        std::uint64_t limit;
        std::uint64_t offset;
    };
    // Text that is no positive number gives the default of 100, and so does a limit too large for
    // 64 bits. A readable 5000 is cut to 1000 instead. An offset falls back to 0 and has no cap:
    // the largest 64-bit value passes unchanged.
    const std::vector<Case> cases = {
        {{}, 100, 0},
        {{{"limit", "0"}}, 100, 0},
        {{{"limit", "-5"}}, 100, 0},
        {{{"limit", "abc"}}, 100, 0},
        {{{"limit", ""}}, 100, 0},
        {{{"limit", "+"}}, 100, 0},
        {{{"limit", " 5"}}, 100, 0},
        {{{"limit", "+20"}}, 20, 0},
        {{{"limit", "5000"}}, 1000, 0},
        {{{"limit", "1000"}}, 1000, 0},
        {{{"limit", "1234567890123456789012345"}}, 100, 0},
        {{{"offset", "-1"}}, 100, 0},
        {{{"offset", "x"}}, 100, 0},
        {{{"offset", "+7"}}, 100, 7},
        {{{"offset", "18446744073709551615"}}, 100, 18446744073709551615ull},
    };
    for (const auto& c : cases) {
        auto page = read_page_query(c.query, 100);
        EXPECT_EQ(page.limit, c.limit);
        EXPECT_EQ(page.offset, c.offset);
    }
    EXPECT_EQ(read_page_query({}, 5000).limit, 1000u);  // the cap applies to the default too
}

TEST(TemplatePermission, ListsAreExactAndEmptyListsPermitNothing) {
    // A missing list (nullopt) permits every template, while an empty list permits none. Confusing
    // the two would turn a principal without rights into an admin.
    server::Principal admin{"a", std::nullopt};
    server::Principal support{"s", std::vector<std::string>{"support"}};
    server::Principal none{"n", std::vector<std::string>{}};
    EXPECT_TRUE(permits_template(admin, "anything"));
    EXPECT_TRUE(permits_template(support, "support"));
    EXPECT_FALSE(permits_template(support, "supportdesk"));
    EXPECT_FALSE(permits_template(support, "Support"));
    EXPECT_FALSE(permits_template(none, "support"));
    EXPECT_FALSE(permits_template(none, ""));
}

TEST(TemplateOfProcess, IsTheNameUpToTheFirstHash) {
    EXPECT_EQ(template_of_process("support#3"), "support");
    EXPECT_EQ(template_of_process("a#b#c"), "a");
    EXPECT_EQ(template_of_process("#x"), "");
    EXPECT_EQ(template_of_process("plain"), "plain");
}

TEST(QueryReader, DecodesPairsAndKeepsTheLastOfARepeatedKey) {
    // The second template value replaces a+b, %20 becomes a space and %41 becomes A, while the
    // malformed %zz stays as written. A key without = gets an empty value, and =v is stored under
    // the empty key.
    auto map = server::read_query_map(context_for("/v1/sessions?template=a+b&x=%41%zz&template=c%20d&flag&&=v"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("template"), "c d");
    EXPECT_EQ(map->at("x"), "A%zz");
    EXPECT_EQ(map->at("flag"), "");
    EXPECT_EQ(map->at(""), "v");
    auto empty = read_query_map(context_for("/v1/sessions"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(QueryReader, RequiredFieldMissingDuplicatedOrUndecodable) {
    struct Case {
        std::string target;
        std::string body;  // empty: accepted
        std::string value;
    };
    // Here a repeated field is refused, whereas read_query_map keeps the last one. An empty url is
    // present and accepted, unlike a missing one. %FF decodes to a byte that cannot occur in
    // UTF-8.
    const std::vector<Case> cases = {
        {"/proxy?url=http%3A%2F%2Fa.test%2F&other=1", "", "http://a.test/"},
        {"/proxy?url=", "", ""},
        {"/proxy", "Failed to deserialize query string: missing field `url`", ""},
        {"/proxy?other=1", "Failed to deserialize query string: missing field `url`", ""},
        {"/proxy?url=a&url=b", "Failed to deserialize query string: duplicate field `url`", ""},
        {"/proxy?url=%FF", "Failed to deserialize query string: invalid UTF-8 in query string", ""},
    };
    for (const auto& c : cases) {
        auto got = server::read_required_query_field(context_for(c.target), "url");
        if (c.body.empty()) {
            ASSERT_TRUE(got) << c.target;
            EXPECT_EQ(*got, c.value);
        } else {
            ASSERT_FALSE(got) << c.target;
            EXPECT_EQ(got.error().status, http::status::bad_request);
            EXPECT_EQ(got.error().body, c.body);
        }
    }
}

TEST(ErrorBodies, AreFlatJsonObjects) {
    auto err = error_body(http::status::not_found, "session not found");
    EXPECT_EQ(err.status, http::status::not_found);
    EXPECT_EQ(err.body, R"({"error":"session not found"})");
    EXPECT_EQ(ok_body().body, R"({"ok":true})");
}

TEST(ErrorBodies, RecordsKeepTheirOrderAndSurviveBrokenText) {
    corvane::Json body = corvane::Json::object();
    // The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the bytes ef bf bd, instead of
    // making the dump throw. Adding z before a shows that keys keep insertion order.
    body["z"] = "a\xff";
    body["a"] = 1;
    auto res = json_response(http::status::ok, body);
    EXPECT_EQ(res.status, http::status::ok);
    EXPECT_EQ(std::string(res.headers[http::field::content_type]), "application/json");
    EXPECT_EQ(res.body, "{\"z\":\"a\xef\xbf\xbd\",\"a\":1}");
}

}  // namespace
}  // namespace brenlow::server
