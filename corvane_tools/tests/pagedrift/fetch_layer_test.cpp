// The request side of the web-fetch tool: checks, profile merge, client,
// URL resolution, response cache and the template renders.
#include <gtest/gtest.h>

#include "corvane/http/client.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/env.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"
#include "corvane_tools/pagedrift/prepared_fetch.hpp"
#include "corvane_tools/pagedrift/response_cache.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::pagedrift;

namespace {

std::string indent(const std::string& yaml) {
    std::string out = "  ";
    for (char c : yaml) {
        out += c;
        if (c == '\n') out += "  ";
    }
    return out;
}

FetchConfig fetch_of(const std::string& yaml) {
    auto config = read_pagedrift_config("name: n\ndescription: d\nparameters: {}\nsource: {type: json}\nfetch:\n" +
                                        indent(yaml) + "\n");
    EXPECT_TRUE(config) << (config ? "" : config.error().text());
    return config ? config->fetch : FetchConfig{};
}

std::string url_of(const std::string& yaml, const Json& input) {
    const FetchConfig config = fetch_of(yaml);
    auto env = build_jinja(config.filters);
    auto url = resolve_url(config, *env, input);
    return url ? *url : "ERROR: " + url.error();
}

}  // namespace

TEST(FetchLayer, ValidationTexts) {
    struct Case {
        std::string yaml;
        std::string error;
    } cases[] = {
        {"body: x\nform: {a: b}",
         "fetch: request body is ambiguous — set at most one of body, json, form, multipart (got body, form)"},
        {"multipart: {fields: {a: b}}\njson: {a: 1}\nbody: x",
         "fetch: request body is ambiguous — set at most one of body, json, form, multipart (got body, json, "
         "multipart)"},
        {"auth: {token_url: u, field: f, header: h, prefix: p}\noauth2: {token_url: t, client_id_env: A, "
         "client_secret_env: B}",
         "fetch: `auth` (two-step) and `oauth2` are mutually exclusive"},
        {"sign: {secret_env: S, header: X-Sig, query: sig}", "fetch.sign: set exactly one of `header` or `query`"},
        {"sign: {secret_env: S}", "fetch.sign: set exactly one of `header` or `query`"},
        {"sign: {secret_env: S, query: sig}\nbody: x", ""},
        {"url: http://x", ""},
    };
    for (const auto& c : cases) {
        auto r = validate_fetch(fetch_of(c.yaml));
        EXPECT_EQ(r ? "" : r.error(), c.error) << c.yaml;
    }
    // No client is built for a configuration that fails its checks.
    auto prepared = build_fetch(fetch_of("body: x\njson: {a: 1}"));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(),
              "fetch: request body is ambiguous — set at most one of body, json, form, multipart (got body, json)");
}

TEST(FetchLayer, ProfileMerge) {
    FetchProfile profile;
    profile.base_url = "https://api.example";
    profile.headers.set("X-Key", "profile");
    profile.headers.set("x-key", "lower");
    profile.headers.set("Accept", "json");

    FetchConfig declarative = fetch_of("extends: p.yaml\nheaders: {X-Key: own}");
    apply_profile(declarative, profile);
    EXPECT_EQ(declarative.base, "https://api.example");
    EXPECT_FALSE(declarative.extends);
    EXPECT_EQ(*declarative.headers.find("X-Key"), "own");
    EXPECT_EQ(*declarative.headers.find("x-key"), "lower");  // names compared with their case
    EXPECT_EQ(*declarative.headers.find("Accept"), "json");

    for (const std::string yaml : {"url: http://mine", "base: http://mine"}) {
        FetchConfig own = fetch_of(yaml);
        apply_profile(own, profile);
        EXPECT_NE(own.base, std::optional<std::string>("https://api.example")) << yaml;
    }
}

