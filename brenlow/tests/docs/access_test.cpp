// The Access page's files in the real server: the hashed passwords of
// docs/examples/access/server.yaml log in (with no warning), a failed login
// is the line the page shows, and an admin token is rotated with
// docs/examples/access/rotate.env as the page says.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <set>
#include <sstream>

#include "corvane/util/json.hpp"
#include "docs/docs_support.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::Json;

namespace {

// Runs the server on the page's own server.yaml and wraps the requests the test repeats. The two
// token constants must match rotate.env, which the test checks before it relies on them.
struct AccessPage : ServerFixture {
    const std::string rotate = docs::read_file(docs::examples_dir() / "access" / "rotate.env");
    const std::string new_token = "5d0b8e3f1a7c9e2d4b6f8a1c3e5d7f9b";
    const std::string old_token = "9a4e7c1f3b8d2e6a0c5f7b9d1e3a6c8f";

    void SetUp() override {
        // The base goes first, so the page's server.yaml is the one in place when the server
        // starts, even if the base writes one.
        ServerFixture::SetUp();
        write("config/server.yaml", docs::read_file(docs::examples_dir() / "access" / "server.yaml"));
    }
    int status(const std::string& method, const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body = {}, std::string* answer = nullptr) {
        auto reply = http_request(port, method, path, headers, body);
        if (answer && reply) *answer = reply->body;
        // No reply at all becomes 0, which is not an HTTP status, so a comparison fails cleanly
        // instead of reading an empty result. The answer text is left untouched in that case.
        return reply ? reply->status : 0;
    }
    std::string me(const std::string& token) {
        std::string body;
        const int code = status("GET", "/v1/me", {{"authorization", "Bearer " + token}}, {}, &body);
        // Success and refusal share one string: the token's name on 200, otherwise the status as
        // text, such as "401".
        return code == 200 ? Json::parse(body)["name"].get<std::string>() : std::to_string(code);
    }
    int login(const std::string& user, const std::string& password) {
        return status("POST", "/login", {{"content-type", "application/json"}},
                      Json{{"username", user}, {"password", password}}.dump());
    }
    // The process object stays with the caller, because its output is still read after the stop.
    void stop(std::unique_ptr<ServerProcess>& server) {
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0));
    }
};

}  // namespace

TEST_F(AccessPage, HashedPasswordsAndATokenRotatedAsThePageSays) {
    ASSERT_NE(rotate.find(new_token), std::string::npos);
    // The leading comma shows that ops-old is not the first entry of its list. The erase further
    // down depends on finding exactly this text.
    ASSERT_NE(rotate.find(",ops-old=" + old_token), std::string::npos);
    write(".env", rotate);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    EXPECT_EQ(login("alice", "change-this-password"), 200);
    EXPECT_EQ(login("desk", "change-this-password"), 200);
    // Only the last letter differs. This is the one failed login of the test and produces the log
    // line looked for below.
    EXPECT_EQ(login("alice", "change-this-passwort"), 401);
    EXPECT_EQ(me(new_token), "ops");
    // Both tokens work side by side during the rotation, each under its own name, so clients can
    // move over before the old one is dropped.
    EXPECT_EQ(me(old_token), "ops-old");
    std::string shown;
    EXPECT_EQ(status("GET", "/v1/me", {{"authorization", "Bearer " + old_token}}, {}, &shown), 200);
    EXPECT_EQ(shown, R"({"name":"ops-old","role":"admin","templates":null})");
    // The server is stopped before its output and access log are read, so both are complete.
    stop(server);
    const std::string out = server->stdout_text();
    EXPECT_EQ(server->stderr_text().find("auth.users"), std::string::npos) << server->stderr_text();
    // The failed line, as the page shows it.
    const std::string failed = "  WARN brenlow::server_login: failed admin login address=127.0.0.1 username=\"alice\"\n";
    const auto at = out.find(failed);
    ASSERT_NE(at, std::string::npos) << out;
    // Its time: "2026-05-04T09:12:31.207461312Z" at the start of the line.
    const auto line_start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    const std::string stamp = out.substr(line_start, at - line_start);
    // Date and time up to the dot take 20 characters, the nanoseconds 9 and the Z one, which makes
    // 30. The check also keeps the index into the pattern below within bounds.
    ASSERT_EQ(stamp.size(), 30u) << stamp;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // A 0 in the pattern stands for any digit, and every other character must match exactly.
        const char want = std::string_view("0000-00-00T00:00:00.000000000Z")[i];
        EXPECT_TRUE(want == '0' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == want) << stamp;
    }
    // The access log names the token each request used.
    std::multiset<std::string> admins;
    std::istringstream log(docs::read_file(dir.path() / "logs" / "access.jsonl"));
    for (std::string line; std::getline(log, line);) {
        const Json entry = Json::parse(line);
        if (entry["path"] == "/v1/me" && entry["admin"].is_string()) admins.insert(entry["admin"].get<std::string>());
    }
    // The multiset keeps repeats: one request with the new token and two with the old one, through
    // me() and through status(). The logins have another path and are not counted.
    EXPECT_EQ(admins, (std::multiset<std::string>{"ops", "ops-old", "ops-old"}));

    // The old token dropped: it is refused after the restart.
    std::string rotated = rotate;
    // Removes 9 characters of separator and name plus the 32 of the token. The comma goes with
    // them, so the list keeps its form.
    rotated.erase(rotated.find(",ops-old="), std::string(",ops-old=").size() + old_token.size());
    write(".env", rotated);
    // The first process has already ended in stop(), so the new one can take over the same port
    // and folder with the changed .env.
    server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    EXPECT_EQ(me(new_token), "ops");
    EXPECT_EQ(me(old_token), "401");
    stop(server);
}
