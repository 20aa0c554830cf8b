/*
 * Drives route patterns through compiling and matching, and checks their scores and the method
 * rule. A pattern text becomes a list of segments, and matching that list against a request path
 * gives a map of parameters or no match. Matching and scoring start from compile_path, so a change
 * in compiling can fail those tests too. The tests are tables of cases, and each failure prints
 * the texts of its row.
 */
#include <gtest/gtest.h>

#include "corvane/route/path_pattern.hpp"

using namespace corvane;
using route::PathSegment;

TEST(RoutePath, Compile) {
    struct Case {
        const char* text;
        // The root path "/" compiles to an empty list, which is a valid pattern and not an error.
        route::PathPattern segments;
    };
    const Case cases[] = {
        {"/", {}},
        {"/ext/shop/*rest", {PathSegment::literal("ext"), PathSegment::literal("shop"), PathSegment::rest("rest")}},
        {"/ext/shop/*", {PathSegment::literal("ext"), PathSegment::literal("shop"), PathSegment::rest("rest")}},
        // pieces after the first rest segment are ignored
        {"/ext/a/*files/more", {PathSegment::literal("ext"), PathSegment::literal("a"), PathSegment::rest("files")}},
        {"//api///users/:id/", {PathSegment::literal("api"), PathSegment::literal("users"), PathSegment::param("id")}},
        {"/a%20b/:x", {PathSegment::literal("a%20b"), PathSegment::param("x")}},  // escapes stay
    };
    for (const auto& c : cases) {
        auto compiled = route::compile_path(c.text);
        // The assert ends the test here, because a failed result has no segments to dereference on
        // the next line.
        ASSERT_TRUE(compiled) << c.text << ": " << compiled.error();
        EXPECT_EQ(*compiled, c.segments) << c.text;
    }
    // The message ends with the whole path as given, so an empty path leaves nothing after the
    // colon.
    EXPECT_EQ(route::compile_path("ext/a").error(), "route path must start with '/': ext/a");
    EXPECT_EQ(route::compile_path("").error(), "route path must start with '/': ");
    EXPECT_EQ(route::compile_path("/ext/:/x").error(), "empty ':param' name in path: /ext/:/x");
}

TEST(RoutePath, Match) {
    struct Case {
        const char* pattern;
        const char* path;
        // No value means no match, while an empty map is a match that binds nothing: "/" gives the
        // map for "/" and no value for "/x".
        std::optional<route::ParamMap> params;
    };
    using M = route::ParamMap;
    const Case cases[] = {
        {"/files/*rest", "/files", M{{"rest", ""}}},
        {"/files/*rest", "/files/", M{{"rest", ""}}},
        {"/files/*rest", "/files/a/b", M{{"rest", "a/b"}}},
        {"/files/*rest", "/files/a%2Fb", M{{"rest", "a/b"}}},  // decoded after splitting
        {"/files/:name", "/files/a%2Fb", M{{"name", "a/b"}}},
        {"/files/:name", "/files/a+b%20c", M{{"name", "a+b c"}}},  // "+" stays
        {"/a/:id", "/a", std::nullopt},
        {"/a/:id", "/a/1/2", std::nullopt},
        {"/a/:id", "/a//1", M{{"id", "1"}}},
        {"/a/:x/:x", "/a/1/2", M{{"x", "2"}}},  // a later binding replaces an earlier one
        {"/Api/x", "/api/x", std::nullopt},        // literals are case-sensitive
        {"/a%20b", "/a%20b", M{}},                // and compared undecoded
        {"/a%20b", "/a b", std::nullopt},
        {"/", "/", M{}},
        {"/", "/x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto pattern = route::compile_path(c.pattern);
        ASSERT_TRUE(pattern);
        EXPECT_EQ(route::match_path(*pattern, c.path), c.params) << c.pattern << " " << c.path;
    }
}

TEST(RoutePath, SpecificityAndMethods) {
    // The scores fit 100 for a literal, 50 for a parameter and 0 for a rest segment:
    // "/api/users/:id" is 100 + 100 + 50 = 250. The result is dereferenced unchecked, so patterns
    // passed here must compile.
    auto score = [](const char* p) { return route::specificity(*route::compile_path(p)); };
    EXPECT_EQ(score("/api/users/:id"), 250);
    EXPECT_EQ(score("/api/:kind/:id"), 200);
    EXPECT_EQ(score("/api/*rest"), 100);
    EXPECT_EQ(score("/"), 0);

    struct Case {
        const char* route;
        const char* request;
        bool matches;
    };
    // Letter case is ignored on both sides. A GET route also takes HEAD, but not the reverse, and
    // "*" is a wildcard only as the whole text, so "**" matches nothing here.
    const Case cases[] = {
        {"*", "DELETE", true}, {"*", "BREW", true},   {"get", "GET", true},  {"get", "HEAD", true},
        {"GET", "head", true}, {"POST", "GET", false}, {"HEAD", "GET", false}, {"post", "POST", true},
        {"", "GET", false},    {"**", "GET", false},
    };
    for (const auto& c : cases) EXPECT_EQ(route::method_matches(c.route, c.request), c.matches) << c.route << " " << c.request;
}
