#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <boost/asio/io_context.hpp>

#include "brenlow/config/repo_poll.hpp"
#include "brenlow/config/source.hpp"
#include "corvane/platform/process.hpp"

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
        {"https://token@git.example/cfg.git?x=@y", "https://git.example/cfg.git?x=@y"},
        {"https://git.example/a@b", "https://git.example/a@b"},
        {"file:///srv/cfg", "file:///srv/cfg"},
        {"git@host:cfg.git", "git@host:cfg.git"},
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
