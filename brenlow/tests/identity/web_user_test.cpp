// Web-user tokens: the secret file, signing and verifying, resolving the
// caller, and the ticket endpoint with its signing rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

#include "brenlow/server/request_helpers.hpp"
#include "support/temp_dir.hpp"
#include "brenlow/identity/web_user.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::identity {
namespace {

namespace fs = std::filesystem;

using corvane::testkit::TempDir;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

server::Headers headers_with(std::initializer_list<std::pair<std::string, std::string>> list) {
    server::Headers h;
    for (const auto& [k, v] : list) h.insert(k, v);
    return h;
}

TEST(WebUserSecret, MissingFileIsCreatedPrivate) {
    TempDir dir;
    const fs::path file = dir.path() / "data" / "web_user_secret";
    const std::string secret = identity::load_or_create_secret(file);
    EXPECT_THAT(secret, ::testing::MatchesRegex("[0-9a-f]{64}"));
    // The 64 digits are two random UUIDs of 32 digits each, written without dashes. The version
    // digit 4 stands at index 12 of each, so at 12 and 32 + 12 = 44; the variant digit, one of 8,
    // 9, a or b, stands at 16 and 48.
    EXPECT_EQ(secret[12], '4');
    EXPECT_EQ(secret[44], '4');
    EXPECT_NE(std::string("89ab").find(secret[16]), std::string::npos);
    EXPECT_NE(std::string("89ab").find(secret[48]), std::string::npos);
    EXPECT_EQ(read_file(file), secret);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second call has to read the file back; making a new secret would invalidate the tokens
    // signed so far.
    EXPECT_EQ(identity::load_or_create_secret(file), secret);
}

TEST(WebUserSecret, ExistingTextIsTrimmedAndKept) {
    TempDir dir;
    const fs::path file = dir.path() / "web_user_secret";
    std::ofstream(file) << "  short secret \n";
    EXPECT_EQ(identity::load_or_create_secret(file), "short secret");
    // Trimming applies to the returned value only, and the file keeps its blanks and line end.
    EXPECT_EQ(read_file(file), "  short secret \n");
}

TEST(WebUserSecret, BlankFileIsReplaced) {
    TempDir dir;
    const fs::path file = dir.path() / "web_user_secret";
    // A file with nothing but whitespace counts as having no secret, so it is overwritten and not
    // returned as an empty key.
    std::ofstream(file) << " \n\t";
    const std::string secret = identity::load_or_create_secret(file);
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(read_file(file), secret);
}

TEST(WebUserSecret, NamedVariable) {
    TempDir dir;
    const fs::path file = dir.path() / "web_user_secret";
    AuthConfig auth;
    // Blanks around the variable's name are dropped, but its value is used exactly as set: " raw "
    // keeps its blanks below.
    auth.web_user_secret_env = "  CORVANE_TEST_WEB_SECRET ";
    corvane::platform::ScopedEnv env;
    env.unset("CORVANE_TEST_WEB_SECRET");
    EXPECT_EQ(identity::select_secret(auth, file), std::nullopt);
    env.set("CORVANE_TEST_WEB_SECRET", "");
    EXPECT_EQ(identity::select_secret(auth, file), std::nullopt);
    env.set("CORVANE_TEST_WEB_SECRET", " raw ");
    EXPECT_EQ(identity::select_secret(auth, file), " raw ");
    // Once a variable is named there is no fallback to the file, even while that variable is unset
    // or empty.
    EXPECT_FALSE(fs::exists(file));
    // A blank name counts as no name, and only then is the file read or created.
    auth.web_user_secret_env = " ";
    EXPECT_EQ(identity::select_secret(auth, file)->size(), 64u);
    EXPECT_TRUE(fs::exists(file));
}

TEST(WebUserToken, KnownTag) {
    // HMAC-SHA256 with the key "key" over the text "The quick brown fox jumps over the lazy dog".
    EXPECT_EQ(identity::sign_user_token("key", "The quick brown fox jumps over the lazy dog"),
              "The quick brown fox jumps over the lazy dog."
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

// One token and the id it must yield under kSecret; no id means that the token has to be refused.
struct VerifyCase {
    const char* name;
    std::string token;
    std::optional<std::string> id;
};

class VerifyToken : public ::testing::TestWithParam<VerifyCase> {};

const std::string kSecret = "0123456789abcdef";

// Cuts at the last dot, since an id may contain dots while the hexadecimal tag can't.
std::string tag_of(const std::string& id) {
    const std::string t = identity::sign_user_token(kSecret, id);
    return t.substr(t.rfind('.') + 1);
}

// The cast matters because toupper() is undefined for negative values, which a plain char may
// hold.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Always yields a different tag of the same length that is still lower-case hex, so neither a
// length check nor a digit check can explain its refusal.
std::string changed_digit(std::string tag) {
    tag[10] = tag[10] == '0' ? '1' : '0';
    return tag;
}

TEST_P(VerifyToken, Id) { EXPECT_EQ(identity::verify_user_token(kSecret, GetParam().token), GetParam().id); }

// "a.b.c." plus its tag shows that the split is at the last dot. "empty_id" carries a correct tag
// and is refused all the same, and "upper_case" has the right digest in the wrong letter case. The
// lambda turns each case's name into the test name, so names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyToken,
    ::testing::Values(VerifyCase{"valid", "alice." + tag_of("alice"), "alice"},
                      VerifyCase{"dots_in_id", "a.b.c." + tag_of("a.b.c"), "a.b.c"},
                      VerifyCase{"digit_changed", "alice." + changed_digit(tag_of("alice")), std::nullopt},
                      VerifyCase{"upper_case", "alice." + upper(tag_of("alice")), std::nullopt},
                      VerifyCase{"short_tag", "alice." + tag_of("alice").substr(1), std::nullopt},
                      VerifyCase{"long_tag", "alice." + tag_of("alice") + "0", std::nullopt},
                      VerifyCase{"trailing_space", "alice." + tag_of("alice") + " ", std::nullopt},
                      VerifyCase{"other_secret", identity::sign_user_token("other", "alice"), std::nullopt},
                      VerifyCase{"lone_dot", ".", std::nullopt},
                      VerifyCase{"empty_id", "." + tag_of(""), std::nullopt},
                      VerifyCase{"empty_tag", "alice.", std::nullopt},
                      VerifyCase{"no_dot", "alice", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveWebUserId, WithAndWithoutSecret) {
    const auto token = identity::sign_user_token(kSecret, "alice");
    EXPECT_EQ(identity::resolve_web_user_id(kSecret, headers_with({{"x-user-token", token}})), "alice");
    // With a secret configured a bare x-user-id proves nothing and is ignored.
    EXPECT_EQ(identity::resolve_web_user_id(kSecret, headers_with({{"x-user-id", "alice"}})), std::nullopt);
    EXPECT_EQ(identity::resolve_web_user_id(kSecret, headers_with({{"X-User-Token", token + "\x7f"}})), std::nullopt);

    // Surrounding blanks of a header value are never part of it (the HTTP parser drops them).
    EXPECT_EQ(identity::resolve_web_user_id(std::nullopt, headers_with({{"x-user-id", "bo b"}})), "bo b");
    // Without a secret x-user-id is taken at its word, provided that its bytes are acceptable: an
    // inner blank or tab passes, while DEL and bytes above ASCII make the whole value count as
    // absent.
    EXPECT_EQ(identity::resolve_web_user_id(std::nullopt, headers_with({{"x-user-id", "b\tob"}})), "b\tob");
    EXPECT_EQ(identity::resolve_web_user_id(std::nullopt, headers_with({{"x-user-id", ""}})), std::nullopt);
    EXPECT_EQ(identity::resolve_web_user_id(std::nullopt, headers_with({{"x-user-id", "b\x7f"}})), std::nullopt);
    EXPECT_EQ(identity::resolve_web_user_id(std::nullopt, headers_with({{"x-user-id", "\xc3\xa9"}})), std::nullopt);
    // A token can't be checked without a secret, and its id part is not used unverified either.
    EXPECT_EQ(identity::resolve_web_user_id(std::nullopt, headers_with({{"x-user-token", token}})), std::nullopt);
}

// One ticket request, with the registry's answer and the id that must come back.
struct TicketCase {
    const char* name;
    server::Headers headers;
    const char* body;
    bool exists;                      // what the registry says of the requested id
    std::optional<std::string> id;    // nothing: a fresh UUID
};

class Ticket : public ::testing::TestWithParam<TicketCase> {};

TEST_P(Ticket, IssuedId) {
    const auto& c = GetParam();
    auto exists = [&](const std::string&) -> corvane::Result<bool> { return c.exists; };
    auto reply = identity::issue_user_ticket(kSecret, c.headers, corvane::Json::parse(c.body), exists);
    ASSERT_EQ(reply.status, 200u);
    auto body = corvane::Json::parse(reply.body);
    // Tested on the raw text because the position of "token" as the first key is part of the
    // expected reply; rfind() from position 0 works as a starts-with test.
    ASSERT_EQ(reply.body.rfind(R"({"token":")", 0), 0u);
    const std::string id = body["user_id"];
    if (c.id) {
        EXPECT_EQ(id, *c.id);
    } else {
        EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
            << id;
    }
    // Whichever way the id was chosen, the token must be signed for the id that is returned beside
    // it.
    EXPECT_EQ(body["token"], identity::sign_user_token(kSecret, id));
}

// The body's user_id comes first and the x-user-id header second; a blank or non-string id counts
// as not given. An id the registry already knows is handed out only if x-user-token verifies for
// that same id, so a valid token for bob does not open "ann". A refused id is no error: the caller
// gets a fresh UUID with status 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ticket,
    ::testing::Values(
        TicketCase{"body_id_trimmed", {}, R"({"user_id":"  ann  "})", false, "ann"},
        TicketCase{"blank_body_id_then_header", headers_with({{"x-user-id", " browser-1 "}}), R"({"user_id":"   "})",
                   false, "browser-1"},
        TicketCase{"number_id_no_header", {}, R"({"user_id":5})", false, std::nullopt},
        TicketCase{"nothing_asked", {}, "{}", false, std::nullopt},
        TicketCase{"not_an_object", {}, "[1]", false, std::nullopt},
        TicketCase{"taken_id_refused", headers_with({{"x-user-id", "ann"}}), "{}", true, std::nullopt},
        TicketCase{"taken_id_proven",
                   headers_with({{"x-user-id", "ann"}, {"x-user-token", identity::sign_user_token(kSecret, "ann")}}),
                   "{}", true, "ann"},
        TicketCase{"proof_of_another_id", headers_with({{"x-user-token", identity::sign_user_token(kSecret, "bob")}}),
                   R"({"user_id":"ann"})", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// If the lookup fails, or there is no lookup function at all, the requested id is treated as taken
// and the caller gets another one.
TEST(Ticket, RegistryUnknownCountsAsTaken) {
    auto failing = [](const std::string&) -> corvane::Result<bool> { return corvane::Err{std::string("db down")}; };
    auto reply =
        identity::issue_user_ticket(kSecret, headers_with({{"x-user-id", "ann"}}), corvane::Json::object(), failing);
    EXPECT_NE(corvane::Json::parse(reply.body)["user_id"], "ann");
    auto none =
        identity::issue_user_ticket(kSecret, headers_with({{"x-user-id", "ann"}}), corvane::Json::object(), nullptr);
    EXPECT_NE(corvane::Json::parse(none.body)["user_id"], "ann");
}

// Without a secret nothing could be signed, so the endpoint answers as not configured and issues
// no unsigned id.
TEST(Ticket, NoSecretIs404) {
    auto reply = identity::issue_user_ticket(std::nullopt, server::Headers{}, corvane::Json::object(), nullptr);
    EXPECT_EQ(reply.status, 404u);
    EXPECT_EQ(reply.body, R"({"error":"web user auth is not configured"})");
}

}  // namespace
}  // namespace brenlow::identity
