// The TLS path: a certificate generated here, HTTP/1.1 and HTTP/2 negotiated
// with ALPN, the redirect listener, and the fall-back to plain HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "support/listener_support.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
using brenlow::testkit::curl;
using brenlow::testkit::curl_raw;
using brenlow::testkit::ListenerRun;

namespace {

ListenerRun::Serve with_tls(std::string bind, unsigned short redirect_port) {
    return [bind, redirect_port](std::shared_ptr<listener::ListenerControl> control) {
        return listener::serve_tls(testkit::echo_handler, bind, std::move(control), redirect_port);
    };
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class TlsListener : public ::testing::Test {
protected:
    corvane::testkit::TempDir dir;
    testkit::TlsFiles files = testkit::make_certificate(dir.path());
    corvane::platform::ScopedEnv env;
    corvane::log::ScopedCapture logs;

    void use(const std::string& cert, const std::string& key) {
        env.set("CORVANE_TLS_CERT", cert).set("CORVANE_TLS_KEY", key);
    }
};

}  // namespace

TEST_F(TlsListener, ServesHttp11AndHttp2ByAlpn) {
    use(files.cert, files.key);
    const unsigned short redirect_port = testkit::unused_port();
    ListenerRun run{with_tls("127.0.0.1:0", redirect_port)};
    auto port = run.port();
    ASSERT_TRUE(port);
    const std::string url = "https://127.0.0.1:" + std::to_string(*port) + "/echo?q=1";
    struct Case {
        const char* mode;
        const char* status_line;
        const char* protocol;
    };
    for (const Case& c : {Case{"--http1.1", "HTTP/1.1 200", "http/1.1+tls"}, Case{"--http2", "HTTP/2 200", "h2+tls"}}) {
        auto reply = curl({c.mode, "--cacert", files.cert, "--data-binary", "sealed", url});
        ASSERT_EQ(reply.exit_code, 0) << c.mode << ": " << reply.stderr_text;
        EXPECT_EQ(reply.status_line.substr(0, std::string(c.status_line).size()), c.status_line);
        EXPECT_EQ(reply.headers["x-protocol"], c.protocol);
        EXPECT_EQ(reply.body, "POST /echo?q=1 host=127.0.0.1:" + std::to_string(*port) + "\nsealed");

        auto streamed =
            curl({c.mode, "--cacert", files.cert, "https://127.0.0.1:" + std::to_string(*port) + "/stream"});
        ASSERT_EQ(streamed.exit_code, 0) << c.mode << ": " << streamed.stderr_text;
        EXPECT_EQ(streamed.body, "one\ntwo\nthree\n") << c.mode;
    }
    EXPECT_EQ(logs->count("Corvane HTTPS API listening on https://127.0.0.1:0"), 1u);
    EXPECT_EQ(logs->count("Corvane HTTP API listening on http://127.0.0.1:0"), 0u);
    EXPECT_TRUE(run.stop().ok());
}

TEST_F(TlsListener, Http2KeepsOneConnectionForSeveralRequests) {
    use(files.cert, files.key);
    ListenerRun run{with_tls("127.0.0.1:0", testkit::unused_port())};
    auto port = run.port();
    ASSERT_TRUE(port);
    const std::string url = "https://127.0.0.1:" + std::to_string(*port) + "/echo";
    auto reply = curl_raw({"--http2", "--cacert", files.cert, "-o", "/dev/null", "-o", "/dev/null", "-w",
                           "%{http_version} %{num_connects} %{local_port} %header{x-peer-port}\n", url, url});
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    std::istringstream lines(reply.stdout_text);
    std::string version1, version2, local1, local2, peer1, peer2;
    int connects1 = -1, connects2 = -1;
    lines >> version1 >> connects1 >> local1 >> peer1 >> version2 >> connects2 >> local2 >> peer2;
    EXPECT_EQ(version1, "2");
    EXPECT_EQ(connects1, 1);
    EXPECT_EQ(connects2, 0);
    EXPECT_EQ(peer1, peer2);
    EXPECT_EQ(peer1, local1);  // the handler sees the client's address
}

TEST_F(TlsListener, Http2ServesStreamsSideBySide) {
    use(files.cert, files.key);
    ListenerRun run{with_tls("127.0.0.1:0", testkit::unused_port())};
    auto port = run.port();
    ASSERT_TRUE(port);
    const std::string base = "https://127.0.0.1:" + std::to_string(*port);
    const std::string out = dir.file("out-");
    auto reply = curl_raw({"--http2", "--parallel", "--parallel-max", "3", "--cacert", files.cert, "-o", out + "1",
                           "-o", out + "2", "-o", out + "3", "-w", "%{num_connects}\n", base + "/stream",
                           base + "/echo", base + "/stream"});
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    EXPECT_EQ(slurp(out + "1"), "one\ntwo\nthree\n");
    EXPECT_EQ(slurp(out + "2").substr(0, 10), "GET /echo ");
    EXPECT_EQ(slurp(out + "3"), "one\ntwo\nthree\n");
    // One connection for the three transfers.
    std::istringstream lines(reply.stdout_text);
    int connects = 0, total = 0;
    while (lines >> connects) total += connects;
    EXPECT_EQ(total, 1);
}

TEST_F(TlsListener, RedirectListenerSendsClientsToHttps) {
    use(files.cert, files.key);
    const unsigned short redirect_port = testkit::unused_port();
    ListenerRun run{with_tls("127.0.0.1:0", redirect_port)};
    ASSERT_TRUE(run.port());
    ASSERT_TRUE(run.port(listener::ListenerRole::Redirect));
    const std::string port_text = std::to_string(redirect_port);
    // Bound to loopback, the redirect listens on loopback only.
    EXPECT_EQ(logs->count("HTTP redirect listening on http://127.0.0.1:" + port_text), 1u);
    EXPECT_EQ(run.port(listener::ListenerRole::Redirect), redirect_port);
    EXPECT_EQ(curl({"http://127.0.0.2:" + port_text + "/"}).exit_code, 7);  // refused: nothing listens there
    auto reply = curl({"http://127.0.0.1:" + port_text + "/a/b?c=1"});
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.headers["location"], "https://127.0.0.1:" + port_text + "/a/b?c=1");
    EXPECT_EQ(reply.body, "");
}

