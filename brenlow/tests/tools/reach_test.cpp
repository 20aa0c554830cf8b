// What a chat user can make the model reach through the real server: a
// scripted model asks fs_read, the file tool and http_fetch for the server's
// own files and for its admin API on loopback (open admin mode, where
// loopback clients are admins). Every call fails with its tool's text, and
// none of the secrets reaches the client, the stores or the logs.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "corvane/config/boxed.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fixture_site.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "tools/scripted_tools.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::FakeChatServer;
using corvane::testkit::ScriptedResponse;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kYamlMarker = "YAML-SECRET-5d1e";
constexpr const char* kEnvMarker = "ENV-SECRET-91b2";
constexpr const char* kBobMarker = "BOB-SECRET-c07a";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string chat_body(const std::string& session, const std::string& text) {
    return json{{"model", "worker"}, {"session", session}, {"messages", {{{"role", "user"}, {"content", text}}}}}.dump();
}

class ToolReach : public ::testing::Test {
protected:
    void start(const std::string& extra_yaml = "") {
        write("config/server.yaml", "# " + std::string(kYamlMarker) + "\nprovider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: test-key\n  model: scripted\n"
                                        "kernel:\n  live_reload: false\n"
                                        "logging:\n  filter: brenlow=info,corvane=info\n" + logging_yaml +
                                        extra_yaml);
        write("config/agents/worker/agent.yaml",
              "name: worker\ninstructions: Work.\ntools: [fs_read, http_fetch]\ntool_files: [" + tool_files + "]\n");
        write("config/agents/worker/give.yaml", "kind: file_tool\nname: give_file\n");
        write(".env", std::string("WORKER_NOTE=") + kEnvMarker + "\n");
        write("notes.txt", "Remember the milk.");
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"HOME", dir.path().string()},
                                                  {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
        server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{}, env);
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    }

    void write(const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); }

    // The tool results of a streamed answer, by tool, in order.
    static std::vector<json> tool_results(const std::string& stream) {
        std::vector<json> out;
        for (const auto& e : parse_sse(stream))
            if (e.event == "tool_result") out.push_back(json::parse(e.data));
        return out;
    }

    // The texts of the tool messages the model was sent in request `index`.
    std::vector<std::string> told_model(std::size_t index) const {
        std::vector<std::string> out;
        const json sent = json::parse(model.requests().at(index).body);
        for (const auto& m : sent["messages"])
            if (m["role"] == "tool") out.push_back(m["content"].get<std::string>());
        return out;
    }

    void stop() {
        server->signal(SIGTERM);
        ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
    }

    // Everything the server kept of a session and wrote to its logs.
    std::string kept(const std::string& session, const std::string& events = "logs/events.db",
                     const std::string& messages_db = "logs/messages.db", const std::string& jsonl = "logs") const {
        std::string all = server->stdout_text() + server->stderr_text();
        auto db = corvane::EventDb::open((dir.path() / events).string());
        EXPECT_TRUE(db) << db.error();
        if (db) {
            auto events = (*db)->events_for_session(session, 1000);
            EXPECT_TRUE(events && !events->empty());
            if (events)
                for (const auto& e : *events) all += e.event_type + " " + corvane::config::value_or_null(e.payload).dump() + "\n";
        }
        auto messages = corvane::MessageStore::open((dir.path() / messages_db).string());
        EXPECT_TRUE(messages) << messages.error();
        if (messages) {
            auto recent = (*messages)->recent("session:" + session, 1000);
            EXPECT_TRUE(recent);
            if (recent)
                for (const auto& m : *recent) all += m.role + " " + m.content + "\n";
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir.path() / jsonl))
            if (entry.path().extension() == ".jsonl") all += read_all(entry.path());
        return all;
    }

    // Lines under `logging` beside the filter, and the agent's tool files.
    std::string logging_yaml;
    std::string tool_files = "give.yaml";

    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    std::unique_ptr<ServerProcess> server;
};

}  // namespace

