// Web login: sessions with their 12-hour lifetime, the cookie strings, the
// login and logout answers and the cookie reader.
#include <gtest/gtest.h>

#include "brenlow/identity/login.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::identity {
namespace {

using namespace std::chrono_literals;
namespace login = identity;

// Exercises the web-login functions directly, without a running server. Each test owns its session
// store and passes it into the calls, so no session outlives a test. A login puts a token into the
// store and into the set-cookie header, a lookup turns that token back into the user name, and a
// logout reads it from the request's cookie header and removes the session. The cookie reader is
// also tested alone, on raw header values.
server::Headers with(std::initializer_list<std::pair<std::string, std::string>> list) {
    server::Headers h;
    for (const auto& [k, v] : list) h.insert(k, v);
    return h;
}

TEST(LoginSessions, LiveForTwelveHoursThenGone) {
    // Must exist before the session is created, so that the session's start is taken from the
    // manual clock and twelve hours can pass without waiting.
    corvane::platform::ScopedManualClock clock;
    login::LoginSessions sessions;
    const std::string token = login::create_login_session(sessions, "ann");
    // The token has the shape of a version 4 UUID without hyphens: 32 characters, the version
    // digit 4 at index 12 and the variant digit, one of 8, 9, a or b, at index 16.
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token[12], '4');
    EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos);

    // 43199 seconds is one short of 12 * 3600 = 43200. The next second reaches the limit exactly,
    // and the session is already gone at that moment.
    clock.advance(43199s);
    EXPECT_EQ(login::lookup_login_session(sessions, token), "ann");  // a lookup does not extend it
    clock.advance(1s);
    EXPECT_EQ(login::lookup_login_session(sessions, token), std::nullopt);
    // An expired session must also stop counting in the store, not just be refused by the lookup.
    EXPECT_EQ(sessions.size(), 0u);
}

// One user can hold several sessions at once, and removing one token leaves the others valid.
TEST(LoginSessions, TwoLoginsTwoTokensUntilLogout) {
    login::LoginSessions sessions;
    const auto a = login::create_login_session(sessions, "ann");
    const auto b = login::create_login_session(sessions, "ann");
    EXPECT_NE(a, b);
    login::remove_login_session(sessions, a);
    EXPECT_EQ(login::lookup_login_session(sessions, a), std::nullopt);
    EXPECT_EQ(login::lookup_login_session(sessions, b), "ann");
    EXPECT_EQ(login::lookup_login_session(sessions, ""), std::nullopt);
}

