// The server with its own tools: the built-in ones registered at start-up
// and a configured shell tool, run by the model in one turn through the chat
// endpoint.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "mailer/mail_server.hpp"
#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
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

// server.yaml for a server whose provider is the scripted model.
std::string scripted_server_yaml(const FakeChatServer& model) {
    return "provider:\n  base_url: " + model.base_url() +
           "\n  api_key: test-key\n  model: scripted\n"
           "kernel:\n  live_reload: false\n"
           "logging:\n  filter: brenlow=info\n";
}

}  // namespace

TEST(ConfiguredTools, ShellAndBuiltinToolsRunInOneTurn) {
    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    auto write = [&](const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); };
    write("config/server.yaml", scripted_server_yaml(model));
    write("config/agents/worker/agent.yaml",
          "name: worker\ninstructions: Work.\ntools: [fs_read]\ntool_files: [echo.yaml, odd.yaml]\n");
    write("config/agents/worker/echo.yaml",
          "kind: shell_tool\nname: echo_words\ncommand: printf\nargs: ['%s-%s', '{{ input.a }}', '{{ input.b }}']\n");
    write("config/agents/worker/odd.yaml", "kind: teleport\nname: odd\n");
    write("notes.txt", "Remember the milk.");
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", dir.path().string()},
                                              {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    ServerProcess server(dir.path(), {}, env);
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();

    model.enqueue(tool_calls({{"echo_words", {{"a", "one"}, {"b", "two"}}},
                              {"fs_read", {{"path", (dir.path() / "notes.txt").string()}}}}));
    model.enqueue_text({"<ANSWER>\n", "Done."});
    json body = {{"model", "worker"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}};
    ChatClient client(port, body.dump());
    ASSERT_EQ(client.status(), 200);
    auto events = parse_sse(client.rest());
    std::vector<std::string> results;
    for (const auto& e : events)
        if (e.event == "tool_result") results.push_back(json::parse(e.data)["name"].get<std::string>());
    EXPECT_EQ(results, (std::vector<std::string>{"echo_words", "fs_read"}));

    // The second request carries both results back to the model.
    ASSERT_EQ(model.request_count(), 2u);
    const json sent = json::parse(model.requests().at(1).body);
    std::vector<std::string> tool_texts;
    for (const auto& m : sent["messages"])
        if (m["role"] == "tool") tool_texts.push_back(m["content"].get<std::string>());
    ASSERT_EQ(tool_texts.size(), 2u);
    EXPECT_EQ(tool_texts[0], "one-two");
    EXPECT_EQ(tool_texts[1], "Remember the milk.\n(18 chars total)");
    std::vector<std::string> offered;
    const json first = json::parse(model.requests().at(0).body);
    for (const auto& t : first["tools"])
        offered.push_back(t["function"]["name"].get<std::string>());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"echo_words", "fs_read"}));

    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
    const std::string out = server.stdout_text() + server.stderr_text();
    EXPECT_EQ(out.find("the built-in tools"), std::string::npos);
    EXPECT_NE(out.find("Registered tool 'echo_words' from "), std::string::npos) << out;
    EXPECT_NE(out.find("No tool engine recognized "), std::string::npos) << out;
}

