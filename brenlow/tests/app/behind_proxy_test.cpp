// The real server behind Debian's nginx on 127.0.0.1, with the guide's
// nginx block (docs/examples/nginx/corvane.conf, the ports and files made
// the test's own) and its listener settings (docs/examples/nginx/server.yaml):
// who is a client of this machine, what the access log, the login limit and
// geo-IP see, TLS ended by nginx, and answers streamed piece by piece.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <vector>

#include "docs/docs_support.hpp"
#include "support/chat_client.hpp"
#include "support/curl_stream.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fixture_site.hpp"
#include "support/listener_support.hpp"
#include "support/nginx.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using corvane::Json;

namespace {

using HeaderList = std::vector<std::string>;

// A client elsewhere: its address is what nginx appends to.
const std::string kElsewhere = "X-Forwarded-For: 203.0.113.7";

struct BehindNginx : ServerFixture {
    unsigned short http_port = free_port();
    unsigned short https_port = free_port();
    TlsFiles tls;
    std::unique_ptr<Nginx> nginx;
    corvane::testkit::FixtureSite geo;

    void SetUp() override {
        ServerFixture::SetUp();
        if (!Nginx::program()) GTEST_SKIP() << "no nginx on this machine";
        tls = make_certificate(dir.path());
        env["CORVANE_GEOIP_URL"] = geo.url("/geo");
    }

    // The guide's block, on the test's ports and certificate, in front of the server.
    std::string guide_block() const {
        std::string block = docs::read_file(docs::examples_dir() / "nginx" / "corvane.conf");
        block = replaced_in(block, "listen 80;", "listen 127.0.0.1:" + std::to_string(http_port) + ";");
        block = replaced_in(block, "listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(https_port) + " ssl http2;");
        block = replaced_in(block, "/etc/ssl/certs/chat.example.com.pem", tls.cert);
        block = replaced_in(block, "/etc/ssl/private/chat.example.com.key", tls.key);
        return replaced_in(block, "http://127.0.0.1:3000", "http://127.0.0.1:" + std::to_string(port));
    }
    // A stock location: nothing but proxy_pass, on the plain port.
    std::string stock_block() const {
        return "server {\n    listen 127.0.0.1:" + std::to_string(http_port) +
               ";\n    location / {\n        proxy_pass http://127.0.0.1:" + std::to_string(port) + ";\n    }\n}\n";
    }
    // The guide's listener settings, with what the test adds.
    void server_yaml(const std::string& more, bool trusted = true) {
        const std::string guide = docs::read_file(docs::examples_dir() / "nginx" / "server.yaml");
        write("config/server.yaml", (trusted ? guide : std::string()) + more);
    }
    void start_nginx(const std::string& servers, std::vector<std::uint16_t> ports) {
        nginx = std::make_unique<Nginx>(dir.path() / "nginx", servers, ports);
    }

    // A request through nginx over TLS (HTTP/2 as a browser would).
    CurlReply through(const std::string& method, const std::string& path, const HeaderList& headers = {},
                      const std::string& body = {}) {
        std::vector<std::string> args = {"--http2", "--cacert", tls.cert, "-X", method};
        for (const auto& h : headers) args.insert(args.end(), {"-H", h});
        if (!body.empty()) args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", body});
        args.push_back("https://127.0.0.1:" + std::to_string(https_port) + path);
        return curl(args);
    }
    // A request to a plain port (nginx's stock location, or the server itself).
    CurlReply plain(unsigned short to, const std::string& method, const std::string& path,
                    const HeaderList& headers = {}, const std::string& body = {}) {
        std::vector<std::string> args = {"-X", method};
        for (const auto& h : headers) args.insert(args.end(), {"-H", h});
        if (!body.empty()) args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", body});
        args.push_back("http://127.0.0.1:" + std::to_string(to) + path);
        return curl(args);
    }

    // The client_ip of each access-log line for `path`, once the server stopped.
    std::multiset<std::string> logged_clients(const std::string& path) const {
        std::multiset<std::string> out;
        std::istringstream in(docs::read_file(dir.path() / "logs" / "access.jsonl"));
        for (std::string line; std::getline(in, line);) {
            const Json entry = Json::parse(line);
            if (entry["path"] == path) out.insert(entry["client_ip"].is_string() ? entry["client_ip"].get<std::string>() : "null");
        }
        return out;
    }
    void stop(std::unique_ptr<ServerProcess>& server) {
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stdout_text();
    }
};

const std::string kChat = R"({"model":"helper","session":"s-remote","messages":[{"role":"user","content":"hi"}]})";
const std::string kInbound = R"({"message":"hi"})";

bool lists_session_processes(const CurlReply& models) {
    return models.body.find("helper#s-remote") != std::string::npos;
}

}  // namespace

// With nginx trusted, a client elsewhere is refused by every rule that
// trusts this machine (the open admin API, the inbound route without a
// token, the session close, the full model list), while a client on this
// machine still passes; the access log and geo-IP see the client's address.
TEST_F(BehindNginx, ATrustedProxysRemoteClientIsNoLocalClient) {
    server_yaml("");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    start_nginx(guide_block(), {http_port, https_port});

    // The session, made by the client elsewhere: geo-IP looks its address up.
    auto chat = through("POST", "/v1/chat/completions", {kElsewhere}, kChat);
    ASSERT_EQ(chat.status, 200) << chat.stdout_text << chat.stderr_text << nginx->error_log();
    std::set<std::string> looked_up;
    for (const auto& r : geo.requests()) looked_up.insert(r.target);
    EXPECT_EQ(looked_up, (std::set<std::string>{"/geo/203.0.113.7?lang=ru"}));

    EXPECT_EQ(through("GET", "/v1/me", {kElsewhere}).status, 401);
    EXPECT_EQ(through("POST", "/v1/inbound/helper", {kElsewhere}, kInbound).status, 401);
    EXPECT_FALSE(lists_session_processes(through("GET", "/v1/models", {kElsewhere})));
    EXPECT_EQ(through("POST", "/v1/sessions/s-remote", {kElsewhere}).status, 403);
    // What a client elsewhere claims stays left of its own address: it changes nothing.
    EXPECT_EQ(through("GET", "/v1/me", {"X-Forwarded-For: 127.0.0.1, 203.0.113.7"}).status, 401);

    // A client on this machine, through the same nginx.
    auto me = through("GET", "/v1/me");
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(Json::parse(me.body)["role"], "admin");
    EXPECT_TRUE(lists_session_processes(through("GET", "/v1/models")));
    EXPECT_EQ(through("POST", "/v1/inbound/helper", {}, kInbound).status, 200);
    EXPECT_EQ(through("POST", "/v1/sessions/s-remote").status, 200);

    // nginx's plain port sends clients to HTTPS.
    auto redirect = plain(http_port, "GET", "/v1/me");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.headers["location"], "https://127.0.0.1/v1/me");

