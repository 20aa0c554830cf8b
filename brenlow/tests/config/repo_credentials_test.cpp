// The real program on a configuration repository whose URL carries a
// password, served over HTTP by git itself behind Basic authentication: the
// clone and the poll authenticate, and the password shows nowhere else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/git_http_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and folder name below `dir` and every file's text (links not followed).
std::string tree_text(const fs::path& dir) {
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out += it->path().string() + "\n";
        if (it->is_regular_file() && !it->is_symlink()) out += file_text(it->path());
    }
    return out;
}

struct RepoCredentials : ServerFixture {
    const std::string password = "Pa55:w/rd@x";
    const std::string encoded = "Pa55%3Aw%2Frd%40x";
    fs::path origin;

    void SetUp() override {
        ServerFixture::SetUp();
        origin = dir.path() / "served/cfg";
        commit("first", "one");
        // Every git command the server runs is written down, its arguments as given.
        write("bin/git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir.path() / "git-args").string() +
                             "'\nexec /usr/bin/git \"$@\"\n");
        fs::permissions(dir.path() / "bin/git", fs::perms::owner_all);
        env["PATH"] = (dir.path() / "bin").string() + ":/usr/bin:/bin";
        env["GIT_CONFIG_NOSYSTEM"] = "1";
    }
    void commit(const std::string& agent, const std::string& message) {
        fs::create_directories(origin / ("agents/" + agent));
        std::ofstream(origin / ("agents/" + agent + "/agent.yaml")) << "name: " << agent << "\ninstructions: x\n";
        std::ofstream(origin / "server.yaml") << "kernel:\n  live_reload: false\nlogging:\n  filter: brenlow=info\n";
        ASSERT_TRUE(commit_all(origin, message));
    }
    // Where the password could show, each with what it holds.
    void expect_nowhere(const std::string& where, const std::string& text) const {
        for (const std::string& form : {password, encoded, std::string("Pa55"), std::string("deploy:")})
            EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << where << ":\n" << text;
    }
};

}  // namespace

TEST_F(RepoCredentials, PasswordOfTheRepositoryUrlShowsNowhere) {
    if (!GitHttpServer::available()) GTEST_SKIP() << "git-http-backend is not installed";
    GitHttpServer git_server(dir.path() / "served", "deploy", password);
    env["CORVANE_CONFIG_REPO"] = git_server.url("cfg", "deploy:" + encoded);
    env["CORVANE_CONFIG_POLL"] = "1";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    auto health = http_get(port, "/health");
    ASSERT_TRUE(health);
    EXPECT_NE(health->second.find("\"url\":\"" + git_server.url("cfg") + "\""), std::string::npos) << health->second;
    EXPECT_NE(health->second.find("\"first\""), std::string::npos) << health->second;  // the clone authenticated
    expect_nowhere("/health", health->second);

    // The poll's fetch authenticates as well: a new agent comes in.
    commit("second", "two");
    ASSERT_TRUE(server->wait_output("Config repo updated", 30s)) << server->stdout_text();
    std::string templates;
    for (int i = 0; i < 200 && templates.find("\"second\"") == std::string::npos; ++i) {
        templates = http_get(port, "/health")->second;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(templates.find("\"second\""), std::string::npos) << templates;

    for (const char* page : {"/v1/dashboard", "/v1/agents/first", "/v1/templates", "/dashboard"}) {
        auto answer = http_get(port, page);
        ASSERT_TRUE(answer) << page;
        EXPECT_EQ(answer->first, 200) << page;
        expect_nowhere(page, answer->second);
    }
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(30s), std::optional<int>(0));

    expect_nowhere("the log", server->stdout_text() + server->stderr_text());
    expect_nowhere("the arguments of git", file_text(dir.path() / "git-args"));
    EXPECT_NE(file_text(dir.path() / "git-args").find("clone --depth 1 -- " + git_server.url("cfg")), std::string::npos);
    // The checkout's name, its .git/config and every other file of the home folder's cache.
    expect_nowhere("the checkout", tree_text(dir.path() / ".corvane"));
    bool challenged = false;
    for (const auto& request : git_server.requests()) {
        challenged = challenged || request.header("authorization").empty();
        expect_nowhere("a request's target", request.target);
    }
    EXPECT_TRUE(challenged);
}