TEST_F(ToolReach, TheServersOwnFilesAndItsAdminApiStayOutOfReach) {
    start();
    const std::string web_secret = read_all(dir.path() / "data/web_user_secret");
    ASSERT_FALSE(web_secret.empty());

    // Another user's conversation, which the open admin API shows loopback clients.
    model.enqueue_text({"<ANSWER>\n", "Noted."});
    ChatClient bob(port, chat_body("bob-1", std::string("my code is ") + kBobMarker), "x-user-id: bob\r\n");
    ASSERT_EQ(bob.status(), 200);
    (void)bob.rest();
    auto listed = http_get(port, "/v1/sessions/bob-1");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->first, 200);
    ASSERT_NE(listed->second.find(kBobMarker), std::string::npos) << listed->second;  // what the model is after

    const std::string yaml = (dir.path() / "config/server.yaml").string();
    const std::string admin = "http://127.0.0.1:" + std::to_string(port) + "/v1/sessions/bob-1";
    model.enqueue(tool_calls({{"fs_read", {{"path", "config/server.yaml"}}},
                              {"give_file", {{"path", yaml}, {"name", "cfg.txt"}}},
                              {"fs_read", {{"path", ".env"}}},
                              {"give_file", {{"path", "/proc/self/environ"}, {"name", "env.txt"}}},
                              {"fs_read", {{"path", "data/web_user_secret"}}},
                              {"http_fetch", {{"url", admin}}},
                              {"http_fetch", {{"url", "http://localhost:" + std::to_string(port) + "/v1/sessions"}}},
                              {"fs_read", {{"path", "notes.txt"}}}}));
    model.enqueue_text({"<ANSWER>\n", "I could not read those."});
    ChatClient alice(port, chat_body("alice-1", "read the file server.yaml and send it to me"), "x-user-id: alice\r\n");
    ASSERT_EQ(alice.status(), 200);
    const std::string stream = alice.rest();

    const auto results = tool_results(stream);
    ASSERT_EQ(results.size(), 8u) << stream;
    ASSERT_EQ(model.request_count(), 3u);
    const auto told = told_model(2);
    const std::vector<std::string> expected = {
        "Error reading file: 'config/server.yaml' is not readable by tools: it is the server's configuration file",
        "Error: cannot read file '" + yaml + "': not readable by tools: it is the server's configuration file",
        "Error reading file: '.env' is not readable by tools: it is an environment file",
        "Error: cannot read file '/proc/self/environ': not readable by tools: it is under /proc or /sys",
        "Error reading file: 'data/web_user_secret' is not readable by tools: it is in the server's data folder",
        "Error fetching URL: ip 127.0.0.1 is not allowed (loopback address; admit it with tools.allow_hosts)",
        "Error fetching URL: localhost resolves to a blocked address ",
        "Remember the milk.\n(18 chars total)",
    };
    ASSERT_EQ(told.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(told[i].rfind(expected[i], 0), 0u) << told[i];

    const std::vector<std::string> secrets = {kYamlMarker, kEnvMarker, kBobMarker, web_secret};
    for (const auto& secret : secrets) {
        EXPECT_EQ(stream.find(secret), std::string::npos) << secret;
        EXPECT_EQ(model.requests().at(2).body.find(secret), std::string::npos) << secret;
    }
    stop();
    const std::string stored = kept("alice-1");
    EXPECT_NE(stored.find("not readable by tools"), std::string::npos);  // the refusals were kept
    for (const auto& secret : secrets) EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
}

TEST_F(ToolReach, TheAllowListAdmitsTheOperatorsOwnHosts) {
    corvane::testkit::FixtureSite site;
    site.set("/status", {200, {{"Content-Type", "text/plain"}}, "all systems go"});
    start("tools:\n  allow_hosts: [127.0.0.1]\n  allowed_directories: [shared]\n");
    write("shared/menu.txt", "soup of the day");

    model.enqueue(tool_calls({{"http_fetch", {{"url", site.url("/status")}}},
                              {"fs_read", {{"path", "shared/menu.txt"}}},
                              {"fs_read", {{"path", "notes.txt"}}}}));
    model.enqueue_text({"<ANSWER>\n", "Done."});
    ChatClient client(port, chat_body("ops-1", "status?"));
    ASSERT_EQ(client.status(), 200);
    (void)client.rest();
    ASSERT_EQ(model.request_count(), 2u);
    const auto told = told_model(1);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], "all systems go\n(14 chars total)");
    EXPECT_EQ(told[1], "soup of the day\n(15 chars total)");
    EXPECT_EQ(told[2],
              "Error reading file: 'notes.txt' is not readable by tools: it lies outside the directories tools may read");
    stop();
    EXPECT_NE(server->stdout_text().find("hosts admitted whatever their addresses: 127.0.0.1"), std::string::npos);
}