    stop(server);
    EXPECT_EQ(logged_clients("/v1/me"), (std::multiset<std::string>{"203.0.113.7", "203.0.113.7", "127.0.0.1"}));
    EXPECT_EQ(logged_clients("/v1/chat/completions"), (std::multiset<std::string>{"203.0.113.7"}));
}

// Without trusted proxies (the default) nginx's requests carry forwarding
// headers (the guide's block always sets X-Forwarded-For), so none of them
// is a client of this machine, from wherever it came; the access log names
// the peer, nginx.
TEST_F(BehindNginx, WithoutTrustedProxiesNoForwardedRequestIsLocal) {
    server_yaml("", false);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    start_nginx(guide_block(), {http_port, https_port});
    ASSERT_EQ(through("POST", "/v1/chat/completions", {kElsewhere}, kChat).status, 200);
    for (const HeaderList& headers : {HeaderList{kElsewhere}, HeaderList{}, HeaderList{"X-Forwarded-For: 127.0.0.1"}}) {
        const std::string who = headers.empty() ? "no header" : headers[0];
        EXPECT_EQ(through("GET", "/v1/me", headers).status, 401) << who;
        EXPECT_EQ(through("POST", "/v1/inbound/helper", headers, kInbound).status, 401) << who;
        EXPECT_FALSE(lists_session_processes(through("GET", "/v1/models", headers))) << who;
        EXPECT_EQ(through("POST", "/v1/sessions/s-remote", headers).status, 403) << who;
    }
    // geo-IP looks nothing up for nginx's own address.
    for (const auto& r : geo.requests()) EXPECT_EQ(r.target, "/geo?lang=ru");
    stop(server);
    EXPECT_EQ(logged_clients("/v1/me"), (std::multiset<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1"}));
}

// A stock nginx location (proxy_pass alone) passes the client's own
// X-Forwarded-For on: such a request is never a local client either. A
// request it forwards with no such header it does not say it forwarded.
TEST_F(BehindNginx, AStockLocationPassingForwardingHeadersIsNoLocalClient) {
    server_yaml("", false);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    start_nginx(stock_block(), {http_port});
    EXPECT_EQ(plain(http_port, "GET", "/v1/me", {"X-Forwarded-For: 127.0.0.1"}).status, 401);
    EXPECT_EQ(plain(http_port, "POST", "/v1/inbound/helper", {"X-Forwarded-For: 127.0.0.1"}, kInbound).status, 401);
    EXPECT_EQ(plain(http_port, "GET", "/v1/me", {"X-Real-IP: 127.0.0.1"}).status, 401);
    EXPECT_EQ(plain(http_port, "GET", "/v1/me").status, 200);
    stop(server);
}

// The login limit counts nginx's clients by their own addresses, the failed
// line names them, and with TLS ended by nginx the login cookies are Secure
// and answers carry HSTS; straight to the server over plain HTTP neither.
TEST_F(BehindNginx, TheLoginLimitAndTheCookiesSeeTheClient) {
    // ann's password is "correct horse" (mkpasswd -m yescrypt).
    server_yaml("logging:\n  filter: brenlow=info\nauth:\n  users:\n"
                "    ann: \"$y$j9T$OOeRqDqSfcCeCEZleUTNU.$6u8HbCh66G1TNmjFjOTO8E5KSrubiZ9hwc.aUrmFY95\"\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    start_nginx(guide_block(), {http_port, https_port});
    const std::string wrong = R"({"username":"ann","password":"guess"})";
    const std::string right = R"({"username":"ann","password":"correct horse"})";
    const std::string first = "X-Forwarded-For: 203.0.113.21";
    const std::string second = "X-Forwarded-For: 203.0.113.22";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(through("POST", "/login", {first}, wrong).status, 401) << i;
    EXPECT_EQ(through("POST", "/login", {first}, right).status, 429);
    auto login = through("POST", "/login", {second}, right);
    ASSERT_EQ(login.status, 200) << login.stdout_text;
    std::vector<std::string> cookies;
    std::istringstream head(login.stdout_text);
    for (std::string line; std::getline(head, line);)
        if (line.starts_with("set-cookie: ") || line.starts_with("Set-Cookie: ")) cookies.push_back(line);
    ASSERT_EQ(cookies.size(), 2u) << login.stdout_text;
    for (const auto& c : cookies) EXPECT_NE(c.find("; Secure"), std::string::npos) << c;
    EXPECT_EQ(login.headers["strict-transport-security"], "max-age=31536000");

    // Straight to the server, plain HTTP: no Secure, no HSTS.
    auto direct = plain(port, "POST", "/login", {}, right);
    ASSERT_EQ(direct.status, 200);
    EXPECT_EQ(direct.stdout_text.find("; Secure"), std::string::npos) << direct.stdout_text;
    EXPECT_EQ(direct.headers.count("strict-transport-security"), 0u);

    stop(server);
    const std::string out = server->stdout_text();
    std::size_t failed = 0;
    for (auto at = out.find("failed admin login address=203.0.113.21 username=\"ann\""); at != std::string::npos;
         at = out.find("failed admin login address=203.0.113.21 username=\"ann\"", at + 1))
        ++failed;
    EXPECT_EQ(failed, 3u) << out;
    EXPECT_NE(out.find("login refused: too many failed logins address=203.0.113.21 username=\"ann\" limit=address"),
              std::string::npos)
        << out;
}

namespace {

// A model answer whose last piece waits until the test has seen the first
// arrive at the client (or, should it never arrive, for a minute).
struct HeldAnswer {
    corvane::testkit::FakeChatServer model;
    std::promise<void> seen;
    std::shared_future<void> seen_future = seen.get_future().share();
    std::atomic<bool> held_until_seen{false};

    HeldAnswer() {
        corvane::testkit::ScriptedResponse answer;
        answer.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nfirst piece"),
                         corvane::testkit::sse_text_chunk(" and the last piece", "stop"), "data: [DONE]\n\n"};
        answer.before_chunk = [this](std::size_t n) {
            if (n == 1) held_until_seen = seen_future.wait_for(60s) == std::future_status::ready;
        };
        model.enqueue(answer);
    }
};

// The text of the token events in `stream` (event-stream lines), joined.
std::string answer_text(const std::string& stream) {
    std::string text;
    std::istringstream in(stream);
    bool token = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("event: ")) token = line == "event: token";
        if (token && line.starts_with("data: ")) text += Json::parse(line.substr(6)).value("content", "");
    }
    return text;
}

const std::string kStreamedChat =
    R"({"model":"helper","stream":true,"session":"s-stream","messages":[{"role":"user","content":"hi"}]})";

}  // namespace