// Max-Age=43200 equals the twelve hours of the stored session. The logout cookie repeats the name
// and Path, because a browser replaces a cookie only when these agree, and Max-Age=0 makes it
// expire at once.
TEST(LoginCookies, ExactStrings) {
    EXPECT_EQ(login::login_cookie("abc"), "corvane_session=abc; HttpOnly; SameSite=Strict; Path=/; Max-Age=43200");
    EXPECT_EQ(login::logout_cookie(), "corvane_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

struct LoginCase {
    const char* name;
    corvane::api::LoginRequest request;
    bool ok;
    // The name after trimming, also for a refused login, whose log record reports it: the input "
    // " gives an empty string here.
    const char* username;  // in the answer / the log
};

// Holds no state; the test body makes the sessions, users and log capture afresh for each case.
class AdminLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(AdminLogin, Answer) {
    const auto& c = GetParam();
    corvane::log::ScopedCapture capture;
    login::LoginSessions sessions;
    const std::vector<identity::LoginUser> users{{"ann", "s3cret", std::nullopt}, {"bob", "pw", std::vector<std::string>{"t"}}};
    auto reply = login::admin_login(sessions, users, c.request);
    if (c.ok) {
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, std::string(R"({"ok":true,"username":")") + c.username + "\"}");
        ASSERT_EQ(reply.headers.size(), 1u);
        EXPECT_EQ(reply.headers[0].first, "set-cookie");
        const std::string cookie = reply.headers[0].second;
        // "corvane_session=" is 16 characters long, so this cuts out the 32 characters of the
        // token. Building the cookie again from it checks the rest of the header.
        const std::string token = cookie.substr(16, 32);
        EXPECT_EQ(cookie, login::login_cookie(token));
        EXPECT_EQ(login::lookup_login_session(sessions, token), c.username);
        ASSERT_EQ(capture->count("admin login"), 1u);
        EXPECT_EQ(capture->find("admin login")[0].field("username"), c.username);
    } else {
        // A wrong password and an unknown name get the same status and body, so the answer does
        // not tell which of the two was wrong.
        EXPECT_EQ(reply.status, 401u);
        EXPECT_EQ(reply.body,
                  R"({"error":{"code":401,"message":"invalid username or password","type":"authentication_error"}})");
        EXPECT_TRUE(reply.headers.empty());
        EXPECT_EQ(sessions.size(), 0u);
        ASSERT_EQ(capture->count("failed admin login"), 1u);
        // Quoted: no name can pass for another field or line of the log.
        EXPECT_EQ(capture->find("failed admin login")[0].field("username"), "\"" + std::string(c.username) + "\"");
    }
}

// The name is trimmed before matching and the password is not: "  bob \t" logs in as "bob", while
// " s3cret" is refused. The case names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminLogin,
    ::testing::Values(LoginCase{"plain", {"ann", "s3cret"}, true, "ann"},
                      LoginCase{"name_trimmed", {"  bob \t", "pw"}, true, "bob"},
                      LoginCase{"password_not_trimmed", {"ann", " s3cret"}, false, "ann"},
                      LoginCase{"wrong_password", {"ann", "pw"}, false, "ann"},
                      LoginCase{"name_case", {"Ann", "s3cret"}, false, "Ann"},
                      LoginCase{"empty_name", {"  ", "s3cret"}, false, ""},
                      LoginCase{"empty_password", {"ann", ""}, false, "ann"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty user list refuses the login instead of letting it through.
TEST(AdminLogin, NoUsersConfigured) {
    login::LoginSessions sessions;
    EXPECT_EQ(login::admin_login(sessions, {}, {"ann", "x"}).status, 401u);
}

TEST(Logout, DropsTheSessionAndAlwaysClears) {
    login::LoginSessions sessions;
    const auto token = login::create_login_session(sessions, "ann");
    // The session cookie stands second in the header, so logout has to pick it out from among
    // others.
    auto reply = login::logout(sessions, with({{"cookie", "a=b; corvane_session=" + token}}));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"ok":true})");
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(reply.headers[0].second, login::logout_cookie());
    EXPECT_EQ(login::lookup_login_session(sessions, token), std::nullopt);

    auto anonymous = login::logout(sessions, server::Headers{});
    EXPECT_EQ(anonymous.status, 200u);
    EXPECT_EQ(anonymous.headers[0].second, login::logout_cookie());
}

// Without a header value no Cookie header is sent. A missing token differs from an empty one:
// "corvane_session=" yields an empty string, not std::nullopt.
struct CookieCase {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> token;
};

class SessionCookie : public ::testing::TestWithParam<CookieCase> {};

TEST_P(SessionCookie, Token) {
    const auto& c = GetParam();
    server::Headers h;
    // Spelled "Cookie" here and "cookie" in the logout test, so both spellings are covered.
    if (c.header) h.insert("Cookie", *c.header);
    EXPECT_EQ(server::session_cookie_token(h, "corvane_session"), c.token);
}

// A piece is split at its first equals sign, so "corvane_session=x=y" gives "x=y". A byte outside
// ASCII in any piece makes the whole header yield no token, even when the session piece itself is
// well formed, whereas a tab inside the value is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionCookie,
    ::testing::Values(CookieCase{"absent", std::nullopt, std::nullopt},
                      CookieCase{"only", "corvane_session=abc", "abc"},
                      CookieCase{"among_others", "theme=dark;  corvane_session=abc ; x=y", "abc"},
                      CookieCase{"empty_value", "corvane_session=", ""},
                      CookieCase{"equals_in_value", "a=1; corvane_session=x=y", "x=y"},
                      CookieCase{"first_wins", "corvane_session=one; corvane_session=two", "one"},
                      CookieCase{"piece_without_equals", "corvane_session; b=2", std::nullopt},
                      CookieCase{"prefix_name", "xcorvane_session=abc", std::nullopt},
                      CookieCase{"non_ascii", "corvane_session=abc; n=\xc3\xa9", std::nullopt},
                      CookieCase{"tab_allowed", "corvane_session=a\tb", "a\tb"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenlow::identity
