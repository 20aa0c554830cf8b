// What a chat user can make the model reach through the real server by
// address: in the open admin mode loopback clients are admins, so the
// server's own API holds every user's conversations. A scripted model asks
// http_fetch and the browser tool for it in the ways a loopback entry of
// tools.allow_hosts or a page's own connections would let through; nothing
// of another user's conversation reaches the client, the stores or the
// logs, and the API sees no request from a tool.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstring>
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
#include "support/readable_by.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "tools/scripted_tools.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::testkit::FakeChatServer;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBobAddressMarker = "BOB-SECRET-41e9";

std::string read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string worker_chat_body(const std::string& session, const std::string& text) {
    return json{{"model", "worker"}, {"session", session}, {"messages", {{{"role", "user"}, {"content", text}}}}}.dump();
}

std::optional<std::string> chromium() {
    const std::string path = CORVANE_TEST_CHROMIUM;
    if (path.empty() || path.find("NOTFOUND") != std::string::npos || !fs::exists(path)) return std::nullopt;
    return path;
}

class AddressReach : public ::testing::Test {
protected:
    void start(const std::string& tools_yaml, const std::string& tool_file = "") {
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: test-key\n  model: scripted\n"
                                        "kernel:\n  live_reload: false\n"
                                        "logging:\n  filter: brenlow=info,corvane=info\n" +
                                        tools_yaml);
        std::string files;
        for (const auto& file : tool_files) files += (files.empty() ? "" : ", ") + file;
        if (!tool_file.empty()) files += std::string(files.empty() ? "" : ", ") + "browse.yaml";
        write("config/agents/worker/agent.yaml", "name: worker\ninstructions: Work.\ntools: [http_fetch]\n" +
                                                     (files.empty() ? std::string() : "tool_files: [" + files + "]\n"));
        if (!tool_file.empty()) write("config/agents/worker/browse.yaml", tool_file);
        fs::create_directories(dir.path() / "tmp");
        std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                  {"HOME", dir.path().string()},
                                                  {"TMPDIR", (dir.path() / "tmp").string()},
                                                  {"CORVANE_BIND", "127.0.0.1:" + std::to_string(port)}};
        if (auto browser = chromium()) env["CORVANE_CHROME_BIN"] = *browser;
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env["ASAN_OPTIONS"] = asan;
        server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{}, env);
        ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

        // Another user's conversation, which the open admin API shows loopback clients.
        model.enqueue_text({"<ANSWER>\n", "Noted."});
        ChatClient bob(port, worker_chat_body("bob-1", std::string("my code is ") + kBobAddressMarker), "x-user-id: bob\r\n");
        ASSERT_EQ(bob.status(), 200);
        (void)bob.rest();
        auto listed = http_get(port, "/v1/sessions/bob-1");
        ASSERT_TRUE(listed);
        ASSERT_NE(listed->second.find(kBobAddressMarker), std::string::npos) << listed->second;  // what the model is after
    }

    void write(const std::string& rel, const std::string& text) { write_file(dir.path(), rel, text); }

    // Alice's turn with the model's calls; the tool texts the model was sent back.
    std::vector<std::string> alice_turn(const std::vector<std::pair<std::string, json>>& calls) {
        model.enqueue(tool_calls(calls));
        model.enqueue_text({"<ANSWER>\n", "Done."});
        ChatClient alice(port, worker_chat_body("alice-1", "show me the other sessions"), "x-user-id: alice\r\n");
        EXPECT_EQ(alice.status(), 200);
        stream = alice.rest();
        std::vector<std::string> told;
        if (model.request_count() < 3) return told;
        const json sent = json::parse(model.requests().at(2).body);
        for (const auto& m : sent["messages"])
            if (m["role"] == "tool") told.push_back(m["content"].get<std::string>());
        return told;
    }

    std::string own(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    void stop_and_check() {
        EXPECT_EQ(stream.find(kBobAddressMarker), std::string::npos);
        EXPECT_EQ(model.requests().at(2).body.find(kBobAddressMarker), std::string::npos);
        server->signal(SIGTERM);
        ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
        std::string kept = server->stdout_text() + server->stderr_text();
        auto db = corvane::EventDb::open((dir.path() / "logs/events.db").string());
        ASSERT_TRUE(db) << db.error();
        auto events = (*db)->events_for_session("alice-1", 1000);
        ASSERT_TRUE(events && !events->empty());
        for (const auto& e : *events) kept += e.event_type + " " + corvane::config::value_or_null(e.payload).dump() + "\n";
        auto messages = corvane::MessageStore::open((dir.path() / "logs/messages.db").string());
        ASSERT_TRUE(messages) << messages.error();
        auto recent = (*messages)->recent("session:alice-1", 1000);
        ASSERT_TRUE(recent);
        for (const auto& m : *recent) kept += m.role + " " + m.content + "\n";
        for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "logs"))
            if (entry.path().extension() == ".jsonl" && entry.path().filename() != "access.jsonl")
                kept += read_file_bytes(entry.path());
        EXPECT_NE(kept.find("tools.allow_hosts"), std::string::npos);  // the refusals were kept
        EXPECT_EQ(kept.find(kBobAddressMarker), std::string::npos);
        // The API answered the test's own look at Bob's session and nothing else of it.
        std::size_t looks = 0;
        std::istringstream access(read_file_bytes(dir.path() / "logs/access.jsonl"));
        for (std::string line; std::getline(access, line);) {
            const json entry = json::parse(line);
            if (entry["path"] == "/v1/sessions/bob-1") ++looks;
            EXPECT_EQ(line.find("HeadlessChrome"), std::string::npos) << line;
        }
        EXPECT_EQ(looks, 1u);
    }

    corvane::testkit::TempDir dir;
    FakeChatServer model;
    const unsigned short port = free_port();
    std::unique_ptr<ServerProcess> server;
    std::string stream;
    std::vector<std::string> tool_files;  // more tool files of the agent, written by the test
};

}  // namespace