// Through the guide's block (HTTP/2 and TLS to nginx, HTTP/1.1 to the
// server) an answer arrives piece by piece: the first piece reaches the
// client while the model still holds back the last.
TEST_F(BehindNginx, TheGuidesBlockStreamsPieceByPiece) {
    HeldAnswer held;
    server_yaml("provider:\n  base_url: " + held.model.base_url() + "\n  model: fake\n");
    env["CORVANE_API_KEY"] = "fake-key";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    start_nginx(guide_block(), {http_port, https_port});
    CurlStream stream({"--http2", "--cacert", tls.cert, "-H", "content-type: application/json", "--data-binary",
                       kStreamedChat, "https://127.0.0.1:" + std::to_string(https_port) + "/v1/chat/completions"});
    std::string before;
    while (auto line = stream.next_line()) {
        before += *line + "\n";
        if (line->empty() && answer_text(before) == "first piece") break;
    }
    ASSERT_NE(before.find("first piece"), std::string::npos) << before << nginx->error_log();
    EXPECT_EQ(answer_text(before), "first piece") << before;
    held.seen.set_value();
    std::string after;
    while (auto line = stream.next_line()) after += *line + "\n";
    EXPECT_EQ(answer_text(before + after), "first piece and the last piece") << before << after;
    EXPECT_NE(after.find("event: done"), std::string::npos) << after;
    EXPECT_EQ(stream.exit_status(), 0);
    EXPECT_TRUE(held.held_until_seen) << "the first piece came only with the last";
    stop(server);
}