TEST(FetchLayer, UserAgentOfTheClient) {
    struct Case {
        std::string yaml;
        std::string agent;
    } cases[] = {
        {"url: u", "Corvane-Fetch/0.1"},
        {"headers: {User-Agent: exact}", "exact"},
        {"headers: {user-agent: lower}", "lower"},
        {"headers: {USER-AGENT: upper}", "upper"},
        {"headers: {user-agent: lower, User-Agent: exact}", "exact"},
        {"headers: {User-Agent-X: other}", "Corvane-Fetch/0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_user_agent(fetch_of(c.yaml)), c.agent) << c.yaml;

    // Both spellings reach the server as the request's user agent.
    corvane::testkit::FixtureSite site;
    site.set("/ua", {200, {}, "ok"});
    for (const std::string yaml : {"headers: {user-agent: lower-agent}", "headers: {User-Agent: exact-agent}"}) {
        auto prepared = build_fetch(fetch_of(yaml));
        ASSERT_TRUE(prepared);
        corvane::http::Request request;
        request.url = site.url("/ua");
        auto response = corvane::testkit::run(prepared->client.send(request));
        ASSERT_TRUE(response) << response.error();
    }
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("user-agent"), "lower-agent");
    EXPECT_EQ(requests[1].header("user-agent"), "exact-agent");
}

TEST(FetchLayer, ClientCookiesRedirectsAndFinalUrl) {
    corvane::testkit::FixtureSite site;
    site.set("/login", {200, {{"Set-Cookie", "sid=abc; Path=/"}}, "in"});
    site.set("/page", {200, {}, "page"});
    site.set("/moved", {302, {{"Location", "/page"}}, ""});

    auto send = [&](const PreparedFetch& fetch, const std::string& path) {
        corvane::http::Request request;
        request.url = site.url(path);
        return corvane::testkit::run(
            [](const PreparedFetch& f, corvane::http::Request r)
                -> boost::asio::awaitable<std::pair<int, std::string>> {
                auto response = co_await f.client.send(std::move(r));
                if (!response) co_return std::pair<int, std::string>{0, response.error()};
                co_await response->read_all();
                co_return std::pair<int, std::string>{response->status, response->final_url};
            }(fetch, std::move(request)));
    };

    auto with_cookies = build_fetch(fetch_of("url: x"));
    auto without = build_fetch(fetch_of("url: x\ncookies: false"));
    ASSERT_TRUE(with_cookies && without);
    send(*with_cookies, "/login");
    send(*with_cookies, "/page");
    send(*without, "/login");
    send(*without, "/page");
    auto requests = site.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("cookie"), "sid=abc");
    EXPECT_EQ(requests[3].header("cookie"), "");

    // The client's own redirects, and the URL the answer came from.
    auto followed = send(*with_cookies, "/moved");
    EXPECT_EQ(followed.first, 200);
    EXPECT_EQ(followed.second, site.url("/page"));
    for (const std::string yaml : {"url: x\nfollow_redirects: false", "url: x\npreserve_method: true"}) {
        auto prepared = build_fetch(fetch_of(yaml));
        ASSERT_TRUE(prepared);
        auto answer = send(*prepared, "/moved");
        EXPECT_EQ(answer.first, 302) << yaml;
        EXPECT_EQ(answer.second, site.url("/moved"));
    }
}