TEST_F(TlsListener, RedirectPortTakenLeavesHttpsServing) {
    use(files.cert, files.key);
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::any(), 0});
    const unsigned short redirect_port = taken.local_endpoint().port();
    ListenerRun run{with_tls("127.0.0.1:0", redirect_port)};
    auto port = run.port();
    ASSERT_TRUE(port);
    auto reply = curl({"--cacert", files.cert, "https://127.0.0.1:" + std::to_string(*port) + "/echo"});
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(run.stop().ok());
    // Checked once everything has run: the redirect task is a task of its own.
    EXPECT_EQ(logs->count("Failed to bind HTTP redirect on port " + std::to_string(redirect_port) +
                          ": Address already in use"),
              1u);
}

TEST_F(TlsListener, KeyFileWithTwoKeysFallsBackToHttp) {
    const std::string second_key = testkit::make_certificate(dir.path(), "other").key;
    const std::string both = dir.file("both-keys.pem");
    write_file(both, slurp(files.key) + slurp(second_key));
    use(files.cert, both);
    ListenerRun run{with_tls("127.0.0.1:0", testkit::unused_port())};
    auto port = run.port();
    ASSERT_TRUE(port);
    EXPECT_EQ(logs->count("Failed to load TLS cert/key: private key format not supported"), 1u);
    EXPECT_EQ(logs->count("Falling back to HTTP."), 1u);
    EXPECT_EQ(logs->count("Corvane HTTP API listening on http://127.0.0.1:0"), 1u);
    EXPECT_EQ(logs->count("Corvane HTTPS API listening on https://127.0.0.1:0"), 0u);
    auto reply = curl({"http://127.0.0.1:" + std::to_string(*port) + "/echo"});
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    EXPECT_EQ(reply.status, 200);
}

