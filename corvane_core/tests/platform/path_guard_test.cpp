// The files a tool may read for its caller: a server's working directory
// laid out with its configuration, secrets, stores and links, and the rules
// a server with that layout uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "corvane/duckdb/store_registry.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/server_config/tools_config.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

using corvane::testkit::InDirectory;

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
    config::kServerTools.in(server).allowed_directories = std::vector<std::string>{".", "config/public/"};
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
    config::kServerLogging.in(server).jsonl_dir = ".";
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
    config::kServerLogging.in(server).cron_db_path = "stores/cron.db";
    platform::ScopedEnv env;
    env.set("CORVANE_TLS_KEY", "certs/key.pem");
    const auto rules = tool_reach_for(server, "config").files;
    EXPECT_EQ(read("certs/key.pem", rules), "refused:it is the server's TLS key");
    EXPECT_EQ(read("stores/cron.db", rules), kStores);
}

}  // namespace

namespace {

constexpr const char* kOtherNames =
    "refused:it has more than one name (a hard link), and one of the others may be a file tools never read";
constexpr const char* kDataFolder = "refused:it is in the server's data folder";
constexpr const char* kGit = "refused:it is in a git repository's own folder";
constexpr const char* kEnv = "refused:it is an environment file";

void hard_link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_hard_link(target, link);
}

// The names of a listing, sorted, folders with a trailing "/"; or the failure as read() gives it.
std::string listing(std::string_view path, const platform::PathRules& rules) {
    auto listed = platform::list_permitted_dir(path, rules);
    if (!listed) return (listed.error().refused ? "refused:" : "error:") + listed.error().message;
    std::vector<std::string> names;
    for (const auto& e : *listed) names.push_back(e.name + (e.is_dir ? "/" : ""));
    std::sort(names.begin(), names.end());
    std::string out = "ok:";
    for (const auto& n : names) out += n + " ";
    return out;
}

}  // namespace

TEST_F(PathGuard, ProtectedFilesAreKnownByWhatTheyAreNotOnlyByTheirNames) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    hard_link(work / "config/server.yaml", work / "shared/settings.txt");
    hard_link(work / "logs/events.db", work / "shared/events.txt");
    hard_link(work / "logs/events.db.wal", work / "shared/wal.txt");
    hard_link(work / ".env", work / "shared/vars.txt");
    hard_link(work / "data/web_user_secret", work / "shared/token.txt");
    root.write("work/shared/own.txt", "own");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"shared/settings.txt", kServerYaml},
        {"shared/events.txt", kStores},
        {"shared/wal.txt", kStores},
        {"shared/vars.txt", kOtherNames},
        {"shared/token.txt", kOtherNames},
        {"shared/own.txt", "ok:own"},
        {"config/server.yaml", kServerYaml},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(read(path, rules), expected) << path;

    // The server names its secret file when it makes it: from then on known by what it is.
    platform::protect_path(work / "data/web_user_secret", platform::SecretPath::Covers::file, "it is the web-user secret");
    EXPECT_EQ(read("shared/token.txt", rules), "refused:it is the web-user secret");
}

TEST_F(PathGuard, ADataFolderThatIsALinkIsTheFolderItLeadsTo) {
    InDirectory in(work);
    fs::remove_all(work / "data");
    root.write("work/shared/keep/web_user_secret", "0123456789abcdef");
    root.write("work/shared/menu.txt", "soup");
    fs::create_directory_symlink("shared/keep", work / "data");
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    EXPECT_EQ(read("data/web_user_secret", rules), kDataFolder);
    EXPECT_EQ(read("shared/keep/web_user_secret", rules), kDataFolder);
    EXPECT_EQ(read("shared/menu.txt", rules), "ok:soup");

    // Rules built while `data` was a folder of its own, the link made afterwards.
    fs::remove(work / "data");
    fs::create_directory(work / "data");
    const auto earlier = tool_reach_for(config::ServerConfig{}, "config").files;
    EXPECT_EQ(read("shared/keep/web_user_secret", earlier), "ok:0123456789abcdef");
    fs::remove(work / "data");
    fs::create_directory_symlink("shared/keep", work / "data");
    EXPECT_EQ(read("shared/keep/web_user_secret", earlier), kDataFolder);
    EXPECT_EQ(read("shared/menu.txt", earlier), "ok:soup");
}