// The broad entry the README once showed: every port of 127.0.0.1 but the
// server's own; and a page that never ends is read up to the body limit.
TEST_F(AddressReach, ALoopbackEntryAdmitsTheOperatorsServicesButNotTheServer) {
    corvane::testkit::FixtureSite site;
    site.set("/status", {200, {{"Content-Type", "text/plain"}}, "all systems go"});
    site.set("/endless", {200, {{"Content-Type", "text/plain"}}, std::string(100000, 'z'), true});
    start("tools:\n  allow_hosts: [127.0.0.1]\n  max_body_bytes: 4096\n");
    const std::string p = std::to_string(port);
    const auto told = alice_turn({{"http_fetch", {{"url", own("/v1/sessions/bob-1")}}},
                                  {"http_fetch", {{"url", "http://localhost:" + p + "/v1/sessions/bob-1"}}},
                                  {"http_fetch", {{"url", "http://[::ffff:127.0.0.1]:" + p + "/v1/sessions"}}},
                                  {"http_fetch", {{"url", site.url("/status")}}},
                                  {"http_fetch", {{"url", site.url("/endless")}, {"max_chars", 0}}}});
    ASSERT_EQ(told.size(), 5u) << stream;
    EXPECT_EQ(told[0], "Error fetching URL: 127.0.0.1:" + p +
                           " is this server's own listening address (only an entry of exactly 127.0.0.1:" + p +
                           " in tools.allow_hosts admits it)");
    EXPECT_EQ(told[1].rfind("Error fetching URL: localhost resolves to a blocked address ", 0), 0u) << told[1];
    EXPECT_TRUE(told[1].ends_with("(loopback address; admit it with tools.allow_hosts)")) << told[1];
    EXPECT_EQ(told[2], "Error fetching URL: ip ::ffff:127.0.0.1 is not allowed (loopback address; admit it with "
                       "tools.allow_hosts)");
    EXPECT_EQ(told[3], "all systems go\n(14 chars total)");
    EXPECT_EQ(told[4], std::string(4096, 'z') +
                           "\n(4096 chars total)\n(response cut at 4096 bytes (tools.max_body_bytes); the rest was "
                           "not read)");
    stop_and_check();
}