TEST_F(TlsListener, OnlyOneVariableSetServesPlainHttpWithoutATlsMessage) {
    env.set("CORVANE_TLS_CERT", files.cert).unset("CORVANE_TLS_KEY");
    ListenerRun run{with_tls("127.0.0.1:0", testkit::unused_port())};
    auto port = run.port();
    ASSERT_TRUE(port);
    auto reply = curl({"http://127.0.0.1:" + std::to_string(*port) + "/echo"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(logs->count("Falling back to HTTP."), 0u);
    for (const auto& record : logs->records()) EXPECT_EQ(record.message.find("TLS"), std::string::npos);
}

TEST_F(TlsListener, InvalidBindTextServesNothingAndDoesNotFallBack) {
    use(files.cert, files.key);
    ListenerRun run{with_tls("localhost:8443", testkit::unused_port())};
    EXPECT_FALSE(run.result().ok());
    EXPECT_EQ(logs->count("Invalid bind address localhost:8443: invalid socket address syntax"), 1u);
    EXPECT_EQ(logs->count("Falling back to HTTP."), 0u);
}

TEST_F(TlsListener, AddressTakenIsAnHttpsServerError) {
    use(files.cert, files.key);
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string bind = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    ListenerRun run{with_tls(bind, testkit::unused_port())};
    auto result = run.result();
    ASSERT_FALSE(result.ok());
    const std::string expected = "HTTPS server error: Failed to bind to " + bind + ": Address already in use";
    EXPECT_EQ(logs->count(expected), 1u);
}

// What load_tls_context accepts and refuses, and the error texts.
TEST(TlsFiles, KeyFormsAndFailures) {
    corvane::testkit::TempDir dir;
    auto ec = testkit::make_certificate(dir.path(), "ec");
    auto other = testkit::make_certificate(dir.path(), "other");
    const std::string sec1 = dir.file("sec1.pem");
    testkit::openssl({"ec", "-in", ec.key, "-out", sec1});
    const std::string rsa_key = dir.file("rsa-key.pem");
    const std::string rsa_cert = dir.file("rsa-cert.pem");
    testkit::openssl({"genrsa", "-traditional", "-out", rsa_key, "2048"});
    testkit::openssl(
        {"req", "-x509", "-new", "-key", rsa_key, "-out", rsa_cert, "-days", "2", "-subj", "/CN=localhost"});
    const std::string chain = dir.file("chain.pem");
    write_file(chain, slurp(ec.cert) + slurp(other.cert));
    const std::string no_key = dir.file("no-key.pem");
    write_file(no_key, slurp(ec.cert));
    const std::string two_keys = dir.file("two-keys.pem");
    write_file(two_keys, slurp(ec.key) + slurp(other.key));
    const std::string broken = dir.file("broken.pem");
    write_file(broken, "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n");
    const std::string missing = dir.file("missing.pem");

    struct Case {
        std::string cert;
        std::string key;
        std::optional<std::string> error;  // nothing: loads
    };
    const std::vector<Case> cases = {
        {ec.cert, ec.key, std::nullopt},    // PKCS #8
        {ec.cert, sec1, std::nullopt},      // SEC1
        {rsa_cert, rsa_key, std::nullopt},  // PKCS #1
        {chain, ec.key, std::nullopt},      // a chain of two
        {ec.cert, no_key, "private key format not supported"},
        {ec.cert, two_keys, "private key format not supported"},
        {missing, ec.key, "failed to read " + missing + ": No such file or directory"},
        {ec.cert, missing, "failed to read " + missing + ": No such file or directory"},
        {ec.cert, other.key, "does not match"},
        {ec.cert, broken, "malformed PEM section in " + broken},
    };
    for (const auto& c : cases) {
        auto loaded = listener::load_tls_context(c.cert, c.key);
        if (!c.error) {
            EXPECT_TRUE(loaded.ok()) << c.cert << " " << c.key << ": " << (loaded ? "" : loaded.error());
            continue;
        }
        ASSERT_FALSE(loaded.ok()) << c.cert << " " << c.key;
        EXPECT_NE(loaded.error().find(*c.error), std::string::npos) << loaded.error();
    }
}