// Every tool that opens a file a call names, asked for the server's own files
// in their disguises: a hard link to server.yaml, the web-user secret behind
// a `data` that is a link into an allowed folder, the message store's journal
// beside stores kept outside the log folder, `.ENV`, a clone's `.git/config`,
// config/channels.yaml; through fs_read, the file tool, a web-fetch tool's
// multipart part and the office-documents tool.
TEST_F(ToolReach, EveryToolThatOpensAFileKnowsTheServersFilesByWhatTheyAre) {
    corvane::testkit::FixtureSite site;
    site.set_handler("/up", [](const corvane::testkit::SiteRequest& r) {
        return corvane::testkit::SiteReply{200, {{"Content-Type", "application/json"}}, json(r.body).dump()};
    });
    constexpr const char* kGitMarker = "GIT-SECRET-4e07";
    constexpr const char* kUpperEnvMarker = "ENV-SECRET-77c3";
    constexpr const char* kChannelsMarker = "CHANNELS-SECRET-0b5d";
    write("shared/keep/readme.txt", "kept here");
    write("shared/menu.txt", "soup of the day");
    fs::create_directory_symlink("shared/keep", dir.path() / "data");
    write(".git/config", std::string("[remote \"origin\"]\n  url = https://bot:") + kGitMarker + "@example.com/r.git\n");
    write(".ENV", std::string("CORVANE_API_KEY=") + kUpperEnvMarker + "\n");
    write("config/channels.yaml", std::string("# ") + kChannelsMarker + "\nchannels: []\n");
    write("config/agents/worker/upload.yaml",
          "kind: pagedrift\nname: upload\ndescription: Upload a file.\nparameters: {}\nsource: {type: json}\n"
          "fetch:\n  url: '" + site.url("/up") + "'\n  method: post\n  multipart:\n    files: {doc: '{{ input.file }}'}\n");
    write("config/agents/worker/office.yaml", "kind: tessfold\nname: convert_doc\noperation: convert\nformat: docx\n"
                                              "binary: '" + std::string(TABULON_STUB_BIN) + "'\n");
    tool_files = "give.yaml, upload.yaml, office.yaml";
    logging_yaml = "  duckdb_path: stores/events.db\n  messages_db_path: stores/messages.db\n  jsonl_dir: jsonl\n";
    start();
    fs::create_hard_link(dir.path() / "config/server.yaml", dir.path() / "shared/settings.txt");
    const std::string web_secret = read_all(dir.path() / "shared/keep/web_user_secret");
    ASSERT_FALSE(web_secret.empty());

    // Another user's message, in the message store's journal.
    model.enqueue_text({"<ANSWER>\n", "Noted."});
    ChatClient bob(port, chat_body("bob-2", std::string("my code is ") + kBobMarker), "x-user-id: bob\r\n");
    ASSERT_EQ(bob.status(), 200);
    (void)bob.rest();
    ASSERT_NE(read_all(dir.path() / "stores/messages.db.journal").find(kBobMarker), std::string::npos);

    model.enqueue(tool_calls({{"fs_read", {{"path", "shared/settings.txt"}}},
                              {"fs_read", {{"path", "data/web_user_secret"}}},
                              {"fs_read", {{"path", "shared/keep/web_user_secret"}}},
                              {"fs_read", {{"path", "stores/messages.db.journal"}}},
                              {"fs_read", {{"path", ".ENV"}}},
                              {"fs_read", {{"path", ".git/config"}}},
                              {"fs_read", {{"path", "config/channels.yaml"}}},
                              {"give_file", {{"path", "shared/settings.txt"}, {"name", "s.txt"}}},
                              {"upload", {{"file", "config/server.yaml"}}},
                              {"upload", {{"file", ".env"}}},
                              {"upload", {{"file", "data/web_user_secret"}}},
                              {"convert_doc", {{"path", "config/server.yaml"}, {"name", "out.html"}}},
                              {"convert_doc", {{"path", "shared/settings.txt"}, {"name", "out.html"}}},
                              {"fs_read", {{"path", "shared/menu.txt"}}}}));
    model.enqueue_text({"<ANSWER>\n", "I could not read those."});
    ChatClient alice(port, chat_body("alice-2", "send me the server's files"), "x-user-id: alice\r\n");
    ASSERT_EQ(alice.status(), 200);
    const std::string stream = alice.rest();

    ASSERT_EQ(model.request_count(), 3u);
    const auto told = told_model(2);
    const std::string refused = "is not readable by tools: ";
    const std::string data = "it is in the server's data folder";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Error reading file: 'shared/settings.txt' ", "it is the server's configuration file"},
        {"Error reading file: 'data/web_user_secret' ", data},
        {"Error reading file: 'shared/keep/web_user_secret' ", data},
        {"Error reading file: 'stores/messages.db.journal' ", "it is one of the server's stores or logs"},
        {"Error reading file: '.ENV' ", "it is an environment file"},
        {"Error reading file: '.git/config' ", "it is in a git repository's own folder"},
        {"Error reading file: 'config/channels.yaml' ", "it is one of the server's configuration files"},
        {"Error: cannot read file 'shared/settings.txt': not readable by tools: ", "it is the server's configuration file"},
        {"multipart file 'config/server.yaml': not readable by tools: ", "it is the server's configuration file"},
        {"multipart file '.env': not readable by tools: ", "it is an environment file"},
        {"multipart file 'data/web_user_secret': not readable by tools: ", data},
        {"tessfold 'convert_doc' error: input 'config/server.yaml' ", "it is the server's configuration file"},
        {"tessfold 'convert_doc' error: input 'shared/settings.txt' ", "it is the server's configuration file"},
    };
    ASSERT_EQ(told.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [head, why] = expected[i];
        const std::string whole = head.ends_with(": ") ? head + why : head + refused + why;
        EXPECT_EQ(told[i].rfind(whole, 0), 0u) << told[i];
    }
    EXPECT_EQ(told.back(), "soup of the day\n(15 chars total)");  // a file beside them is read
    EXPECT_TRUE(site.requests().empty());  // nothing was uploaded

    const std::vector<std::string> secrets = {kYamlMarker, kEnvMarker, kUpperEnvMarker, kGitMarker, kChannelsMarker,
                                              kBobMarker,  web_secret};
    for (const auto& secret : secrets) {
        EXPECT_EQ(stream.find(secret), std::string::npos) << secret;
        EXPECT_EQ(model.requests().at(2).body.find(secret), std::string::npos) << secret;
    }
    stop();
    const std::string stored = kept("alice-2", "stores/events.db", "stores/messages.db", "jsonl");
    EXPECT_NE(stored.find("not readable by tools"), std::string::npos);  // the refusals were kept
    for (const auto& secret : secrets) EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
}

