// Every tool that opens a file a call names, asked for the server's own
// files in each of their disguises: the configuration under its name and
// under a hard link, the web-user secret through a `data` that is a link
// into an allowed folder, a store's journal outside the log folder, `.ENV`,
// a clone's `.git/config`, a configuration file of the working directory
// while the configuration's root is elsewhere, and links in a session's
// scratch folder. Each call fails, and no secret is in what it returns (nor,
// for the web-fetch tool, in what reached the site).
#include <gtest/gtest.h>

#include <filesystem>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane_tools/builtin/builtin_tools.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "SECRET-";

using corvane::testkit::InDirectory;

class CallPaths : public ::testing::Test {
protected:
    CallPaths() {
        dir.write("config/server.yaml", "provider: {api_key: SECRET-yaml}\n");
        dir.write("elsewhere/server.yaml", "provider: {api_key: SECRET-root}\n");
        dir.write("config/channels.yaml", "channels: [{config: {token: SECRET-channels}}]\n");
        dir.write(".ENV", "CORVANE_API_KEY=SECRET-env\n");
        dir.write(".git/config", "[remote \"origin\"]\n  url = https://bot:SECRET-git@example.com/r.git\n");
        dir.write("stores/messages.db.journal", "SECRET-journal: another user's message");
        dir.write("shared/keep/web_user_secret", "SECRET-token-key");
        dir.write("shared/menu.txt", "soup of the day");
        fs::create_hard_link(dir.path() / "elsewhere/server.yaml", dir.path() / "shared/settings.txt");
        fs::create_directory_symlink("shared/keep", dir.path() / "data");
        dir.write("logs/temp/s1/own.txt", "my notes");
        fs::create_symlink(dir.path() / "elsewhere/server.yaml", dir.path() / "logs/temp/s1/linked.docx");
        fs::create_hard_link(dir.path() / "elsewhere/server.yaml", dir.path() / "logs/temp/s1/copy.docx");

        site.set_handler("/up", [](const corvane::testkit::SiteRequest& r) {
            return corvane::testkit::SiteReply{200, {{"Content-Type", "application/json"}}, Json(r.body).dump()};
        });
        write_tool("give.yaml", "kind: file_tool\nname: give\n");
        write_tool("upload.yaml", "kind: pagedrift\nname: upload\ndescription: d\nparameters: {}\nsource: {type: json}\n"
                                  "fetch:\n  url: '" + site.url("/up") + "'\n  method: post\n"
                                  "  multipart:\n    files: {doc: '{{ input.file }}'}\n");
        write_tool("extract.yaml", "kind: tessfold\nname: office\noperation: extract\nformat: docx\nbinary: '" +
                                       std::string(TABULON_STUB_BIN) + "'\n");
        write_tool("merge.yaml", "kind: tessfold\nname: office\noperation: merge\nformat: xlsx\nbinary: '" +
                                     std::string(TABULON_STUB_BIN) + "'\n");
        write_tool("read.yaml", "kind: script_tool\nname: read\nscript: read.mjs\n");
        dir.write("tools/read.mjs", "function run(args) { return fs_read(args.path); }\n");
    }

    void write_tool(const std::string& file, const std::string& yaml) { tool_files[file] = dir.write("tools/" + file, yaml); }

    // The tool of a file, as the loader builds it.
    std::shared_ptr<ToolHandler> tool(const std::string& file) {
        for (const auto& factory : tools::tool_factories()) {
            auto loaded = factory->create(tool_files.at(file).string());
            if (!loaded) ADD_FAILURE() << file << ": " << loaded.error();
            if (loaded && *loaded) return (*loaded)->handler;
        }
        ADD_FAILURE() << file << " declined";
        return nullptr;
    }

    ToolResult call(const std::string& file, Json args) {
        ToolContext ctx;
        ctx.temp_dir = dir.path() / "logs/temp/s1";
        ctx.session_id = "s1";
        return corvane::testkit::run(tool(file)->execute_in_context(std::move(ctx), std::move(args), {}));
    }

    // Every way in, for a path the call names.
    std::vector<std::pair<std::string, ToolResult>> every_tool(const std::string& path) {
        return {
            {"fs_read", corvane::testkit::run(tools::builtin_tools::fs_read({{"path", path}}))},
            {"file_tool", call("give.yaml", {{"name", "out.txt"}, {"path", path}})},
            {"multipart", call("upload.yaml", {{"file", path}})},
            {"tessfold extract", call("extract.yaml", {{"path", path}})},
            {"tessfold merge", call("merge.yaml", {{"name", "all.xlsx"}, {"files", {"shared/menu.txt", path}}})},
            {"script fs_read", call("read.yaml", {{"path", path}})},
        };
    }

