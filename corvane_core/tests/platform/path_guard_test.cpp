// The files a tool may read for its caller: a server's working directory
// laid out with its configuration, secrets, stores and links, and the rules
// a server with that layout uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/path_guard.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The test runs inside `dir` and goes back where it was afterwards.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(saved_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path saved_;
};

class PathGuard : public ::testing::Test {
protected:
    PathGuard() {
        root.write("work/notes.txt", "public notes");
        root.write("work/docs/guide.md", "the guide");
        root.write("work/swap/file.txt", "swap before");
        root.write("work/plain.txt", "plain");
        root.write("work/config/server.yaml", "api_key: SECRET-MARKER");
        root.write("work/config/file.txt", "config file");
        root.write("work/config/agents/a/tool.yaml", "url_env: DB_URL");
        root.write("work/config/public/readme.txt", "shared readme");
        root.write("work/data/web_user_secret", "0123456789abcdef");
        root.write("work/logs/events.db", "duckdb");
        root.write("work/logs/events.db.wal", "wal");
        root.write("work/logs/process-1234.jsonl", "{}");
        root.write("work/logs/temp/s1/out.txt", "scratch");
        root.write("work/.env", "CORVANE_API_KEY=sk-secret");
        root.write("work/sub/.env.local", "X=1");
        root.write("outside/file.txt", "outside");
        fs::create_symlink(work / "config/server.yaml", work / "link_to_secret");
        fs::create_symlink("../outside/file.txt", work / "link_to_outside");
        fs::create_symlink("notes.txt", work / "link_to_notes");
        fs::create_directories(work / "sub2");
        fs::create_symlink("../notes.txt", work / "sub2/.env");
        ::mkfifo((work / "fifo").c_str(), 0600);
    }

    // What a read gives: "ok:<content>", "refused:<why>" or "error:<text>".
    std::string read(std::string_view path, const platform::PathRules& rules) {
        auto got = platform::read_permitted_file(path, rules);
        if (got) return "ok:" + *got;
        return (got.error().refused ? "refused:" : "error:") + got.error().message;
    }

    testkit::TempDir root;
    const fs::path work = root.path() / "work";
};

constexpr const char* kOutside = "refused:it lies outside the directories tools may read";
constexpr const char* kConfigDir =
    "refused:it is in the configuration directory, which tools read only where a list of allowed directories "
    "names it or a folder inside it";
constexpr const char* kServerYaml = "refused:it is the server's configuration file";
constexpr const char* kStores = "refused:it is one of the server's stores or logs";

TEST_F(PathGuard, TheServersRulesForEveryKindOfPath) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    const std::string abs = work.string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"notes.txt", "ok:public notes"},
        {"./docs/../notes.txt", "ok:public notes"},
        {abs + "/notes.txt", "ok:public notes"},
        {"link_to_notes", "ok:public notes"},
        {"docs/guide.md", "ok:the guide"},
        {"config/server.yaml", kServerYaml},
        {"docs/../config/server.yaml", kServerYaml},
        {abs + "/config/../config/server.yaml", kServerYaml},
        {"link_to_secret", kServerYaml},
        {"config/agents/a/tool.yaml", kConfigDir},
        {"config/public/readme.txt", kConfigDir},
        {"../outside/file.txt", kOutside},
        {root.path().string() + "/outside/file.txt", kOutside},
        {"link_to_outside", kOutside},
        {"/etc/hostname", kOutside},
        {"/proc/self/environ", "refused:it is under /proc or /sys"},
        {"../../../../proc/self/environ", "refused:it is under /proc or /sys"},
        {"/sys/kernel/hostname", "refused:it is under /proc or /sys"},
        {".env", "refused:it is an environment file"},
        {"sub/.env.local", "refused:it is an environment file"},
        {"sub2/.env", "refused:it is an environment file"},
        {"data/web_user_secret", "refused:it is in the server's data folder"},
        {"logs/events.db", kStores},
        {"logs/events.db.wal", kStores},
        {"logs/process-1234.jsonl", kStores},
        {"logs/temp/s1/out.txt", kStores},
        {std::string("notes.txt\0.png", 14), "refused:it holds a NUL byte"},
        {"missing.txt", "error:No such file or directory"},
        {"../outside/missing.txt", kOutside},
        {"fifo", "refused:it is not a regular file"},
        {"docs", "error:Is a directory"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(read(path, rules), expected) << path;
}