TEST_F(PathGuard, EveryFileAStoreCreatesBesideItsDatabase) {
    InDirectory in(work);
    config::ServerConfig server;
    config::kServerLogging.in(server).duckdb_path = "stores/events.db";
    config::kServerLogging.in(server).messages_db_path = "stores/messages.db";
    config::kServerLogging.in(server).jsonl_dir = "jsonl";
    for (const char* name : {"stores/events.db", "stores/events.db.wal", "stores/messages.db",
                             "stores/messages.db.journal", "stores/events.db.wal.corrupt-20260102T030405Z",
                             "stores/events.db.tmp/spill.block", "stores/notes.txt", "stores/events.dbx"})
        root.write(std::string("work/") + name, "rows of other users");
    const auto rules = tool_reach_for(server, "config").files;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"stores/events.db", kStores},
        {"stores/events.db.wal", kStores},
        {"stores/messages.db", kStores},
        {"stores/messages.db.journal", kStores},
        {"stores/events.db.wal.corrupt-20260102T030405Z", kStores},
        {"stores/events.db.tmp/spill.block", kStores},
        {"./stores/../stores/messages.db.journal", kStores},
        {"stores/notes.txt", "ok:rows of other users"},
        {"stores/events.dbx", "ok:rows of other users"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(read(path, rules), expected) << path;
}

TEST_F(PathGuard, AStoreOpenedLaterKeepsItselfAndItsJournalBack) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    root.write("work/late/box.db.journal", "journal rows");
    root.write("work/late/other.txt", "other");
    EXPECT_EQ(read("late/box.db.journal", rules), "ok:journal rows");
    auto conn = duckdb::open_store_connection((work / "late/box.db").string());
    ASSERT_TRUE(conn) << conn.error();
    hard_link(work / "late/box.db", work / "shared/box.txt");
    EXPECT_EQ(read("late/box.db.journal", rules), kStores);
    EXPECT_EQ(read("late/box.db", rules), kStores);
    EXPECT_EQ(read("shared/box.txt", rules), kStores);
    EXPECT_EQ(read("late/other.txt", rules), "ok:other");
}

TEST_F(PathGuard, ConfigurationFilesOfTheWorkingDirectoryGitFoldersAndEnvFilesInAnyCase) {
    InDirectory in(work);
    for (const char* name : {"config/channels.yaml", "config/plugins.yaml", "config/monitors.yaml", "config/demo.yaml",
                             "config/readme.txt", ".git/config", "sub/.git/config", "sub/.GIT/HEAD", ".ENV",
                             "sub/.Env.Local", "elsewhere/server.yaml", "elsewhere/agents/a/agent.yaml"})
        root.write(std::string("work/") + name, "url = https://user:token@example.com/repo.git");
    fs::create_symlink(work / ".git/config", work / "remote.txt");
    // The configuration's root is elsewhere (CORVANE_CONFIG_DIR): config/ is a folder like any other.
    const auto rules = tool_reach_for(config::ServerConfig{}, "elsewhere").files;
    const std::string file = "refused:it is one of the server's configuration files";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"config/channels.yaml", file},
        {"config/plugins.yaml", file},
        {"config/monitors.yaml", file},
        {"config/demo.yaml", file},
        {"config/readme.txt", "ok:url = https://user:token@example.com/repo.git"},
        {"elsewhere/server.yaml", kServerYaml},
        {"elsewhere/agents/a/agent.yaml", kConfigDir},
        {".git/config", kGit},
        {"sub/.git/config", kGit},
        {"sub/.GIT/HEAD", kGit},
        {"remote.txt", kGit},
        {".ENV", kEnv},
        {"sub/.Env.Local", kEnv},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(read(path, rules), expected) << path;
}

TEST_F(PathGuard, ScriptsReadAnywhereButTheSecrets) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files.secrets_only();
    EXPECT_EQ(read("../outside/file.txt", rules), "ok:outside");
    EXPECT_EQ(read("config/agents/a/tool.yaml", rules), "ok:url_env: DB_URL");
    EXPECT_EQ(read("config/server.yaml", rules), kServerYaml);
    EXPECT_EQ(read("link_to_secret", rules), kServerYaml);
    EXPECT_EQ(read("data/web_user_secret", rules), kDataFolder);
    EXPECT_EQ(read("/proc/self/environ", rules), "refused:it is under /proc or /sys");
    EXPECT_EQ(read(".env", rules), kEnv);
}

