#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <boost/asio/io_context.hpp>

#include "brenlow/config/repo_poll.hpp"
#include "brenlow/config/source.hpp"
#include "corvane/platform/process.hpp"
#include "support/git_http_server.hpp"

using namespace brenlow::config;
namespace fs = std::filesystem;

namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

void sh(const std::string& script, const fs::path& cwd) {
    corvane::platform::ProcessOptions options;
    options.cwd = cwd;
    auto r = corvane::platform::run_process("sh", {"-c", script}, options);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->exit_code, 0) << r->stderr_text;
}

// A real repository in a temporary directory, used through a file:// URL, with HOME pointing elsewhere.
struct GitRepo : ::testing::Test {
    fs::path base = fs::temp_directory_path() / ("corvane-git-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path repo = base / "origin";
    fs::path home = base / "home";
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        fs::remove_all(base);
        fs::create_directories(repo);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("USERPROFILE");
        sh("git init -q -b main && git config user.email t@example.invalid && git config user.name t && "
           "mkdir -p agents/a && printf 'name: a\\n' > agents/a/agent.yaml && git add -A && git commit -qm one",
           repo);
    }
    void TearDown() override {
        ::setenv("HOME", old_home.c_str(), 1);
        fs::remove_all(base);
    }
    std::string url() const { return "file://" + repo.string(); }
};

}  // namespace

TEST(ConfigSource, RepoCacheName) {
    EXPECT_EQ(repo_cache_name("C:\\repos\\cfg"), "C--repos-cfg");
    EXPECT_EQ(repo_cache_name("release/2.0"), "release-2-0");
    EXPECT_EQ(repo_cache_name(""), "repo");
    EXPECT_EQ(repo_cache_name("--"), "repo");
    EXPECT_EQ(repo_cache_name(" main "), "main");
}

TEST(ConfigSource, UrlCredentialsAreNeverShown) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://user:s3cret@git.example/cfg.git", "https://git.example/cfg.git"},
        {"https://token@git.example/cfg.git?x=@y", "https://git.example/cfg.git?x=***"},
        {"https://git.example/a@b", "https://git.example/a@b"},
        {"file:///srv/cfg", "file:///srv/cfg"},
        {"git@host:cfg.git", "git@host:cfg.git"},
        {"ssh://git:pw@host:2222/cfg.git", "ssh://host:2222/cfg.git"},
        {"https://git.example/cfg.git?private_token=abc&plain&b=#top", "https://git.example/cfg.git?private_token=***&plain&b=***#top"},
        {"https://u:p@w@git.example/cfg.git#x?t=1", "https://git.example/cfg.git#x?t=1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redact_url(in), out) << in;
    ConfigSourceInfo info{"git", "/r", "https://u:p@h/x", "main", "abc", 30};
    EXPECT_EQ(info.to_json().dump(),
              R"({"commit":"abc","poll_secs":30,"ref":"main","root":"/r","source":"git","url":"https://h/x"})");
}

TEST(ConfigSource, LocalModeSettings) {
    auto git = std::make_shared<GitCli>();
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string root;
    } cases[] = {
        {{}, {}, "config"},
        {{"--config-dir", "/etc/cfg"}, {}, "/etc/cfg"},
        {{"--config-dir=/a", "--config-dir=/b"}, {{"CORVANE_CONFIG_DIR", "/env"}}, "/b"},
        {{}, {{"CORVANE_CONFIG_DIR", "/env"}, {"CORVANE_CONFIG_POLL", "5"}}, "/env"},
        {{"--unknown", "--config-dir"}, {{"CORVANE_CONFIG_DIR", "/env"}}, "/env"},  // last option without value unsets
    };
    for (const auto& c : cases) {
        auto r = resolve(c.args, git, env_of(c.env));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->root, c.root);
        EXPECT_FALSE(r->repo_sync);
        EXPECT_EQ(r->info.to_json(), (corvane::Json{{"root", c.root}, {"source", "local"}}));
    }
}

TEST(ConfigSource, RefThatLooksLikeAnOptionIsRefused) {
    auto r = resolve({"--config-repo", "file:///x", "--config-ref=--upload-pack=evil"}, std::make_shared<GitCli>(),
                     env_of({}));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("starts with"), std::string::npos);
}

TEST_F(GitRepo, ClonesOncePollsAndReportsTheCommit) {
    auto git = std::make_shared<GitCli>();
    auto first = resolve({"--config-repo=" + url(), "--config-poll", "+0"}, git, env_of({}));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->info.source, "git");
    EXPECT_EQ(first->info.ref, "main");
    EXPECT_TRUE(fs::exists(first->root / "agents/a/agent.yaml"));
    EXPECT_EQ(first->root.parent_path(), home / ".corvane" / "configs");
    ASSERT_TRUE(first->repo_sync);
    EXPECT_EQ(first->repo_sync->poll_secs, 0u);
    EXPECT_EQ(first->info.to_json()["poll_secs"], 0);
    const std::string commit1 = *first->info.commit;
    EXPECT_EQ(commit1.size(), 40u);

    // A second start reuses the cached checkout; the poll brings it to a new commit.
    sh("printf 'name: b\\n' > agents/a/agent.yaml && git commit -qam two", repo);
    auto second = resolve({"--config-repo", url()}, git, env_of({}));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->info.commit, commit1);
    EXPECT_FALSE(second->repo_sync);
    ASSERT_TRUE(git->git_fetch(url(), "main", second->root).ok());
    auto commit2 = git->head_commit(second->root);
    ASSERT_TRUE(commit2.ok());
    EXPECT_NE(*commit2, commit1);
    std::ifstream f(second->root / "agents/a/agent.yaml");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, "name: b\n");
}