TEST_F(PathGuard, ListsTheOperatorWroteOpenTheConfigurationOnlyWhereTheyNameIt) {
    InDirectory in(work);
    config::ServerConfig server;
    server.tools.allowed_directories = std::vector<std::string>{".", "config/public/"};
    const auto rules = tool_reach_for(server, "config").files;
    EXPECT_EQ(read("config/public/readme.txt", rules), "ok:shared readme");
    EXPECT_EQ(read("config/agents/a/tool.yaml", rules), kConfigDir);
    EXPECT_EQ(read("notes.txt", rules), "ok:public notes");

    // Naming the whole folder opens it, but never server.yaml nor the other secrets.
    const auto whole = rules.with_allowed({"config", "data"});
    EXPECT_EQ(read("config/agents/a/tool.yaml", whole), "ok:url_env: DB_URL");
    EXPECT_EQ(read("config/server.yaml", whole), kServerYaml);
    EXPECT_EQ(read("data/web_user_secret", whole), "refused:it is in the server's data folder");
    EXPECT_EQ(read("notes.txt", whole), kOutside);

    // An empty list reads nothing.
    EXPECT_EQ(read("notes.txt", rules.with_allowed({})), kOutside);
}

TEST_F(PathGuard, AConfigurationOrLogFolderAroundTheWorkingDirectory) {
    InDirectory in(work);
    root.write("work/server.yaml", "api_key: SECRET-MARKER");
    root.write("work/trace.jsonl", "{}");
    config::ServerConfig server;
    server.logging.jsonl_dir = ".";
    const auto rules = tool_reach_for(server, ".").files;
    // The configuration is the working directory: nothing of it by default.
    EXPECT_EQ(read("notes.txt", rules), kConfigDir);
    EXPECT_EQ(read("server.yaml", rules), kServerYaml);
    const auto named = rules.with_allowed({"."});
    EXPECT_EQ(read("notes.txt", named), "ok:public notes");
    EXPECT_EQ(read("trace.jsonl", named), kStores);  // the logs of a log folder around it
    EXPECT_EQ(read("server.yaml", named), kServerYaml);
}

TEST_F(PathGuard, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;

    // A folder on the way becomes a link into the configuration.
    auto folder = platform::permitted_path("swap/file.txt", rules);
    ASSERT_TRUE(folder) << folder.error().message;
    fs::rename(work / "swap", work / "swap_old");
    fs::create_directory_symlink(work / "config", work / "swap");
    auto swapped = platform::read_permitted(*folder, rules);
    ASSERT_FALSE(swapped);
    EXPECT_TRUE(swapped.error().refused);
    EXPECT_EQ(swapped.error().message, "it changed while it was opened");

    // The file itself becomes a link to server.yaml.
    auto file = platform::permitted_path("plain.txt", rules);
    ASSERT_TRUE(file) << file.error().message;
    fs::remove(work / "plain.txt");
    fs::create_symlink(work / "config/server.yaml", work / "plain.txt");
    auto relinked = platform::read_permitted(*file, rules);
    ASSERT_FALSE(relinked);
    EXPECT_TRUE(relinked.error().refused);
}

TEST_F(PathGuard, ALargerFileThanTheLimitIsNotRead) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    auto big = platform::read_permitted_file("notes.txt", rules, 5);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().too_large, std::optional<std::uint64_t>(12));
    auto exact = platform::read_permitted_file("notes.txt", rules, 12);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, "public notes");
}

TEST_F(PathGuard, TheTlsKeyAndEveryStoreAreSecretsWhereverTheyLie) {
    InDirectory in(work);
    root.write("work/certs/key.pem", "-----BEGIN PRIVATE KEY-----");
    root.write("work/stores/cron.db", "duckdb");
    config::ServerConfig server;
    server.logging.cron_db_path = "stores/cron.db";
    platform::ScopedEnv env;
    env.set("CORVANE_TLS_KEY", "certs/key.pem");
    const auto rules = tool_reach_for(server, "config").files;
    EXPECT_EQ(read("certs/key.pem", rules), "refused:it is the server's TLS key");
    EXPECT_EQ(read("stores/cron.db", rules), kStores);
}

}  // namespace