TEST_F(PathGuard, ASessionsScratchFolderIsReadOnlyBelowItself) {
    InDirectory in(work);
    root.write("work/logs/temp/s2/theirs.txt", "another session");
    fs::create_symlink(work / "config/server.yaml", work / "logs/temp/s1/settings.txt");
    hard_link(work / "config/server.yaml", work / "logs/temp/s1/copy.txt");
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files.scratch("logs/temp/s1");
    EXPECT_EQ(read("logs/temp/s1/out.txt", rules), "ok:scratch");
    EXPECT_EQ(read((work / "logs/temp/s1/out.txt").string(), rules), "ok:scratch");
    EXPECT_EQ(read("logs/temp/s2/theirs.txt", rules), kOutside);
    EXPECT_EQ(read("logs/temp/s1/settings.txt", rules), kServerYaml);
    EXPECT_EQ(read("logs/temp/s1/copy.txt", rules), kServerYaml);
}

TEST_F(PathGuard, FoldersAreListedWhereFilesAreRead) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    EXPECT_EQ(listing("docs", rules), "ok:guide.md ");
    EXPECT_EQ(listing("swap", rules), "ok:file.txt ");
    EXPECT_EQ(listing("data", rules), kDataFolder);
    EXPECT_EQ(listing("logs/temp", rules), kStores);
    EXPECT_EQ(listing("config", rules), kConfigDir);
    EXPECT_EQ(listing("/proc/self", rules), "refused:it is under /proc or /sys");
    EXPECT_EQ(listing("notes.txt", rules), "error:Not a directory");
    EXPECT_EQ(listing("config/agents", rules.secrets_only()), "ok:a/ ");
}

TEST_F(PathGuard, WhatWasOpenedIsWhatIsReadAndCopied) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    auto file = platform::open_permitted_file("plain.txt", rules);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->path(), fs::canonical(work / "plain.txt"));
    EXPECT_EQ(file->size(), 5u);
    // The name now leads to server.yaml: the open file is still the one checked.
    fs::remove(work / "plain.txt");
    fs::create_symlink(work / "config/server.yaml", work / "plain.txt");
    auto again = file->read_all();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, "plain");
    EXPECT_EQ(file->read_all(4).error().too_large, std::optional<std::uint64_t>(5));
    ASSERT_TRUE(file->copy_to(work / "copy.txt"));
    std::ifstream copied(work / "copy.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "plain");
    EXPECT_EQ((fs::status(work / "copy.txt").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    // Never written through a link.
    fs::create_symlink(work / "notes.txt", work / "trap.txt");
    EXPECT_FALSE(file->copy_to(work / "trap.txt"));
    std::ifstream notes(work / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "public notes");
}

TEST_F(PathGuard, ACopyStopsAtItsLimitAndLeavesNothing) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    auto file = platform::open_permitted_file("notes.txt", rules);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->copy_to(work / "cut.txt", 5).error(), "file too large (more than 5 bytes)");
    EXPECT_FALSE(fs::exists(work / "cut.txt"));
    ASSERT_TRUE(file->copy_to(work / "whole.txt", 12));
    EXPECT_EQ(fs::file_size(work / "whole.txt"), 12u);
    // Two names of one file are one file.
    auto again = platform::open_permitted_file("link_to_notes", rules);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->device(), file->device());
    EXPECT_EQ(again->inode(), file->inode());
}

