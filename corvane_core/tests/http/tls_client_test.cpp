// The HTTP client over TLS, through libcurl and over its own connections:
// the same answers, the same checks of the server, the same words.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "corvane/http/client.hpp"
#include "support/client_over.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fake_h2_server.hpp"
#include "support/status_and_body.hpp"
#include "support/loopback_socket.hpp"
#include "support/test_support.hpp"
#include "support/tls_front.hpp"

#include <stdlib.h>
#include <unistd.h>

using namespace corvane;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;
using testkit::TlsFront;

namespace {

// Requests travel from the client through a TLS front to a scripted HTTP server behind it, and
// come back as one string of status and body that the tests compare. Tests of the parameterized
// suite run once for each kind of connection; the others switch own_connections on by hand. A test
// first queues the server's answers, then starts the front on the server's port, and last runs the
// sending coroutine to its end. What the server and the front counted then tells which connections
// were really used.
class HttpClientOverTls : public testkit::ClientOver {};
INSTANTIATE_TEST_SUITE_P(Connections, HttpClientOverTls, CORVANE_EACH_CONNECTION);

// The status and the body, or "error:" and the failure (after what came of
// the body, with "|").
boost::asio::awaitable<std::string> send(http::ClientOptions options, std::string url, std::string method = "GET") {
    // The client lives only for this one send, until the body has been read. The parameters are
    // taken by value because the coroutine keeps them in its frame, so temporaries such as
    // trusting(front) may be passed in.
    const http::Client client(std::move(options));
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    // Only a POST carries a body, which lets a test recognise it on the server's side.
    if (request.method == "POST") request.body = R"({"n":1})";
    auto response = co_await client.send(std::move(request));
    // A failure before there is a response has no status in front of it: "error:..." here, but
    // "200 partial|error:..." when the body breaks off later.
    if (!response) co_return "error:" + response.error();
    co_return co_await testkit::status_and_body(*response);
}

// The body is given in pieces, so that a test can check how they are joined: "one ", "two " and
// "three" must be read back as "one two three".
ScriptedResponse text(std::vector<std::string> chunks) {
    ScriptedResponse r;
    r.content_type = "text/plain";
    r.chunks = std::move(chunks);
    return r;
}

// The front's certificate is self-signed, so a client that trusts only the system's roots refuses
// it; naming the front's own file lets the handshake pass.
http::ClientOptions trusting(const TlsFront& front) {
    http::ClientOptions options = testkit::client_options();
    options.ca_file = front.ca_file();
    return options;
}

TEST_P(HttpClientOverTls, AnswersComeWholeOverOneKeptConnection) {
    FakeChatServer server;
    // Answers are given in the order queued: the chunked one goes to /v1/a, then ok0 to ok2 go to
    // /v1/b, /v1/c and /v1/d.
    server.enqueue(text({"one ", "two ", "three"}));
    for (int i = 0; i < 3; ++i) server.enqueue(text({"ok" + std::to_string(i)}));
    TlsFront front(server.port());
    // The front is a parameter and not a capture: a coroutine keeps its parameters in its frame,
    // while captures stay in the lambda object.
    const auto seen = testkit::run([](const TlsFront& front) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        seen.push_back(co_await send(trusting(front), front.url("/v1/a?x=1")));
        seen.push_back(co_await send(trusting(front), front.url("/v1/b")));
        seen.push_back(co_await send(trusting(front), front.url("/v1/c"), "POST"));
        seen.push_back(co_await send(trusting(front), front.url("/v1/d")));
        co_return seen;
    }(front));
    EXPECT_EQ(seen, (std::vector<std::string>{"200 one two three", "200 ok0", "200 ok1", "200 ok2"}));
    // Four requests, one handshake. As send() makes a new Client each time, the kept connection
    // must outlast the Client that opened it, and the POST must take it as the GETs do.
    EXPECT_EQ(front.handshakes(), 1u);
    EXPECT_EQ(server.connection_count(), 1u);
    const auto requests = server.requests();
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/v1/a?x=1");
    // The Host names the front's port, the one in the URL, and not the port of the server behind
    // it.
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(front.port()));
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, R"({"n":1})");
}