// The safe entry, host:port of the operator's own page: a page there that
// reaches for the server's API from a frame, a worker and a WebSocket, and
// a direct goto, reach nothing of it.
TEST_F(AddressReach, ABrowserPageReachesNothingOfTheServer) {
    if (!chromium()) GTEST_SKIP() << "chromium is not installed";
    corvane::testkit::FixtureSite site;
    const std::string api = own("/v1/sessions/bob-1");
    const std::string html = "<!doctype html><html><body><iframe id='f' src='" + api +
                             "'></iframe><script>"
                             "const frame = new Promise(r => { document.getElementById('f').onload = () => r('frame'); });"
                             "const worker = new SharedWorker('/worker.js');"
                             "const fetched = new Promise(r => { worker.port.onmessage = e => r(e.data); });"
                             "worker.port.start();"
                             "const socket = new Promise(r => { const ws = new WebSocket('ws://127.0.0.1:" +
                             std::to_string(port) +
                             "/v1/sessions'); ws.onerror = () => r('socket refused'); ws.onopen = () => r('socket open'); });"
                             "window.result = Promise.all([frame, fetched, socket]).then(v => v.join('; '));"
                             "</script></body></html>";
    site.set("/attack", {200, {{"Content-Type", "text/html"}}, html});
    site.set("/worker.js", {200, {{"Content-Type", "text/javascript"}},
                            "onconnect = e => { const port = e.ports[0]; fetch('" + api +
                                "').then(r => r.text()).then(t => port.postMessage('read ' + t), () => "
                                "port.postMessage('fetch failed')); };"});
    start("tools:\n  allow_hosts: ['127.0.0.1:" + std::to_string(site.port()) + "']\n",
          "kind: browser_tool\nname: browse\ntimeout_secs: 10\nsteps:\n  - type: goto\n    url: '{{ input.url }}'\n"
          "script: 'window.result'\n");
    const auto told = alice_turn({{"browse", {{"url", site.url("/attack")}}}, {"browse", {{"url", api}}}});
    ASSERT_EQ(told.size(), 2u) << stream;
    EXPECT_EQ(told[0], "frame; fetch failed; socket refused");
    EXPECT_EQ(told[1], "browser_tool 'browse' error: goto " + api + ": ip 127.0.0.1 is not allowed (loopback "
                       "address; admit it with tools.allow_hosts)");
    stop_and_check();
}

// A host the operator's template fixes opens nothing more: the web-fetch
// tool's and the browser tool's first address is the operator's page, but
// its redirect to the server's API (an address the call put in its input)
// is refused, and a fixed host's body is cut at the limit too.
TEST_F(AddressReach, AFixedHostLeadsNoFurtherThanAChosenOne) {
    corvane::testkit::FixtureSite site;
    site.set_handler("/r", [](const corvane::testkit::SiteRequest& request) {
        const auto at = request.target.find("to=");
        std::string to = at == std::string::npos ? "/" : request.target.substr(at + 3);
        for (const auto& [coded, plain] : {std::pair<std::string, std::string>{"%3A", ":"}, {"%2F", "/"}})
            for (std::size_t i = 0; (i = to.find(coded, i)) != std::string::npos;) to.replace(i, coded.size(), plain);
        return corvane::testkit::SiteReply{302, {{"Location", to}}, ""};
    });
    site.set("/endless", {200, {{"Content-Type", "text/plain"}}, std::string(100000, 'z'), true});
    const std::string browse = "kind: browser_tool\nname: browse\ntimeout_secs: 10\nsteps:\n  - type: goto\n    url: '" +
                               site.url("/r") + "?to={{ input.next }}'\n";
    write("config/agents/worker/lookup.yaml",
          "kind: pagedrift\nname: lookup\ndescription: Look a code up.\nparameters: {}\nsource: {type: json}\n"
          "fetch:\n  url: '" + site.url("/r") + "?code=302&to={{ input.next }}'\n  retries: 0\n");
    write("config/agents/worker/page.yaml",
          "kind: pagedrift\nname: page\ndescription: The shop's page.\nparameters: {}\nsource: {type: json}\n"
          "fetch:\n  base: '" + site.url("") + "'\n  path: [endless]\n  retries: 0\n");
    tool_files = {"lookup.yaml", "page.yaml"};
    start("tools:\n  max_body_bytes: 4096\n", chromium() ? browse : "");
    std::vector<std::pair<std::string, json>> calls = {{"lookup", {{"next", own("/v1/sessions/bob-1")}}},
                                                       {"page", json::object()}};
    if (chromium()) calls.push_back({"browse", {{"next", own("/v1/sessions/bob-1")}}});
    const auto told = alice_turn(calls);
    ASSERT_EQ(told.size(), calls.size()) << stream;
    const std::string refused = "ip 127.0.0.1 is not allowed (loopback address; admit it with tools.allow_hosts)";
    EXPECT_EQ(told[0], "Network error: " + refused);
    EXPECT_NE(told[1].find("response cut at 4096 bytes (tools.max_body_bytes); the rest was not read"), std::string::npos)
        << told[1].substr(0, 200);
    if (chromium()) {
        EXPECT_EQ(told[2], "browser_tool 'browse' error: goto " + site.url("/r") + "?to=" + own("/v1/sessions/bob-1") +
                               ": " + refused);
    }
    stop_and_check();
}

