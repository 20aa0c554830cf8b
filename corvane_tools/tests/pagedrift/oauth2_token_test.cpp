// OAuth2 tokens of a loaded web-fetch tool against a token endpoint on 127.0.0.1.
#include <gtest/gtest.h>

#include "corvane/platform/clock.hpp"
#include "corvane/platform/env.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"
#include "corvane_tools/pagedrift/prepared_fetch.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
using namespace corvane::tools::pagedrift;

namespace {

struct OauthFixture : ::testing::Test {
    corvane::testkit::FixtureSite site;
    platform::ScopedEnv env;

    OauthFixture() { env.set("PD_ID", "the id").set("PD_SECRET", "s&cret").unset("PD_REFRESH"); }

    PreparedFetch prepared(const std::string& oauth) {
        auto config = read_pagedrift_config(
            "name: n\ndescription: d\nparameters: {}\nsource: {type: json}\nfetch:\n  url: u\n  oauth2: {token_url: '" +
            site.url("/token") + "', client_id_env: PD_ID, client_secret_env: PD_SECRET, " + oauth + "}\n");
        EXPECT_TRUE(config) << (config ? "" : config.error().text());
        auto fetch = build_fetch(config->fetch);
        EXPECT_TRUE(fetch);
        return std::move(*fetch);
    }
    std::string token(const PreparedFetch& fetch) {
        auto r = corvane::testkit::run(oauth2_token(fetch));
        return r ? *r : "ERROR: " + r.error();
    }
    std::size_t sent() const { return site.requests().size(); }
};

}  // namespace

TEST_F(OauthFixture, ClientCredentialsAndReuse) {
    site.set("/token", {200, {}, R"({"access_token":"tok","expires_in":3600})"});
    auto fetch = prepared("grant: client_credentials");
    EXPECT_EQ(token(fetch), "tok");
    EXPECT_EQ(token(fetch), "tok");
    ASSERT_EQ(sent(), 1u);
    const auto request = site.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "client_id=the+id&client_secret=s%26cret&grant_type=client_credentials");
    EXPECT_EQ(request.header("user-agent"), "Corvane-Fetch/0.1");

    auto scoped = prepared("grant: client_credentials, scope: 'read write'");
    token(scoped);
    EXPECT_EQ(site.requests().back().body,
              "client_id=the+id&client_secret=s%26cret&grant_type=client_credentials&scope=read+write");
}

TEST_F(OauthFixture, ExpiryRules) {
    platform::ScopedManualClock clock;
    struct Case {
        std::string expires;  // the member as written, or empty for none
        std::optional<int> kept_secs;
    } cases[] = {
        {"3600", 3570}, {"\"3600\"", 3570}, {"10", 1}, {"30", 1}, {"31", 1}, {"32", 2},
        {"3600.5", std::nullopt}, {"-5", std::nullopt}, {"", std::nullopt}, {"\"+40\"", 10},
        {"\"18446744073709551615\"", 1 << 30},
        {"18446744073709551615", std::nullopt},  // read as the float 18446744073709551616
    };
    for (const auto& c : cases) {
        const std::string body = c.expires.empty() ? R"({"access_token":"t"})"
                                                   : R"({"access_token":"t","expires_in":)" + c.expires + "}";
        site.set("/token", {200, {}, body});
        auto fetch = prepared("grant: client_credentials");
        const std::size_t before = sent();
        token(fetch);
        if (!c.kept_secs) {
            token(fetch);
            EXPECT_EQ(sent(), before + 2) << c.expires;
            continue;
        }
        clock.clock().advance(std::chrono::seconds(*c.kept_secs) - std::chrono::milliseconds(1));
        token(fetch);
        EXPECT_EQ(sent(), before + 1) << c.expires;
        clock.clock().advance(std::chrono::milliseconds(1));
        if (*c.kept_secs < (1 << 30)) {
            token(fetch);
            EXPECT_EQ(sent(), before + 2) << c.expires;
        }
    }
}

TEST_F(OauthFixture, RefreshGrant) {
    EXPECT_EQ(token(prepared("")), "ERROR: oauth2: no refresh token — set 'refresh_token_env' or a prior refresh");
    EXPECT_EQ(sent(), 0u);

    env.set("PD_REFRESH", "from-env");
    site.set_sequence("/token", {{200, {}, R"({"access_token":"a1","refresh_token":"r2"})"},
                                 {200, {}, R"({"access_token":"a2"})"},
                                 {200, {}, R"({"access_token":"a3"})"}});
    // A grant that differs only in letter case is the refresh grant.
    auto fetch = prepared("grant: Client_Credentials, refresh_token_env: PD_REFRESH, scope: s");
    EXPECT_EQ(token(fetch), "a1");
    EXPECT_EQ(site.requests()[0].body,
              "client_id=the+id&client_secret=s%26cret&grant_type=refresh_token&refresh_token=from-env");
    EXPECT_EQ(token(fetch), "a2");
    EXPECT_EQ(site.requests()[1].body, "client_id=the+id&client_secret=s%26cret&grant_type=refresh_token&refresh_token=r2");
    // The second answer had no refresh token: the variable serves again.
    EXPECT_EQ(token(fetch), "a3");
    EXPECT_EQ(site.requests()[2].body,
              "client_id=the+id&client_secret=s%26cret&grant_type=refresh_token&refresh_token=from-env");
}

TEST_F(OauthFixture, Failures) {
    struct Case {
        corvane::testkit::SiteReply reply;
        std::string error;
    } cases[] = {
        {{401, {}, "no"}, "oauth2 token request HTTP 401 Unauthorized"},
        {{200, {}, "not json"}, "oauth2 token response is not JSON: "},
        {{200, {}, R"({"token":"x"})"}, "oauth2: 'access_token' not found in response"},
        {{200, {}, R"({"access_token":true})"}, "oauth2: 'access_token' not found in response"},
    };
    for (const auto& c : cases) {
        site.set("/token", c.reply);
        auto fetch = prepared("grant: client_credentials");
        const std::string got = token(fetch);
        EXPECT_TRUE(got.starts_with("ERROR: " + c.error)) << got;
        EXPECT_FALSE(fetch.token->get());
    }
    site.set("/token", {200, {}, R"({"access_token":12345})"});
    EXPECT_EQ(token(prepared("grant: client_credentials")), "12345");

    env.unset("PD_SECRET");
    EXPECT_EQ(token(prepared("grant: client_credentials")), "ERROR: oauth2: env 'PD_SECRET' is not set");
    env.unset("PD_ID");
    EXPECT_EQ(token(prepared("grant: client_credentials")), "ERROR: oauth2: env 'PD_ID' is not set");

    env.set("PD_ID", "i").set("PD_SECRET", "s");
    auto dead = read_pagedrift_config(
        "name: n\ndescription: d\nparameters: {}\nsource: {type: json}\nfetch:\n  url: u\n  oauth2: {token_url: "
        "'http://127.0.0.1:1/t', grant: client_credentials, client_id_env: PD_ID, client_secret_env: PD_SECRET}\n");
    ASSERT_TRUE(dead);
    auto fetch = build_fetch(dead->fetch);
    ASSERT_TRUE(fetch);
    EXPECT_TRUE(token(*fetch).starts_with("ERROR: oauth2 token request failed: "));

    FetchConfig none;
    auto plain = build_fetch(none);
    ASSERT_TRUE(plain);
    EXPECT_EQ(token(*plain), "ERROR: oauth2 not configured");
}