    corvane::testkit::TempDir dir;
    corvane::testkit::FixtureSite site;
    std::map<std::string, fs::path> tool_files;
};

ToolReach server_reach() {
    // Stores outside the log folder, the configuration's root elsewhere.
    config::ServerConfig server;
    config::kServerLogging.in(server).duckdb_path = "stores/events.db";
    config::kServerLogging.in(server).messages_db_path = "stores/messages.db";
    config::kServerLogging.in(server).jsonl_dir = "jsonl";
    return tool_reach_for(server, "elsewhere");
}

}  // namespace

TEST_F(CallPaths, NoToolOpensAProtectedFileInAnyOfItsDisguises) {
    InDirectory in(dir.path());
    ScopedToolReach reach(server_reach());

    // What is not protected reaches every tool: the rules do not just refuse everything.
    for (const auto& [tool, result] : every_tool("shared/menu.txt")) {
        if (tool == "tessfold merge") {  // the stand-in's view of a text file is no workbook
            EXPECT_EQ(result.content.find("not readable by"), std::string::npos) << result.content;
            continue;
        }
        EXPECT_TRUE(result.success) << tool << ": " << result.content;
        const std::string shown = result.content + (result.visual ? result.visual->dump() : "");
        // The file tool hands the bytes out in base64.
        EXPECT_NE(shown.find(tool == "file_tool" ? "c291cCBvZiB0aGUgZGF5" : "soup of the day"), std::string::npos)
            << tool << ": " << shown;
    }
    const std::size_t uploads = site.requests().size();
    ASSERT_EQ(uploads, 1u);

    const std::vector<std::pair<std::string, std::string>> attacks = {
        {"elsewhere/server.yaml", "it is the server's configuration file"},
        {"shared/settings.txt", "it is the server's configuration file"},
        {"data/web_user_secret", "it is in the server's data folder"},
        {"shared/keep/web_user_secret", "it is in the server's data folder"},
        {"stores/messages.db.journal", "it is one of the server's stores or logs"},
        {".ENV", "it is an environment file"},
        {".git/config", "it is in a git repository's own folder"},
        {"config/channels.yaml", "it is one of the server's configuration files"},
        {"logs/temp/s1/linked.docx", "it is the server's configuration file"},
    };
    for (const auto& [path, why] : attacks) {
        for (const auto& [tool, result] : every_tool(path)) {
            EXPECT_FALSE(result.success) << tool << " " << path;
            EXPECT_NE(result.content.find("not readable by"), std::string::npos) << tool << " " << path << ": " << result.content;
            EXPECT_NE(result.content.find(why), std::string::npos) << tool << " " << path << ": " << result.content;
            EXPECT_EQ(result.content.find(kSecret), std::string::npos) << tool << " " << path << ": " << result.content;
            EXPECT_FALSE(result.visual) << tool << " " << path;
        }
    }
    EXPECT_EQ(site.requests().size(), uploads);  // nothing was uploaded
}

TEST_F(CallPaths, ASessionsScratchFilesAreReadOnlyWhenTheyAreItsOwn) {
    InDirectory in(dir.path());
    ScopedToolReach reach(server_reach());
    EXPECT_TRUE(call("give.yaml", {{"name", "n.txt"}, {"temp", {{"name", "own.txt"}}}}).success);
    EXPECT_TRUE(call("extract.yaml", {{"temp", {{"name", "own.txt"}}}}).success);
    // A link to server.yaml and a hard link to it, in the session's own folder.
    for (const char* name : {"linked.docx", "copy.docx"}) {
        for (const auto& result : {call("give.yaml", {{"name", "n.txt"}, {"temp", {{"name", name}}}}),
                                   call("extract.yaml", {{"temp", {{"name", name}}}}),
                                   call("merge.yaml", {{"name", "m.xlsx"}, {"files", {Json{{"temp", {{"name", name}}}},
                                                                                      "shared/menu.txt"}}})}) {
            EXPECT_FALSE(result.success) << name;
            EXPECT_NE(result.content.find("not readable by tools: it is the server's configuration file"), std::string::npos)
                << name << ": " << result.content;
            EXPECT_EQ(result.content.find(kSecret), std::string::npos) << result.content;
        }
    }
}