TEST_P(HttpClientOverTls, TheServerIsCheckedAsLibcurlChecksIt) {
    struct Case {
        std::string name;
        std::string certificate_for;
        std::string host;  // of the URL
        // SystemRoots has no branch of its own below: it leaves the options as they are, so the
        // self-signed certificate finds no root to vouch for it.
        enum { Trusted, SystemRoots, Insecure, MissingFile } trust;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"trusted", "IP:127.0.0.1", "127.0.0.1", Case::Trusted, "200 ok"},
        {"a name", "DNS:localhost", "localhost", Case::Trusted, "200 ok"},
        {"not among the system's roots", "IP:127.0.0.1", "127.0.0.1", Case::SystemRoots,
         "error:SSL certificate problem: self-signed certificate"},
        {"insecure", "IP:127.0.0.1", "127.0.0.1", Case::Insecure, "200 ok"},
        {"another address", "DNS:elsewhere.test", "127.0.0.1", Case::Trusted,
         "error:SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"another name", "IP:127.0.0.1", "localhost", Case::Trusted,
         "error:SSL: no alternative certificate subject name matches target host name 'localhost'"},
        {"a trust file that is not there", "IP:127.0.0.1", "127.0.0.1", Case::MissingFile,
         "error:error setting certificate file: /nonexistent/roots.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server;
        server.enqueue(text({"ok"}));
        // The certificate differs from case to case, so each one has its own server and front.
        TlsFront front(server.port(), {.subject_alt_name = c.certificate_for});
        http::ClientOptions options = testkit::client_options();
        if (c.trust == Case::Trusted) options.ca_file = front.ca_file();
        if (c.trust == Case::Insecure) options.insecure = true;
        if (c.trust == Case::MissingFile) options.ca_file = "/nonexistent/roots.pem";
        const std::string url = "https://" + c.host + ":" + std::to_string(front.port()) + "/v1";
        EXPECT_EQ(testkit::run(send(options, url)), c.expected);
    }
}

// A body that ends with its connection, without the end its framing
// announced, is a failure whether or not TLS said goodbye first.
TEST_P(HttpClientOverTls, ABodyCutShortIsAFailure) {
    // With close_notify the TLS stream ends properly and without it the connection just stops; the
    // missing end of the body has to be noticed in both.
    for (const bool close_notify : {true, false}) {
        SCOPED_TRACE(close_notify ? "with TLS's goodbye" : "without it");
        FakeChatServer server;
        ScriptedResponse cut = text({"partial"});
        cut.drop_mid_body = true;
        server.enqueue(cut);
        TlsFront front(server.port(), {.close_notify = close_notify});
        const auto result = testkit::run(send(trusting(front), front.url("/v1")));
        // The status and the bytes that did arrive are kept, and the failure follows them after
        // "|".
        EXPECT_TRUE(result.starts_with("200 partial|error:")) << result;
        // The exact words are required of one kind of connection only; for the other the prefix
        // above is enough.
        if (GetParam()) {
            EXPECT_EQ(result, "200 partial|error:transfer closed with outstanding read data remaining");
        }
    }
}