TEST(ConfiguredTools, ShellAndEmailToolsRunInOneTurn) {
    corvane::testkit::MailServer mail;
    CORVANE_REQUIRE_MAIL_SERVER(mail);
    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    auto write = [&](const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); };
    write("config/server.yaml", scripted_server_yaml(model));
    write("config/agents/worker/agent.yaml",
          "name: worker\ninstructions: Work.\ntool_files: [echo.yaml, mail.yaml]\n");
    write("config/agents/worker/echo.yaml",
          "kind: shell_tool\nname: echo_words\ncommand: printf\nargs: ['%s-%s', '{{ input.a }}', '{{ input.b }}']\n");
    write("config/agents/worker/mail.yaml",
          "kind: email_tool\nname: send_mail\nsubject: Report\nsmtp:\n  host: 127.0.0.1\n  port: " +
              std::to_string(mail.plain_port) + "\n  tls: none\n  username: " + corvane::testkit::MailServer::kUser +
              "\n  password_env: WORKER_SMTP_PASSWORD\n  from: Worker <bot@example.test>\n");
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", dir.path().string()},
                                              {"WORKER_SMTP_PASSWORD", corvane::testkit::MailServer::kPassword},
                                              {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    ServerProcess server(dir.path(), {}, env);
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();

    model.enqueue(tool_calls({{"echo_words", {{"a", "one"}, {"b", "two"}}},
                              {"send_mail", {{"to", "rcpt@example.test"}, {"body", "The job is done."}}}}));
    model.enqueue_text({"<ANSWER>\n", "Sent."});
    json body = {{"model", "worker"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}};
    ChatClient client(port, body.dump());
    ASSERT_EQ(client.status(), 200);
    std::vector<std::string> results;
    std::string shown;
    for (const auto& e : parse_sse(client.rest())) {
        if (e.event != "tool_result") continue;
        results.push_back(json::parse(e.data)["name"].get<std::string>());
        shown += e.data;
    }
    EXPECT_EQ(results, (std::vector<std::string>{"echo_words", "send_mail"}));
    EXPECT_NE(shown.find("Email sent to rcpt@example.test"), std::string::npos) << shown;

    ASSERT_EQ(model.request_count(), 2u);
    const json second = json::parse(model.requests().at(1).body);
    std::vector<std::string> tool_texts;
    for (const auto& m : second["messages"])
        if (m["role"] == "tool") tool_texts.push_back(m["content"].get<std::string>());
    EXPECT_EQ(tool_texts, (std::vector<std::string>{"one-two", "Email sent to rcpt@example.test"}));

    auto mails = mail.wait_for_mail(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Report");
    EXPECT_EQ(mails[0].from, "Worker <bot@example.test>");
    EXPECT_TRUE(corvane::testkit::same_body(mails[0].body, "The job is done.")) << mails[0].body;

    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
    const std::string out = server.stdout_text() + server.stderr_text();
    EXPECT_NE(out.find("Registered tool 'send_mail' from "), std::string::npos) << out;
    EXPECT_EQ(out.find(corvane::testkit::MailServer::kPassword), std::string::npos);
}

TEST(ConfiguredTools, ScriptToolsInRhaiAndJavaScriptRunInOneTurn) {
    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    auto write = [&](const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); };
    write("config/server.yaml", scripted_server_yaml(model));
    write("config/agents/worker/agent.yaml",
          "name: worker\ninstructions: Work.\ntool_files: [tools/add.yaml, tools/shout.yaml]\n");
    write("config/agents/worker/tools/add.yaml",
          "kind: script_tool\ndescription: Adds.\nscript: add.rhai\nparameters: {type: object}\n");
    write("config/agents/worker/tools/add.rhai", "fn run(args) { `${args.a + args.b}` }\n");
    write("config/agents/worker/tools/shout.yaml", "kind: script_tool\nname: shout\nscript: shout.mjs\n");
    write("config/agents/worker/tools/shout.mjs",
          "function run(args) { if (!args.text) return { error: 'nothing to shout' }; "
          "return { content: args.text.toUpperCase(), visual: { kind: 'note' } }; }\n");
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", dir.path().string()},
                                              {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    ServerProcess server(dir.path(), {}, env);
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();

    model.enqueue(tool_calls({{"add", {{"a", 2}, {"b", 40}}}, {"shout", {{"text", "quiet"}}}, {"shout", json::object()}}));
    model.enqueue_text({"<ANSWER>\n", "Done."});
    json body = {{"model", "worker"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}};
    ChatClient client(port, body.dump());
    ASSERT_EQ(client.status(), 200);
    auto events = parse_sse(client.rest());
    std::vector<std::string> results;
    for (const auto& e : events)
        if (e.event == "tool_result") results.push_back(json::parse(e.data)["name"].get<std::string>());
    EXPECT_EQ(results, (std::vector<std::string>{"add", "shout", "shout"}));

    ASSERT_EQ(model.request_count(), 2u) << server.stdout_text() << server.stderr_text();
    const json sent = json::parse(model.requests().at(1).body);
    std::vector<std::string> tool_texts;
    for (const auto& m : sent["messages"])
        if (m["role"] == "tool") tool_texts.push_back(m["content"].get<std::string>());
    ASSERT_EQ(tool_texts.size(), 3u);
    EXPECT_EQ(tool_texts[0], "42");
    EXPECT_EQ(tool_texts[1], "QUIET");
    EXPECT_NE(tool_texts[2].find("nothing to shout"), std::string::npos) << tool_texts[2];

    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
    const std::string out = server.stdout_text() + server.stderr_text();
    EXPECT_NE(out.find("Registered tool 'add' from "), std::string::npos) << out;
    EXPECT_NE(out.find("Registered tool 'shout' from "), std::string::npos) << out;
}

TEST(ConfiguredTools, BrowserToolStreamsItsTable) {
    const std::string chromium = CORVANE_TEST_CHROMIUM;
    if (chromium.empty() || chromium.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "chromium is not installed";
    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    auto write = [&](const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); };
    write("config/server.yaml", scripted_server_yaml(model));
    write("config/agents/worker/agent.yaml", "name: worker\ninstructions: Work.\ntool_files: [cities.yaml]\n");
    write("config/agents/worker/cities.yaml",
          "kind: browser_tool\nname: cities\nsteps:\n  - type: goto\n    url: 'data:text/html,<p>cities</p>'\n"
          "script: \"[{n: 2, city: document.body.innerText}, {n: 1, city: 'Rome'}]\"\n");
    fs::create_directories(dir.path() / "tmp");
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", dir.path().string()},
                                              {"TMPDIR", (dir.path() / "tmp").string()},
                                              {"CORVANE_CHROME_BIN", chromium},
                                              {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    ServerProcess server(dir.path(), {}, env);
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();

    model.enqueue(tool_calls({{"cities", json::object()}}));
    model.enqueue_text({"<ANSWER>\n", "Two cities."});
    json body = {{"model", "worker"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}};
    ChatClient client(port, body.dump());
    ASSERT_EQ(client.status(), 200);
    json blocks;
    const std::string stream = client.rest();
    for (const auto& e : parse_sse(stream))
        if (e.event == "result_blocks") blocks = json::parse(e.data);
    ASSERT_FALSE(blocks.is_null()) << stream << server.stdout_text() << server.stderr_text();
    EXPECT_EQ(blocks["name"], "cities") << blocks.dump();
    ASSERT_EQ(blocks["blocks"].size(), 1u) << blocks.dump();
    const json& table = blocks["blocks"][0];
    EXPECT_EQ(table["type"], "table");
    EXPECT_EQ(table["rows"], json::parse(R"([{"city":"cities","n":2},{"city":"Rome","n":1}])")) << table.dump();
    ASSERT_EQ(model.request_count(), 2u);
    const json sent = json::parse(model.requests().at(1).body);
    for (const auto& m : sent["messages"]) {
        if (m["role"] == "tool") {
            EXPECT_NE(m["content"].get<std::string>().find("\"city\": \"cities\""), std::string::npos);
        }
    }

    // The idle browser ends with the server, and its profile goes with it.
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "tmp")) left += entry.path().string() + "\n";
    EXPECT_EQ(left, "");
}