TEST(FetchLayer, ReasonPhrases) {
    EXPECT_EQ(corvane::http::reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(corvane::http::reason_phrase(401), "Unauthorized");
    EXPECT_EQ(corvane::http::reason_phrase(599), "<unknown status code>");
    EXPECT_EQ(corvane::http::reason_phrase(1234), "<unknown status code>");
}

TEST(FetchLayer, ResolveUrl) {
    struct Case {
        std::string yaml;
        Json input;
        std::string url;
    } cases[] = {
        {"base: 'http://h//'\npath: [items, '{{ id }}']", {{"id", " 7 "}}, "http://h/items/7"},
        {"base: http://h\npath: ['/', '  ', '{{ id }}']", {{"id", 3}}, "http://h/3"},
        {"base: http://h\npath_opt: [{when: {has: q}, value: '{{ q }}'}]", {{"q", false}}, "http://h/false"},
        {"base: http://h\npath_opt: [{when: {has: q}, value: '{{ q }}'}]", {{"q", 0}}, "http://h"},
        {"base: http://h\npath_opt: [{when: {has: q}, value: '{{ q }}'}]", {{"q", ""}}, "http://h"},
        {"base: http://h\npath_opt: [{when: {has: q}, value: '{{ q }}'}]", Json::array({1}), "http://h"},
        {"base: http://h\npath_opt: [{when: {has: q}, value: '{{ nothing }}'}]", {{"q", "x"}}, "http://h/"},
        {"base: http://h\npath: [b]\npath_opt: [{when: {equals: [k, 1]}, value: a}]", {{"k", 1}}, "http://h/a/b"},
        {"base: http://h\npath: [b]\npath_opt: [{when: {equals: [k, 1]}, value: a}]", {{"k", 1.0}}, "http://h/b"},
        {"base: http://h\npath: [b]\npath_opt: [{when: {not: {not: {has: k}}}, value: a}]", {{"k", 2}},
         "http://h/a/b"},
        {"base: http://h\npath: ['{{ list }}x', '{{ obj }}', '{{ input }}']",
         {{"list", Json::array({1})}, {"obj", {{"a", 1}}}},
         "http://h/x"},
        {"path: [a]", Json::object(), "/a"},
        {"path: []", Json::object(), ""},
        {"url: 'http://h/{{ input.id }}/{{ id }}'", {{"id", 5}}, "http://h/5/"},
        {"url: 'http://h/?a=1'\nquery: {b: '{{ id }}', c: '{{ input.id }}'}", {{"id", 5}}, "http://h/?a=1&b=5&c=5"},
        {"url: http://h\nquery: {z: '{{ v }}'}", {{"v", "0"}}, "http://h"},
        {"url: http://h\nquery: {z: '{{ v }}'}", {{"v", "  "}}, "http://h"},
        {"url: http://h\nquery: {z: '{{ v }}'}", {{"v", "00"}}, "http://h?z=00"},
        {"url: http://h\nquery: {z: '{{ v }}'}", {{"v", false}}, "http://h?z=false"},
        {"url: http://h\nquery: {'q w': '{{ v }}'}", {{"v", "a b/д*~"}}, "http://h?q+w=a+b%2F%D0%B4*%7E"},
        {"url: http://h\npagination: {token_field: next}", {{"page_token", "t 1"}}, "http://h?page_token=t+1"},
        {"url: 'http://h?x=1'\npagination: {token_field: next}", {{"page_token", "t"}}, "http://h?x=1&page_token=t"},
        {"url: http://h\npagination: {token_field: next}", {{"page_token", ""}}, "http://h"},
        {"url: http://h\npagination: {token_field: next}", {{"page_token", 5}}, "http://h"},
        {"url: http://h\npagination: {token_field: next, token_param: cursor}", {{"cursor", "c"}}, "http://h?cursor=c"},
        {"url: http://h", {{"page_token", "t"}}, "http://h"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_of(c.yaml, c.input), c.url) << c.yaml << " / " << c.input.dump();

    EXPECT_TRUE(url_of("url: '{{ input.x '", Json::object()).starts_with("ERROR: "));
    EXPECT_TRUE(url_of("base: h\npath: ['{{ a.b.c }}']", Json::object()).starts_with("ERROR: "));
}

TEST(FetchLayer, ResponseCacheLifetimeAndBound) {
    platform::ScopedManualClock clock;
    ResponseCache cache(60);
    response_cache_put(cache, "k", "body");
    clock.clock().advance(std::chrono::milliseconds(59900));
    EXPECT_EQ(response_cache_get(cache, "k", 60), std::optional<std::string>("body"));
    clock.clock().advance(std::chrono::milliseconds(100));
    EXPECT_EQ(response_cache_get(cache, "k", 60), std::nullopt);
    EXPECT_EQ(response_cache_get(cache, "missing", 60), std::nullopt);

    response_cache_put(cache, "k", "old");
    response_cache_put(cache, "k", "new");
    EXPECT_EQ(response_cache_get(cache, "k", 60), std::optional<std::string>("new"));

    // The least recently used entry goes first once the cache is full.
    ResponseCache small(60, 2);
    response_cache_put(small, "a", "1");
    response_cache_put(small, "b", "2");
    EXPECT_TRUE(response_cache_get(small, "a", 60));
    response_cache_put(small, "c", "3");
    EXPECT_TRUE(response_cache_get(small, "a", 60));
    EXPECT_FALSE(response_cache_get(small, "b", 60));
    EXPECT_TRUE(response_cache_get(small, "c", 60));
    EXPECT_EQ(ResponseCache::kCapacity, 256u);
}

TEST(FetchLayer, EnvironmentOfAToolFile) {
    const FetchConfig config = fetch_of(
        "url: u\nfilters:\n  slugify: {a: b}\n  upper: {x: X-CODE}\n  city: {Moscow: MOW, default: '?', "
        "case_insensitive: true}");
    auto env = build_jinja(config.filters);
    auto render = [&](const std::string& text) {
        auto r = render_template(*env, text, {{"v", "Hello, World!"}});
        return r ? *r : "ERROR: " + r.error();
    };
    EXPECT_EQ(render("{{ input.v | slugify }}"), "hello__world_");
    EXPECT_EQ(render("{{ 'x' | upper }}|{{ 'y' | upper }}"), "X-CODE|y");
    EXPECT_EQ(render("{{ 'MOSCOW' | city }}|{{ 'Paris' | city }}"), "MOW|?");
    // The engine's own upper stays in another environment.
    auto plain = build_jinja({});
    EXPECT_EQ(*render_template(*plain, "{{ 'y' | upper }}", Json::object()), "Y");

    // Item conditions: a failing template keeps nothing.
    EXPECT_TRUE(item_condition_holds(Json::object(), *env, "{{ item.n > 2 }}", {{"n", 3}}));
    EXPECT_FALSE(item_condition_holds(Json::object(), *env, "{{ item.n > 2 }}", {{"n", 1}}));
    EXPECT_FALSE(item_condition_holds(Json::object(), *env, "{{ item.missing.deeper }}", {{"n", 1}}));
    EXPECT_FALSE(item_condition_holds(Json::object(), *env, "{% if %}", {{"n", 1}}));
    EXPECT_FALSE(item_condition_holds(Json::object(), *env, " 0 ", {{"n", 1}}));
    EXPECT_TRUE(item_condition_holds({{"min", 2}}, *env, "{{ item.n >= input.min }}", {{"n", 2}}));

    auto shaped = render_input_template(*env, Json::parse(R"({"a":"{{ input.n }}","b":"True","c":"{{ '007' }}",
        "d":"{{ extracted.list | tojson }}","e":"None"})"),
                                        {{"n", 5}}, {{"list", Json::array({1, 2})}});
    ASSERT_TRUE(shaped) << shaped.error();
    EXPECT_EQ(to_json_text(*shaped), R"({"a":5,"b":true,"c":"007","d":[1,2],"e":null})");
    EXPECT_FALSE(render_input_template(*env, Json::parse(R"(["ok","{{ bad "])"), Json::object(), Json::object()));
}

TEST(FetchLayer, PreparedFetchesAreIndependent) {
    platform::ScopedEnv env;
    env.set("PD_ID", "id").set("PD_SECRET", "secret");
    corvane::testkit::FixtureSite site;
    site.set_sequence("/token", {{200, {}, R"({"access_token":"one","expires_in":3600})"},
                                 {200, {}, R"({"access_token":"two","expires_in":3600})"}});
    const std::string yaml = "url: u\ncache_ttl_secs: 60\noauth2: {token_url: '" + site.url("/token") +
                             "', grant: client_credentials, client_id_env: PD_ID, client_secret_env: PD_SECRET}";
    auto first = build_fetch(fetch_of(yaml));
    auto second = build_fetch(fetch_of(yaml));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*corvane::testkit::run(oauth2_token(*first)), "one");
    EXPECT_EQ(*corvane::testkit::run(oauth2_token(*second)), "two");
    EXPECT_EQ(*corvane::testkit::run(oauth2_token(*first)), "one");
    response_cache_put(*first->cache, "k", "body");
    EXPECT_FALSE(response_cache_get(*second->cache, "k", 60));
    EXPECT_EQ(site.requests().size(), 2u);
}
