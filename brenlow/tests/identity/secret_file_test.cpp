// The web-user secret of a server started without one: made on the first
// start in data/ of its working directory, for its owner's eyes only, and
// kept across restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "brenlow/identity/web_user.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

// Starts a real server process twice in one working directory and checks that the secret written
// on the first start is private and outlives a restart. run() starts the process and waits until
// it reports healthy, ticket_token() asks it over HTTP for a token, and stop() ends it with
// SIGTERM. The test compares each token with one signed locally from the text of the file, which
// ties the secret in use to the one on disk.
struct SecretFile : ServerFixture {
    std::string ticket_token(const std::string& user_id) {
        auto answer = http_request(port, "POST", "/v1/user-ticket", {{"Content-Type", "application/json"}},
                                   nlohmann::json({{"user_id", user_id}}).dump());
        EXPECT_TRUE(answer);
        if (!answer) return {};
        EXPECT_EQ(answer->status, 200) << answer->body;
        return nlohmann::json::parse(answer->body, nullptr, false).value("token", "");
    }
    std::unique_ptr<ServerProcess> run() {
        auto server = start();
        EXPECT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
        return server;
    }
    // Exit code 0 within the 60 s wait is part of the check: a process that SIGTERM kills by its
    // default action has not exited with 0.
    static void stop(ServerProcess& server) {
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
    }
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(SecretFile, MadeOnTheFirstStartPrivateAndKept) {
    write("config/server.yaml", "kernel:\n  live_reload: false\n");
    const auto file = dir.path() / "data" / "web_user_secret";
    ASSERT_FALSE(std::filesystem::exists(file));

    auto first = run();
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string secret = read_file(file);
    EXPECT_THAT(secret, ::testing::MatchesRegex("[0-9a-f]{64}"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries; 0600 is read and write for the
    // owner and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Tokens are signed with that secret and no other.
    EXPECT_EQ(ticket_token("alice"), brenlow::identity::sign_user_token(secret, "alice"));
    stop(*first);

    // The first process has exited, so a secret held only in its memory would be lost here and
    // both comparisons below would fail.
    auto second = run();
    EXPECT_EQ(read_file(file), secret);
    EXPECT_EQ(ticket_token("alice"), brenlow::identity::sign_user_token(secret, "alice"));
    stop(*second);
}