TEST(ConfiguredTools, OfficeToolStreamsItsDocument) {
    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    auto write = [&](const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); };
    write("config/server.yaml", scripted_server_yaml(model));
    write("tabulon.sh", "#!/bin/sh\nexport TABULON_STUB_LOG='" + (dir.path() / "tabulon.log").string() + "'\nexec '" +
                            std::string(TABULON_STUB_BIN) + "' \"$@\"\n");
    fs::permissions(dir.path() / "tabulon.sh", fs::perms(0755));
    write("config/agents/worker/agent.yaml", "name: worker\ninstructions: Work.\ntool_files: [docs.yaml]\n");
    write("config/agents/worker/docs.yaml", "kind: tessfold\nname: make_doc\noperation: create\nformat: docx\nbinary: " +
                                                (dir.path() / "tabulon.sh").string() + "\n");
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", dir.path().string()},
                                              {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    ServerProcess server(dir.path(), {}, env);
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();

    model.enqueue(tool_calls({{"make_doc", {{"name", "report.docx"}, {"content", "# Hi"}}}}));
    model.enqueue_text({"<ANSWER>\n", "Here it is."});
    json body = {{"model", "worker"}, {"messages", {{{"role", "user"}, {"content", "write it"}}}}};
    ChatClient client(port, body.dump());
    ASSERT_EQ(client.status(), 200);
    json blocks;
    const std::string stream = client.rest();
    for (const auto& e : parse_sse(stream))
        if (e.event == "result_blocks") blocks = json::parse(e.data);
    ASSERT_FALSE(blocks.is_null()) << stream << server.stdout_text() << server.stderr_text();
    EXPECT_EQ(blocks["name"], "make_doc");
    ASSERT_EQ(blocks["blocks"].size(), 1u) << blocks.dump();
    const json& file = blocks["blocks"][0];
    EXPECT_EQ(file["type"], "file");
    EXPECT_EQ(file["name"], "report.docx");
    EXPECT_EQ(file["mime"], "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_FALSE(file["data"].get<std::string>().empty());
    ASSERT_EQ(model.request_count(), 2u);
    const json sent = json::parse(model.requests().at(1).body);
    std::string told;
    for (const auto& m : sent["messages"])
        if (m["role"] == "tool") told = m["content"].get<std::string>();
    EXPECT_EQ(told.rfind("File 'report.docx' (", 0), 0u) << told;

    server.signal(SIGTERM);
    ASSERT_EQ(server.wait_exit(60s), std::optional<int>(0)) << server.stderr_text();
    const std::string out = server.stdout_text() + server.stderr_text();
    EXPECT_NE(out.find("Registered tool 'make_doc' from "), std::string::npos) << out;
}

// The trace tool reads the server's own event store, and the visualize tool
// draws what an earlier call of it returned in the same session.
TEST(ConfiguredTools, TraceAndVisualizeToolsRunThroughTheChatApi) {
    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    auto write = [&](const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); };
    // The caller is an operator with an admin token: the trace tool shows it
    // every session.
    write("config/server.yaml",
          scripted_server_yaml(model) + "auth:\n  admin_tokens:\n    ops: tok-ops-0123456789abcdef\n");
    write("config/agents/worker/agent.yaml",
          "name: worker\ninstructions: Work.\ntool_files: [trace.yaml, visualize.yaml]\n");
    write("config/agents/worker/trace.yaml", "kind: trace_tool\nname: trace_sessions\noperation: sessions\n");
    write("config/agents/worker/visualize.yaml", "kind: visualize_tool\nname: visualize\n");
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", dir.path().string()},
                                              {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
    ServerProcess server(dir.path(), {}, env);
    ASSERT_TRUE(wait_healthy(port)) << server.stdout_text() << server.stderr_text();

    // An earlier turn leaves a session in the event store.
    model.enqueue_text({"<ANSWER>\n", "Hello."});
    json first = {{"model", "worker"}, {"session", "trace-1"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
    ChatClient earlier(port, first.dump(), "x-user-id: alice\r\n");
    ASSERT_EQ(earlier.status(), 200);
    (void)earlier.rest();

    model.enqueue(tool_calls({{"trace_sessions", json::object()}}));
    model.enqueue(tool_calls({{"visualize", {{"source", {{"tool", "trace_sessions"}}}}}}));
    model.enqueue_text({"<ANSWER>\n", "Shown."});
    json body = {{"model", "worker"}, {"session", "trace-2"}, {"messages", {{{"role", "user"}, {"content", "go"}}}}};
    ChatClient client(port, body.dump(), "x-user-id: alice\r\nauthorization: Bearer tok-ops-0123456789abcdef\r\n");
    ASSERT_EQ(client.status(), 200);
    const std::string stream = client.rest();
    std::vector<std::string> results;
    std::string traced;
    json blocks;
    for (const auto& e : parse_sse(stream)) {
        if (e.event == "tool_result") {
            const json result = json::parse(e.data);
            results.push_back(result["name"].get<std::string>());
            if (result["name"] == "trace_sessions") traced = e.data;
        }
        if (e.event == "result_blocks" && json::parse(e.data)["name"] == "visualize") blocks = json::parse(e.data);
    }
    EXPECT_EQ(results, (std::vector<std::string>{"trace_sessions", "visualize"})) << stream;
    EXPECT_NE(traced.find("trace-1"), std::string::npos) << traced;
    ASSERT_FALSE(blocks.is_null()) << stream << server.stderr_text();
    ASSERT_FALSE(blocks["blocks"].empty()) << blocks.dump();
    EXPECT_EQ(blocks["blocks"][0]["type"], "table") << blocks.dump();
}