// A file written, a folder made, a name removed or moved only where files
// are read, whatever the name leads to.
TEST_F(PathGuard, WritesGoOnlyWhereFilesAreRead) {
    InDirectory in(work);
    const auto rules = tool_reach_for(config::ServerConfig{}, "config").files;
    fs::create_symlink(work / "data", work / "linked_data");
    fs::create_hard_link(work / "data/web_user_secret", work / "secret_twin");
    fs::create_directories(root.path() / "outside/dir");
    auto write = [&](std::string_view path, platform::WriteMode mode = {true, false, true, false, false}) {
        auto opened = platform::open_permitted_for_writing(path, rules, mode);
        if (!opened) return std::string(opened.error().refused ? "refused:" : "error:") + opened.error().message;
        // Written through the name that opens what the guard opened.
        std::ofstream(opened->reopen_path(), mode.append ? std::ios::app : std::ios::out) << "written";
        return std::string("ok");
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"new.txt", "ok"},
        {"docs/new.txt", "ok"},
        {"plain.txt", "ok"},
        {"link_to_notes", "ok"},  // the file it leads to, which tools read
        {"config/server.yaml", kServerYaml},
        {"link_to_secret", kServerYaml},
        {"config/agents/a/new.yaml", kConfigDir},
        {"data/web_user_secret", "refused:it is in the server's data folder"},
        {"data/new", "refused:it is in the server's data folder"},
        {"linked_data/web_user_secret", "refused:it is in the server's data folder"},
        {"linked_data/new", "refused:it is in the server's data folder"},
        {"secret_twin", "refused:it has more than one name (a hard link), and one of the others may be a file tools never read"},
        {"logs/new.jsonl", kStores},
        {"logs/events.db.journal", kStores},
        {".env", "refused:it is an environment file"},
        {"sub/.env.production", "refused:it is an environment file"},
        {".git/config", "refused:it is in a git repository's own folder"},
        {"link_to_outside", kOutside},
        {"../outside/new.txt", kOutside},
        {"/proc/self/comm", "refused:it is under /proc or /sys"},
        {"fifo", "refused:it is not a regular file"},
        {"missing/new.txt", "error:No such file or directory"},
        {"docs", "error:Is a directory"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(write(path), expected) << path;
    EXPECT_EQ(platform::read_permitted_file("plain.txt", rules).value(), "written");
    EXPECT_EQ(platform::read_permitted_file("notes.txt", rules).value(), "written");
    EXPECT_EQ(platform::read_permitted_file("config/server.yaml", rules.secrets_only()).error().message,
              "it is the server's configuration file");
    EXPECT_FALSE(fs::exists(work / "data/new"));
    EXPECT_FALSE(fs::exists(work / "config/agents/a/new.yaml"));
    // An exclusive write of a file that is there fails; a write that keeps the content appends.
    EXPECT_EQ(write("new.txt", {true, true, false, false, false}), "error:File exists");
    EXPECT_EQ(write("new.txt", {false, false, false, true, false}), "ok");
    EXPECT_EQ(platform::read_permitted_file("new.txt", rules).value(), "writtenwritten");

    // Folders made, names removed and moved by the same rules.
    EXPECT_TRUE(platform::make_permitted_dir("made", rules));
    EXPECT_TRUE(platform::make_permitted_dir("made", rules));  // there already
    EXPECT_TRUE(fs::is_directory(work / "made"));
    EXPECT_EQ(platform::make_permitted_dir("linked_data/made", rules).error().message, "it is in the server's data folder");
    EXPECT_EQ(platform::make_permitted_dir("../outside/made", rules).error().message,
              "it lies outside the directories tools may read");
    EXPECT_TRUE(platform::rename_permitted("new.txt", "made/moved.txt", rules));
    EXPECT_TRUE(fs::exists(work / "made/moved.txt"));
    EXPECT_EQ(platform::rename_permitted("made/moved.txt", "data/moved.txt", rules).error().message,
              "it is in the server's data folder");
    EXPECT_EQ(platform::rename_permitted("secret_twin", "made/twin", rules).error().message,
              "it has more than one name (a hard link), and one of the others may be a file tools never read");
    EXPECT_EQ(platform::remove_permitted("secret_twin", rules, false).error().message,
              "it has more than one name (a hard link), and one of the others may be a file tools never read");
    EXPECT_EQ(platform::remove_permitted("config/server.yaml", rules, false).error().message,
              "it is the server's configuration file");
    EXPECT_EQ(platform::remove_permitted("linked_data/web_user_secret", rules, false).error().message,
              "it is in the server's data folder");
    // A link goes, not what it leads to.
    EXPECT_TRUE(platform::remove_permitted("link_to_secret", rules, false));
    EXPECT_TRUE(fs::exists(work / "config/server.yaml"));
    EXPECT_TRUE(platform::remove_permitted("made/moved.txt", rules, false));
    EXPECT_TRUE(platform::remove_permitted("made", rules, true));
    EXPECT_FALSE(fs::exists(work / "made"));
    EXPECT_EQ(platform::remove_permitted("data", rules, true).error().message, "it is in the server's data folder");
    EXPECT_TRUE(fs::exists(work / "data/web_user_secret"));
}