// A model service behind nginx, as an operator puts one on the local
// network: every turn is answered whole over the connections the server
// keeps to it, and one nginx ends after its second request
// (keepalive_requests) is left for a new one.
TEST_F(BehindNginx, AModelBehindNginxAnswersEveryTurnOnKeptAndEndedConnections) {
    corvane::testkit::FakeChatServer model;
    constexpr int kTurns = 5;
    for (int i = 0; i < kTurns; ++i) model.enqueue_text({"answer ", std::to_string(i)});
    const unsigned short front = free_port();
    const auto log = dir.path() / "nginx" / "model-front.log";
    const std::string block = "log_format requests '$connection $connection_requests';\n"
                              "server {\n    listen 127.0.0.1:" + std::to_string(front) +
                              ";\n    keepalive_requests 2;\n    access_log " + log.string() +
                              " requests;\n    location / {\n        proxy_pass http://127.0.0.1:" +
                              std::to_string(model.port()) + ";\n        proxy_buffering off;\n    }\n}\n";
    start_nginx(block, {front});
    server_yaml("provider:\n  base_url: http://127.0.0.1:" + std::to_string(front) + "/v1\n  model: fake\n", false);
    env["CORVANE_API_KEY"] = "fake-key";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    for (int i = 0; i < kTurns; ++i) {
        const std::string chat = R"({"model":"helper","session":"s-)" + std::to_string(i) +
                                 R"(","messages":[{"role":"user","content":"hi"}]})";
        const auto reply = plain(port, "POST", "/v1/chat/completions", {}, chat);
        ASSERT_EQ(reply.status, 200) << reply.body << nginx->error_log();
        EXPECT_NE(reply.body.find("answer " + std::to_string(i)), std::string::npos) << reply.body;
    }
    stop(server);
    // What nginx saw: each connection's requests counted from one, two at most.
    std::istringstream lines(docs::read_file(log));
    std::set<std::string> connections;
    std::vector<std::string> counts;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string connection, count;
        fields >> connection >> count;
        connections.insert(connection);
        counts.push_back(count);
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "1", "2", "1"}));
    EXPECT_EQ(connections.size(), 3u);
    EXPECT_EQ(model.request_count(), static_cast<std::size_t>(kTurns));
}

// So does a stock location: the stream's own headers tell nginx not to
// hold it back.
TEST_F(BehindNginx, AStockLocationStreamsPieceByPiece) {
    HeldAnswer held;
    server_yaml("provider:\n  base_url: " + held.model.base_url() + "\n  model: fake\n", false);
    env["CORVANE_API_KEY"] = "fake-key";
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();
    start_nginx(stock_block(), {http_port});
    ChatClient client(http_port, kStreamedChat);
    ASSERT_EQ(client.status(), 200);
    std::string before;
    while (auto frame = client.next_frame(60s)) {
        before += *frame;
        if (answer_text(before) == "first piece") break;
    }
    ASSERT_NE(before.find("first piece"), std::string::npos) << before << nginx->error_log();
    EXPECT_EQ(answer_text(before), "first piece") << before;
    held.seen.set_value();
    const std::string after = client.rest();
    EXPECT_EQ(answer_text(before + after), "first piece and the last piece") << before << after;
    EXPECT_NE(after.find("event: done"), std::string::npos) << after;
    EXPECT_TRUE(held.held_until_seen) << "the first piece came only with the last";
    stop(server);
}
