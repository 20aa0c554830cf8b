// Admin tokens and web-login users made from the `auth` section, and the
// checks that compare secrets.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/identity/secret_compare.hpp"
#include "brenlow/identity/short_hash_id.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"

using namespace brenlow;
using identity::AdminTokenValue;
using identity::AdminUserValue;
using identity::AuthConfig;
using Templates = std::optional<std::vector<std::string>>;

namespace {

// Checks how an AuthConfig becomes lists of admin tokens and web users, and how a presented secret
// is matched against such lists. Small helpers build the config values, and the Resolve tests
// compare whole resolved lists, so the position of an entry is part of the expected result. The
// match tests start from lists written by hand, which keeps a failure in resolving apart from one
// in matching. The variable and the log capture are set up anew for each resolve case, so cases do
// not depend on their order.
constexpr const char* kTokenVar = "CVT_ADMIN_TOKENS";

AdminTokenValue plain(std::string token) { return AdminTokenValue{std::move(token)}; }
// An empty template list is not the same as a plain token: scoped("t2", {}) resolves to an empty
// vector of templates, while plain("t3") resolves to std::nullopt.
AdminTokenValue scoped(std::string token, std::vector<std::string> templates) {
    return AdminTokenValue{AdminTokenValue::Scoped{std::move(token), std::move(templates)}};
}
// A token without a name is listed under this hash of its text. Expected entries use the function
// itself; the ShortHashId test pins it to literal values.
std::string hash(std::string_view token) { return identity::short_hash_id(token); }

// The tokens sit in a std::map, so they arrive sorted by their raw names, whatever order a case
// writes them in. That is why "alpha" comes before "beta" when both hold the same token.
AuthConfig auth(std::string token_env, std::map<std::string, AdminTokenValue> tokens = {}) {
    AuthConfig a;
    a.admin_token_env = std::move(token_env);
    a.admin_tokens = std::move(tokens);
    return a;
}

TEST(ShortHashId, FirstEightHexDigitsOfFnv1a) {
    EXPECT_EQ(hash(""), "cbf29ce4");   // the offset basis itself
    EXPECT_EQ(hash("a"), "af63dc4c");  // af63dc4c8601ec8c
}

// For the case with every separator, "a=t1,,\r\n;b=  ; =t2\nt1" is cut at commas, semicolons and
// line breaks. "a=t1" is kept, "b=" is dropped for want of a token, "=t2" is named by its hash,
// and the last "t1" is dropped because "a" already holds that token.
TEST(AdminTokens, Resolve) {
    struct Case {
        const char* name;
        AuthConfig config;
        std::optional<std::string> variable;  // the value of kTokenVar
        // std::nullopt means that admin tokens are not configured at all, an empty vector that
        // they are configured but none is usable. The first case calls the former an open admin
        // API, so the two results must stay apart.
        std::optional<std::vector<identity::AdminToken>> expected;
    } cases[] = {
        {"no auth section: open admin API", {}, std::nullopt, std::nullopt},
        {"blank variable name: not configured", auth("  "), "t1", std::nullopt},
        {"variable not set: configured, no token", auth(kTokenVar), std::nullopt,
         std::vector<identity::AdminToken>{}},
        {"variable with a bare and a named token",
         auth(std::string(" ") + kTokenVar + " "),
         " t1 ; ops = t2 ",
         std::vector<identity::AdminToken>{{hash("t1"), "t1", std::nullopt}, {"ops", "t2", std::nullopt}}},
        {"every separator, blank pieces and pieces without a token",
         auth(kTokenVar),
         "a=t1,,\r\n;b=  ; =t2\nt1",
         std::vector<identity::AdminToken>{{"a", "t1", std::nullopt}, {hash("t2"), "t2", std::nullopt}}},
        {"same token under two names: the first name wins",
         auth("", {{"beta", plain("same")}, {"alpha", plain(" same ")}}),
         std::nullopt,
         std::vector<identity::AdminToken>{{"alpha", "same", std::nullopt}}},
        {"blank token dropped; still configured", auth("", {{"x", plain("   ")}}), std::nullopt,
         std::vector<identity::AdminToken>{}},
        {"scoped and plain entries; blank name becomes the hash",
         auth("", {{"ops", scoped(" t1 ", {"sales", "support"})}, {"none", scoped("t2", {})}, {" ", plain("t3")}}),
         std::nullopt,
         std::vector<identity::AdminToken>{{hash("t3"), "t3", std::nullopt},
                                 {"none", "t2", std::vector<std::string>{}},
                                 {"ops", "t1", std::vector<std::string>{"sales", "support"}}}},
        {"a token of the section wins over the same token of the variable",
         auth(kTokenVar, {{"cfg", scoped("t1", {"a"})}}),
         "env=t1;t2",
         std::vector<identity::AdminToken>{{"cfg", "t1", std::vector<std::string>{"a"}}, {hash("t2"), "t2", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::platform::ScopedEnv env;
        // The variable is removed explicitly when a case has none, so a value from the environment
        // of the test run cannot reach a case that expects it unset.
        if (c.variable) env.set(kTokenVar, *c.variable);
        else env.unset(kTokenVar);
        // Opened before the call so that it sees what resolving writes. No case may log, not even
        // those that drop a blank or repeated token.
        corvane::log::ScopedCapture logs;
        EXPECT_EQ(identity::resolve_admin_tokens(c.config), c.expected);
        EXPECT_TRUE(logs->records().empty());
    }
}

TEST(WebUsers, Resolve) {
    AuthConfig config;
    config.users = {
        {"zed", AdminUserValue{std::string(" pw1 ")}},
        {" ann ", AdminUserValue{AdminUserValue::Scoped{"pw2", {"sales"}}}},
        {"blank", AdminUserValue{std::string("   ")}},
        {"  ", AdminUserValue{std::string("pw3")}},
        {"bob", AdminUserValue{AdminUserValue::Scoped{"pw4", {}}}},
    };
    // Names and passwords are both trimmed, and the users come out in name order. A blank name or
    // a blank password drops the user; a web user gets no hash as a substitute name, unlike an
    // admin token.
    const std::vector<identity::WebUser> expected{
        {"ann", "pw2", std::vector<std::string>{"sales"}},
        {"bob", "pw4", std::vector<std::string>{}},
        {"zed", "pw1", std::nullopt},
    };
    EXPECT_EQ(identity::resolve_web_users(config), expected);
    EXPECT_TRUE(identity::resolve_web_users(AuthConfig{}).empty());
}

// The texts with a zero byte are built with an explicit length of 3. A comparison that stopped at
// the zero would see "a" on both sides and call them equal.
TEST(SecretCompare, EqualOnlyForIdenticalTexts) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"token", "token", true}, {"", "", true},        {"token", "tokeN", false},
        {"token", "toke", false}, {"token", "token ", false}, {"", "x", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(identity::secrets_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// "t" is a prefix of both tokens and "t22" extends one of them, so a match on part of the text
// would show here. Letter case counts too.
TEST(AdminTokens, MatchFindsTheEntryOfTheToken) {
    const std::vector<identity::AdminToken> tokens{{"a", "t1", std::nullopt}, {"b", "t2", std::vector<std::string>{"x"}}};
    struct Case {
        std::string presented;
        const char* name;  // nullptr: no match
    } cases[] = {{"t2", "b"}, {"t1", "a"}, {"t", nullptr}, {"t22", nullptr}, {"", nullptr}, {"T1", nullptr}};
    for (const auto& c : cases) {
        // Found by argument-dependent lookup through the AdminToken elements. The call with {}
        // after the loop has no such type to go by and must name the namespace.
        const identity::AdminToken* found = match_admin_token(tokens, c.presented);
        if (c.name) {
            ASSERT_NE(found, nullptr) << c.presented;
            EXPECT_EQ(found->name, c.name);
        } else {
            EXPECT_EQ(found, nullptr) << c.presented;
        }
    }
    EXPECT_EQ(identity::match_admin_token({}, "t1"), nullptr);
}

// "ann" with "other" fails although that is the password of "bob": name and password must belong
// to the same user.
TEST(WebUsers, MatchNeedsNameAndPassword) {
    const std::vector<identity::WebUser> users{{"ann", "pw", std::nullopt}, {"bob", "other", std::nullopt}};
    struct Case {
        std::string name, password;
        bool found;
    } cases[] = {{"ann", "pw", true},   {"ann", "other", false}, {"Ann", "pw", false},
                 {"eve", "pw", false},  {"eve", "", false},      {"bob", "other", true}};
    for (const auto& c : cases) {
        const identity::WebUser* u = match_web_user(users, c.name, c.password);
        EXPECT_EQ(u != nullptr, c.found) << c.name;
        // EXPECT_EQ does not end the test, and several cases expect null, so the pointer is tested
        // before use.
        if (u) {
            EXPECT_EQ(u->name, c.name);
        }
    }
}

// The whole string is compared, so it also fixes that a user without a template list prints no
// templates part.
TEST(AdminTokens, PrintedFormsHideTheSecrets) {
    std::ostringstream out;
    out << identity::AdminToken{"ops", "sekrit-token", std::vector<std::string>{"sales"}} << ' '
        << identity::WebUser{"ann", "sekrit-password", std::nullopt};
    EXPECT_EQ(out.str(), "AdminToken{name=ops token=<redacted> templates=[sales]} WebUser{name=ann password=<redacted>}");
}

}  // namespace