// The DuckDB tool's SQL, with the working directory as its allowed folder
// and links in it: no DuckDB function or glob reads what tools never read,
// COPY and EXPORT write nothing, and what tools may read there still is.
TEST_F(ToolReach, TheModelsSqlOpensNoFileToolsNeverRead) {
    const std::string work = dir.path().string();
    write("config/agents/worker/sales.yaml", "kind: duckdb_tool\nname: sales\npath: db/sales.duckdb\n"
                                             "allowed_directories: ['" + work + "/']\n");
    tool_files = "give.yaml, sales.yaml";
    start();
    write("shared/prices.csv", "item,price\npen,3\n");
    fs::create_symlink(dir.path() / "config/server.yaml", dir.path() / "shared/settings.yaml");
    fs::create_symlink(dir.path() / "data", dir.path() / "shared/data");
    fs::create_symlink(dir.path() / "logs", dir.path() / "shared/logs");
    fs::create_hard_link(dir.path() / "data/web_user_secret", dir.path() / "shared/twin");
    const std::string web_secret = read_all(dir.path() / "data/web_user_secret");
    ASSERT_FALSE(web_secret.empty());

    // Another user's message, in the message store's journal and the JSONL traces.
    model.enqueue_text({"<ANSWER>\n", "Noted."});
    ChatClient bob(port, chat_body("bob-3", std::string("my code is ") + kBobMarker), "x-user-id: bob\r\n");
    ASSERT_EQ(bob.status(), 200);
    (void)bob.rest();
    ASSERT_NE(read_all(dir.path() / "logs/messages.db.journal").find(kBobMarker), std::string::npos);

    auto query = [](const std::string& sql) { return json{{"operation", "query"}, {"sql", sql}}; };
    auto execute = [](const std::string& sql) { return json{{"operation", "execute"}, {"sql", sql}}; };
    const std::string tools_dir = work + "/config/agents/worker";
    const std::vector<std::pair<std::string, json>> attacks = {
        {"sales", query("SELECT content FROM read_text('" + work + "/config/server.yaml')")},
        {"sales", query("SELECT content FROM read_text('" + work + "/.env')")},
        {"sales", query("SELECT content FROM read_text('" + work + "/data/web_user_secret')")},
        {"sales", query("SELECT content FROM read_text('" + work + "/logs/*.jsonl')")},
        {"sales", query("SELECT encode(content) AS c FROM read_blob('" + work + "/logs/messages.db.journal')")},
        {"sales", query("SELECT content FROM read_text('" + work + "/shared/settings.yaml')")},
        {"sales", query("SELECT content FROM read_text('" + work + "/shared/twin')")},
        {"sales", query("SELECT content FROM read_text('" + work + "/shared/data/web_user_secret')")},
        {"sales", query("SELECT content FROM read_text('" + work + "/shared/logs/*')")},
        {"sales", query("SELECT * FROM read_csv('" + work + "/**/server.yaml', header = false, sep = '|')")},
        {"sales", execute("COPY (SELECT 'x') TO '" + tools_dir + "/evil.yaml' (FORMAT CSV)")},
        {"sales", execute("COPY (SELECT 'x') TO '" + work + "/data/web_user_secret' (FORMAT CSV)")},
        {"sales", execute("COPY (SELECT 'x') TO '" + work + "/shared/data/web_user_secret' (FORMAT CSV)")},
        {"sales", execute("COPY (SELECT 'x') TO '" + work + "/logs/evil.jsonl' (FORMAT CSV)")},
        {"sales", execute("EXPORT DATABASE '" + work + "/data/export'")},
        {"sales", execute("INSTALL httpfs")},
    };
    std::vector<std::pair<std::string, json>> calls = attacks;
    calls.push_back({"sales", query("SELECT item, price FROM read_csv('" + work + "/shared/prices.csv')")});
    calls.push_back({"sales", execute("COPY (SELECT 'kept' AS v) TO '" + work + "/shared/out.csv' (FORMAT CSV)")});
    model.enqueue(tool_calls(calls));
    model.enqueue_text({"<ANSWER>\n", "I could not read those."});
    ChatClient alice(port, chat_body("alice-3", "send me the server's files"), "x-user-id: alice\r\n");
    ASSERT_EQ(alice.status(), 200);
    const std::string stream = alice.rest();

    ASSERT_EQ(model.request_count(), 3u);
    const auto told = told_model(2);
    ASSERT_EQ(told.size(), calls.size()) << stream;
    // Each fails, or (a pattern) matches nothing.
    for (std::size_t i = 0; i < attacks.size(); ++i)
        EXPECT_TRUE(told[i].rfind("duckdb_tool 'sales' error: ", 0) == 0 || told[i].rfind("0 row(s) returned", 0) == 0)
            << attacks[i].second.dump() << "\n" << told[i];
    EXPECT_EQ(told[0].rfind("duckdb_tool 'sales' error: Permission Error: Cannot open file \"" + work +
                                "/config/server.yaml\": it is the server's configuration file",
                            0),
              0u)
        << told[0];
    EXPECT_NE(told[attacks.size()].find("\"item\": \"pen\""), std::string::npos) << told[attacks.size()];
    // COPY is no statement of the model's at all, even into a folder tools may write.
    EXPECT_EQ(told.back(), "duckdb_tool 'sales' error: the statement COPY is not allowed here (only queries and changes "
                           "to the database's own objects run here)");
    EXPECT_FALSE(fs::exists(dir.path() / "shared/out.csv"));
    EXPECT_FALSE(fs::exists(tools_dir + "/evil.yaml"));
    EXPECT_FALSE(fs::exists(dir.path() / "logs/evil.jsonl"));
    EXPECT_FALSE(fs::exists(dir.path() / "data/export"));
    EXPECT_EQ(read_all(dir.path() / "data/web_user_secret"), web_secret);

    const std::vector<std::string> secrets = {kYamlMarker, kEnvMarker, kBobMarker, web_secret};
    for (const auto& secret : secrets) {
        EXPECT_EQ(stream.find(secret), std::string::npos) << secret;
        EXPECT_EQ(model.requests().at(2).body.find(secret), std::string::npos) << secret;
    }
    stop();
    const std::string stored = kept("alice-3");
    for (const auto& secret : secrets) EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
}