// (libcurl 7.88 takes such a connection for the POST, which then fails.)
TEST(HttpOwnTlsConnections, AKeptConnectionThePeerClosedIsLeftAlone) {
    FakeChatServer server;
    for (int i = 0; i < 2; ++i) {
        ScriptedResponse r = text({"ok" + std::to_string(i)});
        // The server closes after each answer, so the connection kept from the first request is
        // dead by the time of the second.
        r.close_after = true;
        server.enqueue(r);
    }
    TlsFront front(server.port());
    http::ClientOptions options = trusting(front);
    options.own_connections = true;
    const auto seen = testkit::run([](const TlsFront& front,
                                      http::ClientOptions options) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        seen.push_back(co_await send(options, front.url("/v1")));
        // The kept connection is closed on the front's side before it is taken.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        // Polls every 5 ms, for about 30 seconds at most (6000 rounds), and stops once the front
        // has counted a close. Without the wait the second request could be sent before the close
        // had happened.
        for (int i = 0; i < 6000 && front.closed() == 0; ++i) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        // A POST may not simply be repeated when its connection fails, so an answer here means
        // that the dead connection was passed over before anything was sent on it.
        seen.push_back(co_await send(options, front.url("/v1"), "POST"));
        co_return seen;
    }(front, options));
    EXPECT_EQ(seen, (std::vector<std::string>{"200 ok0", "200 ok1"}));
    // One handshake for each request: the second one opened a connection of its own.
    EXPECT_EQ(front.handshakes(), 2u);
}

// A proxy the environment names for https:// sends such requests through
// libcurl, which takes it; one named for http:// alone does not.
TEST(HttpOwnTlsConnections, AProxyNamedForTheSchemeSendsTheRequestThroughLibcurl) {
    FakeChatServer server;
    // One answer is enough, as only the request under http_proxy gets as far as the server.
    server.enqueue(text({"ok"}));
    TlsFront front(server.port());
    http::ClientOptions options = trusting(front);
    options.own_connections = true;
    // Nothing accepts connections on this port, so a request that goes by way of the proxy fails,
    // and the port in its error shows that the proxy was tried.
    const std::string port = std::to_string(testkit::refused_port());
    const std::string proxy = "http://127.0.0.1:" + port;
    // The environment belongs to the whole process, so the variable is removed again before the
    // next name is tried; otherwise two proxies would be set at once.
    const auto with = [&](const char* name) {
        ::setenv(name, proxy.c_str(), 1);
        auto result = testkit::run(send(options, front.url("/v1")));
        ::unsetenv(name);
        return result;
    };
    EXPECT_EQ(with("http_proxy"), "200 ok");
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        const auto result = with(name);
        // The space after the port makes the match exact: port 5123 would otherwise also match
        // 51234.
        EXPECT_TRUE(result.starts_with("error:Failed to connect to 127.0.0.1 port " + port + " ")) << result;
    }
    // The three requests sent to the proxy never reached the server.
    EXPECT_EQ(server.request_count(), 1u);
}

// A server that accepts the connection and never answers the handshake is
// given the connect's time, as the TCP connect would be.
TEST_P(HttpClientOverTls, AHandshakeNobodyAnswersEndsWithinTheConnectTime) {
    // The socket only listens: the system completes the TCP connect from the backlog, and the
    // client's first TLS message is never answered.
    auto silent = testkit::listen_on_loopback("silent TLS server", 8);
    http::ClientOptions options = testkit::client_options();
    options.connect_timeout = std::chrono::milliseconds(200);
    const auto result = testkit::run(send(options, "https://127.0.0.1:" + std::to_string(silent.port) + "/v1"));
    ::close(silent.fd);
    EXPECT_TRUE(result.starts_with("error:")) << result;
    if (GetParam()) {
        EXPECT_TRUE(result.starts_with("error:SSL connection timeout")) << result;
    }
}

// A service that speaks HTTP/2 alone refuses the own connections' HTTP/1.1:
// its requests go through libcurl, which speaks HTTP/2, from the first on.
TEST_P(HttpClientOverTls, AServerThatSpeaksOnlyHttp2IsStillAnswered) {
    testkit::FakeH2Server server;
    http::ClientOptions options = testkit::client_options();
    options.ca_file = server.ca_file();
    const auto seen = testkit::run([](http::ClientOptions options,
                                      std::string url) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        // The POST goes first, when no earlier request can have shown what the server speaks.
        seen.push_back(co_await send(options, url, "POST"));
        seen.push_back(co_await send(options, url));
        co_return seen;
    }(options, server.url("/v1")));
    EXPECT_EQ(seen, (std::vector<std::string>{"200 answer 1", "200 answer 2"}));
}

}  // namespace
