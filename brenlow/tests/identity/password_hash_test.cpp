// Web-login passwords as the system's crypt(3) hashes (yescrypt, bcrypt,
// sha512-crypt), checked through libcrypt; a password in clear still works,
// with a warning when the server starts.
#include <gtest/gtest.h>
#include <crypt.h>
#include <signal.h>

#include <memory>

#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/identity/password_hash.hpp"
#include "corvane/util/json.hpp"
#include "support/server_fixture.hpp"

namespace brenlow::identity {
namespace {

using namespace std::chrono_literals;

// "correct horse", as `mkpasswd -m yescrypt`, `mkpasswd -m bcrypt`,
// `openssl passwd -6` and `mkpasswd -m sha512crypt -R 6000` wrote it.
constexpr const char* kYescrypt = "$y$j9T$OOeRqDqSfcCeCEZleUTNU.$6u8HbCh66G1TNmjFjOTO8E5KSrubiZ9hwc.aUrmFY95";
// The cost field 05 stands for 2^5 = 32 rounds, a low cost that keeps the repeated checks in these
// tests quick.
constexpr const char* kBcrypt = "$2b$05$BZwZJ0T972qahubu97YzmuHHjFHxz1BlvBPHMQ/KgLrtiIyaKCvOy";
constexpr const char* kSha512 =
    "$6$Ab3dEf7h$2Kuy372kPs/KgZeIyCxdg5RqEVbn5A49g4HC9gQMTL7SvmFbLigwQ7b75dWLQRXiMYx8wS.yc6QIx3Kqd4cUO.";
// The rounds field adds a part before the salt, so this hash has one more section than kSha512,
// and both layouts must be recognised.
constexpr const char* kSha512Rounds =
    "$6$rounds=6000$yL6prKrzgOGAPM.8$LvUbd3GSYFdFyQ/vWDJPaysj362KQkYPNp8ZUhBa5mXKjCcD0lxaTNCRiT5oSPrQ7HHHGfKltj/"
    "QbyHW6u7ZK/";

}  // namespace

// Text that begins like a crypt hash but has an unaccepted method or is incomplete is Unusable,
// not Plain; otherwise a damaged hash would itself become a working password. "$money$123"
// contains dollar signs but no known method prefix, so it stays Plain.
TEST(PasswordHash, FormsOfAConfiguredPassword) {
    struct Case {
        std::string text;
        PasswordForm form;
    };
    // Drops the three characters "$2b" and keeps the rest from "$05$" on, giving the same hash
    // under the $2y prefix.
    const std::string bcrypt_y = "$2y" + std::string(kBcrypt).substr(3);
    const Case cases[] = {
        {kYescrypt, PasswordForm::Hash},
        {kBcrypt, PasswordForm::Hash},
        {bcrypt_y, PasswordForm::Hash},
        {kSha512, PasswordForm::Hash},
        {kSha512Rounds, PasswordForm::Hash},
        // Methods not accepted, and hashes that are not whole.
        {"$1$XPbwQBfk$ChoGM18T89wFV7tx8rynI.", PasswordForm::Unusable},                      // md5-crypt
        {"$2a$05$cfXoJN9f4xXIht3ULz0B3eWJUDZNRoh2f1HOmU2KbK9GvVxLV801C", PasswordForm::Unusable},  // old bcrypt
        {"$6$Ab3dEf7h$", PasswordForm::Unusable},
        {std::string(kSha512).substr(0, 60), PasswordForm::Unusable},
        {std::string(kYescrypt) + "x", PasswordForm::Unusable},
        {"$y$j9T$abc", PasswordForm::Unusable},
        {"$6$rounds=x$Ab3dEf7h$" + std::string(86, 'a'), PasswordForm::Unusable},
        // Anything else is a password in clear.
        {"change-this-password", PasswordForm::Plain},
        {"$money$123", PasswordForm::Plain},
        {"$", PasswordForm::Plain},
        {"", PasswordForm::Plain},
    };
    for (const auto& c : cases) EXPECT_EQ(password_form(c.text), c.form) << c.text;
}

TEST(PasswordHash, AHashMatchesItsPasswordOnly) {
    const std::string bcrypt_y = "$2y" + std::string(kBcrypt).substr(3);
    for (const std::string& hash : {std::string(kYescrypt), std::string(kBcrypt), bcrypt_y, std::string(kSha512),
                                   std::string(kSha512Rounds)}) {
        EXPECT_TRUE(password_matches(hash, "correct horse")) << hash;
        EXPECT_FALSE(password_matches(hash, "correct horsE")) << hash;
        EXPECT_FALSE(password_matches(hash, "correct horse ")) << hash;
        EXPECT_FALSE(password_matches(hash, "")) << hash;
        // Comparing the configured text with the input directly would accept this, so a hash must
        // be checked only by hashing the input.
        EXPECT_FALSE(password_matches(hash, hash)) << "the hash is no password: " << hash;
        // "correct horse" has 13 characters, and the length 14 takes in a zero byte. libcrypt
        // reads a C string and would stop at that zero, so the input has to be refused for it not
        // to match.
        EXPECT_FALSE(password_matches(hash, std::string("correct horse\0", 14))) << hash;
    }
    // An Unusable hash matches nothing, not even the password used in the other checks.
    EXPECT_FALSE(password_matches("$1$XPbwQBfk$ChoGM18T89wFV7tx8rynI.", "correct horse"));
    EXPECT_TRUE(password_matches("s3cret", "s3cret"));
    EXPECT_FALSE(password_matches("s3cret", "s3cre"));
    // An empty configured password counts as Plain but must not match empty input, although
    // secrets_equal finds two empty texts equal.
    EXPECT_FALSE(password_matches("", ""));
}

TEST(PasswordHash, APasswordPastLibcryptsBoundNeverMatches) {
    // A hash made here of the longest password libcrypt takes.
    const std::string longest(kMaxHashedPasswordBytes, 'p');
    // crypt_data is a large struct, so it is kept on the heap. make_unique also fills it with
    // zeros, as libcrypt expects before first use.
    auto data = std::make_unique<crypt_data>();
    // crypt_rn returns null on failure, which the next line relies on. On success the result lies
    // inside the crypt_data buffer, so it is copied into a string.
    const char* made = crypt_rn(longest.c_str(), "$6$Ab3dEf7h", data.get(), static_cast<int>(sizeof(crypt_data)));
    ASSERT_NE(made, nullptr);
    const std::string hash(made);
    ASSERT_EQ(password_form(hash), PasswordForm::Hash);
    EXPECT_TRUE(password_matches(hash, longest));
    // A single byte past the bound is enough for a refusal, and so are the 1048576 bytes of the
    // next check.
    EXPECT_FALSE(password_matches(hash, longest + "p"));
    EXPECT_FALSE(password_matches(hash, std::string(1 << 20, 'p')));
}

// The form of the stored password decides the check for each user: "ann" needs the password behind
// the hash and not the hash text, while "bob" needs the exact text.
TEST(PasswordHash, WebUsersMatchByHash) {
    const std::vector<WebUser> users{{"ann", kYescrypt, std::nullopt}, {"bob", "plain-pw", std::nullopt}};
    EXPECT_NE(match_web_user(users, "ann", "correct horse"), nullptr);
    EXPECT_EQ(match_web_user(users, "ann", kYescrypt), nullptr);
    EXPECT_EQ(match_web_user(users, "bob", "correct horse"), nullptr);
    EXPECT_NE(match_web_user(users, "bob", "plain-pw"), nullptr);
    EXPECT_EQ(match_web_user(users, "eve", "correct horse"), nullptr);
}

namespace {

// Adds nothing to the server fixture and only gives the test a suite name of its own.
struct HashedLogin : brenlow::testkit::ServerFixture {};

}  // namespace

// The real server: a hashed password logs in and a wrong one does not; a
// password in clear works and is warned of at start, whatever the log
// filter; a hash that cannot be checked is warned of too, its user never
// logs in.
TEST_F(HashedLogin, AHashLogsInAPlainPasswordWarns) {
    // Both ways to write a user are covered: "ann" has the password directly, "bob" has a map with
    // password and templates.
    write("config/server.yaml", std::string("auth:\n  users:\n    ann: \"") + kYescrypt +
                                    "\"\n    bob: {password: \"" + kBcrypt +
                                    "\", templates: [helper]}\n    carl: plain-password\n    dora: \"$1$XPbwQBfk$ChoGM18T89wFV7tx8rynI.\"\n");
    auto server = start();
    ASSERT_TRUE(brenlow::testkit::wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    auto login = [&](const std::string& user, const std::string& password) {
        auto answer = brenlow::testkit::http_request(port, "POST", "/login", {{"content-type", "application/json"}},
                                                     corvane::Json{{"username", user}, {"password", password}}.dump());
        // Gives 0 when no answer arrives, so a failed connection shows up as a wrong status
        // instead of reading an empty result.
        return answer ? answer->status : 0;
    };
    EXPECT_EQ(login("ann", "correct horse"), 200);
    EXPECT_EQ(login("ann", "correct horses"), 401);
    EXPECT_EQ(login("bob", "correct horse"), 200);
    EXPECT_EQ(login("carl", "plain-password"), 200);
    EXPECT_EQ(login("dora", "correct horse"), 401);
    // The server is stopped before its stderr is read, so the text searched below is complete.
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));
    const std::string err = server->stderr_text();
    EXPECT_NE(err.find("WARNING: config/server.yaml: auth.users.carl: the password is written in clear; write its "
                       "hash instead (yescrypt, bcrypt or sha512-crypt) at line 5 column 11"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("WARNING: config/server.yaml: auth.users.dora: the password is no whole yescrypt ($y$), "
                       "bcrypt ($2b$) or sha512-crypt ($6$) hash; this user cannot log in at line 6 column 11"),
              std::string::npos)
        << err;
    // Users with an accepted hash must not be mentioned, in the direct form or in the map form.
    EXPECT_EQ(err.find("auth.users.ann"), std::string::npos) << err;
    EXPECT_EQ(err.find("auth.users.bob"), std::string::npos) << err;
}

}  // namespace brenlow::identity