TEST_F(GitRepo, FailuresAreReportedAsText) {
    auto git = std::make_shared<GitCli>();
    auto bad = resolve({}, git, env_of({{"CORVANE_CONFIG_REPO", ""}}));
    ASSERT_FALSE(bad.ok());  // an empty URL selects git mode and the clone fails
    EXPECT_FALSE(bad.error().empty());
    auto failed = run_git({"-C", repo.string(), "rev-parse", "--verify", "-q", "nothing"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "git [\"-C\", \"" + repo.string() + "\", \"rev-parse\", \"--verify\", \"-q\", \"nothing\"] failed");
}

TEST_F(GitRepo, PollUpdatesTheCommitAndReloads) {
    auto git = std::make_shared<GitCli>();
    auto source = resolve({"--config-repo=" + url(), "--config-poll=0"}, git, env_of({}));
    ASSERT_TRUE(source.ok()) << source.error();
    auto info = std::make_shared<corvane::async::AsyncRwLock<ConfigSourceInfo>>(source->info);
    sh("printf 'name: c\\n' > agents/a/agent.yaml && git commit -qam three", repo);
    boost::asio::io_context io;
    int reloads = 0;
    brenlow::config::ReloadPlan plan{[&]() -> boost::asio::awaitable<void> {
        ++reloads;
        co_return;
    }};
    brenlow::config::start_config_repo_poll(*source->repo_sync, info, plan, io.get_executor());
    for (int i = 0; i < 100 && reloads == 0; ++i) io.run_for(std::chrono::milliseconds(50));
    ASSERT_GE(reloads, 1);  // the first poll runs at once
    auto latest = git->head_commit(repo);
    auto guard = info->try_read();
    ASSERT_TRUE(guard);
    EXPECT_EQ((*guard)->commit, *latest);
    io.stop();
}

namespace {

// Every file below `dir` (links not followed) as one text.
std::string all_text(const fs::path& dir) {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out += entry.path().string() + "\n";
        out.append(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

}  // namespace

// An http URL with credentials: git authenticates through the server's own
// credential helper, while the URL git is given, the clone's files, the
// folder's name and the description carry no trace of them.
TEST_F(GitRepo, CredentialsOfAnHttpUrlReachGitOnlyThroughItsHelper) {
    if (!brenlow::testkit::GitHttpServer::available()) GTEST_SKIP() << "git-http-backend is not installed";
    // A helper of the user's own would store what it is given.
    std::ofstream(home / ".gitconfig") << "[credential]\n\thelper = store --file=" << (home / "stored").string() << "\n";
    const std::string password = "p@ss:w/rd %ok";
    brenlow::testkit::GitHttpServer server(base, "deploy", password);
    const std::string url = server.url("origin", "deploy:p%40ss%3Aw%2Frd%20%25ok");
    auto git = std::make_shared<GitCli>();
    auto source = resolve({"--config-repo=" + url, "--config-poll=5"}, git, env_of({}));
    ASSERT_TRUE(source.ok()) << source.error();
    EXPECT_TRUE(fs::exists(source->root / "agents/a/agent.yaml"));
    EXPECT_EQ(source->info.to_json()["url"], server.url("origin"));
    EXPECT_EQ(source->root.filename().string(), repo_cache_name(server.url("origin")) + "-main");
    const std::string fields = source->info.to_json().dump() + source->root.string() + all_text(source->root / ".git");
    for (const char* secret : {"p%40ss", "p@ss", "w/rd", "deploy:"})
        EXPECT_EQ(fields.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(fs::exists(home / "stored"));

    // Refused without credentials first, then given them; never in a request's target.
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().header("authorization"), "");
    bool authorised = false;
    for (const auto& request : requests) {
        authorised = authorised || !request.header("authorization").empty();
        EXPECT_EQ(request.target.find("p%40ss"), std::string::npos) << request.target;
    }
    EXPECT_TRUE(authorised);

    // The poll's fetch authenticates the same way.
    sh("printf 'name: d\\n' > agents/a/agent.yaml && git commit -qam four", repo);
    ASSERT_TRUE(git->git_fetch(url, "main", source->root).ok());
    EXPECT_EQ(git->head_commit(source->root).value(), git->head_commit(repo).value());

    // A wrong password fails, and the error names no password either.
    fs::remove_all(home / ".corvane");
    auto refused = resolve({"--config-repo=" + server.url("origin", "deploy:wrong%2Fsecret")}, git, env_of({}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().find("wrong"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
}