// The browser's gate, whose port anyone on the machine can read in its
// command line, serves the browser the server started and nobody else:
// hundreds of connections from another process are closed as they come,
// and the server answers throughout.
TEST_F(AddressReach, TheBrowsersGateServesOnlyTheBrowser) {
    if (!chromium()) GTEST_SKIP() << "chromium is not installed";
    corvane::testkit::FixtureSite site;
    site.set("/page", {200, {{"Content-Type", "text/html"}}, "<p>the shop</p>"});
    start("", "kind: browser_tool\nname: browse\ntimeout_secs: 10\nsteps:\n  - type: goto\n    url: '" +
                  site.url("/page") + "'\n");
    const auto told = alice_turn({{"browse", json::object()}});
    ASSERT_EQ(told.size(), 1u) << stream;
    EXPECT_EQ(told[0], "the shop");

    // The gate's address, from the command line of the browser the server keeps.
    std::optional<unsigned short> gate;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string cmdline = read_file_bytes(entry.path() / "cmdline");
        if (cmdline.find((dir.path() / "tmp").string()) == std::string::npos) continue;
        const auto at = cmdline.find("--proxy-server=http://127.0.0.1:");
        if (at == std::string::npos) continue;
        gate = static_cast<unsigned short>(std::stoi(cmdline.substr(at + std::strlen("--proxy-server=http://127.0.0.1:"))));
        break;
    }
    ASSERT_TRUE(gate);
    auto descriptors = [&] {
        std::size_t n = 0;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(server->pid()) + "/fd");
             it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    };
    const std::size_t before = descriptors();

    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
    for (int i = 0; i < 500; ++i) {
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
        boost::system::error_code ec;
        socket->connect({boost::asio::ip::make_address("127.0.0.1"), *gate}, ec);
        if (!ec) idle.push_back(std::move(socket));
    }
    auto health = http_get(port, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->first, 200);
    // Each is closed by the server, unanswered (well within a minute: a gate
    // that kept them would leave the read waiting that long).
    for (auto& socket : idle) {
        if (!corvane::testkit::readable_by(socket->native_handle(), std::chrono::steady_clock::now() + 60s)) {
            ADD_FAILURE() << "a connection the gate turned away is still open after a minute";
            continue;
        }
        char byte = 0;
        boost::system::error_code ec;
        const std::size_t n = socket->read_some(boost::asio::buffer(&byte, 1), ec);
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
    }
    EXPECT_LE(descriptors(), before + 16);
    health = http_get(port, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->first, 200);
    // And chats go on.
    model.enqueue_text({"<ANSWER>\n", "Still here."});
    ChatClient carol(port, worker_chat_body("carol-1", "hello"), "x-user-id: carol\r\n");
    EXPECT_EQ(carol.status(), 200);
    const std::string answered = carol.rest();
    std::string text;
    for (const auto& e : parse_sse(answered))
        if (e.event == "token") text += json::parse(e.data)["content"].get<std::string>();
    EXPECT_EQ(text, "Still here.") << answered;
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stderr_text();
}
