// The plain listener, talked to with curl: HTTP/1.1 and prior-knowledge HTTP/2.
#include <gtest/gtest.h>

#include <fstream>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/log/log.hpp"
#include "support/listener_support.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
using brenlow::testkit::curl;
using brenlow::testkit::curl_raw;
using brenlow::testkit::ListenerRun;

namespace {

ListenerRun::Serve plain_at(std::string bind) {
    return [bind](std::shared_ptr<listener::ListenerControl> control) {
        return listener::serve_http(testkit::echo_handler, bind, std::move(control));
    };
}

std::string url(unsigned short port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Member order matters. The log capture is built before the listener starts, so it is in place for
// the startup line, and it is destroyed after the listener. The port is read from `run`, so it has
// to come last; a listener that gave no port leaves 0 here.
class PlainListener : public ::testing::Test {
protected:
    corvane::log::ScopedCapture logs;
    ListenerRun run{plain_at("127.0.0.1:0")};
    unsigned short port = run.port().value_or(0);
};

struct Exchange {
    const char* name;
    std::vector<std::string> args;  // before the URL
    std::string path;
    // Compared as a prefix, so "HTTP/1.1 200" also matches a line that goes on with a reason
    // phrase.
    std::string status_line;
    // May hold `{port}` once; the test puts the real port there before comparing.
    std::string body;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const Exchange& exchange, std::ostream* out) { *out << exchange.name; }

class PlainExchange : public PlainListener, public ::testing::WithParamInterface<Exchange> {};

TEST_P(PlainExchange, AnswersLikeTheHandler) {
    const Exchange& c = GetParam();
    ASSERT_NE(port, 0);
    auto args = c.args;
    args.push_back(url(port, c.path));
    auto reply = curl(args);
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    EXPECT_EQ(reply.status_line.substr(0, c.status_line.size()), c.status_line);
    std::string body = c.body;
    // Replaces the 6 characters of `{port}`, first occurrence only. Bodies without it, such as the
    // streamed or error ones, are compared as written.
    if (auto at = body.find("{port}"); at != std::string::npos) body.replace(at, 6, std::to_string(port));
    EXPECT_EQ(reply.body, body);
}

const std::string kHost = "host=127.0.0.1:{port}\n";

INSTANTIATE_TEST_SUITE_P(
    Http, PlainExchange,
    ::testing::Values(
        Exchange{"Get", {}, "/echo?x=1", "HTTP/1.1 200", "GET /echo?x=1 " + kHost},
        Exchange{
            "Post", {"--data-binary", "hello body"}, "/echo", "HTTP/1.1 200", "POST /echo " + kHost + "hello body"},
        Exchange{"Head", {"--head"}, "/echo", "HTTP/1.1 200", ""},
        Exchange{"Stream", {}, "/stream", "HTTP/1.1 200", "one\ntwo\nthree\n"},
        Exchange{"HandlerThrows", {}, "/throw", "HTTP/1.1 500", R"({"error":"internal server error"})"},
        Exchange{"H2HandlerThrows", {"--http2-prior-knowledge"}, "/throw", "HTTP/2 500",
                 R"({"error":"internal server error"})"},
        Exchange{"H2Get", {"--http2-prior-knowledge"}, "/echo?x=1", "HTTP/2 200", "GET /echo?x=1 " + kHost},
        Exchange{"H2Post",
                 {"--http2-prior-knowledge", "--data-binary", "hello body"},
                 "/echo",
                 "HTTP/2 200",
                 "POST /echo " + kHost + "hello body"},
        Exchange{"H2Head", {"--http2-prior-knowledge", "--head"}, "/echo", "HTTP/2 200", ""},
        Exchange{"H2Stream", {"--http2-prior-knowledge"}, "/stream", "HTTP/2 200", "one\ntwo\nthree\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The echo body names the port, which the table cannot know: check it here.
TEST_F(PlainListener, EchoCarriesHostPortAndBody) {
    ASSERT_NE(port, 0);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (const char* mode : {"--http1.1", "--http2-prior-knowledge"}) {
        auto reply = curl({mode, "--data-binary", "hello body", url(port, "/echo")});
        ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
        EXPECT_EQ(reply.body, "POST /echo host=" + host + "\nhello body") << mode;
        EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size())) << mode;
        EXPECT_EQ(reply.headers["x-protocol"], std::string(mode) == "--http1.1" ? "http/1.1" : "h2");
    }
}

TEST_F(PlainListener, HeadSendsTheLengthOfTheBodyItLeavesOut) {
    ASSERT_NE(port, 0);
    auto get = curl({url(port, "/echo")});
    for (const char* mode : {"--http1.1", "--http2-prior-knowledge"}) {
        auto head = curl({mode, "--head", url(port, "/echo")});
        ASSERT_EQ(head.exit_code, 0) << head.stderr_text;
        // The echo starts with the method: "HEAD" is one longer than "GET".
        EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size() + 1)) << mode;
        EXPECT_EQ(head.body, "") << mode;
    }
}

TEST_F(PlainListener, StreamedBodyIsChunkedOnHttp11) {
    ASSERT_NE(port, 0);
    auto reply = curl({url(port, "/stream")});
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    EXPECT_EQ(reply.headers["transfer-encoding"], "chunked");
    // A chunked message must not carry a Content-Length as well.
    EXPECT_EQ(reply.headers.count("content-length"), 0u);
    // curl has already removed the chunk framing, so only the joined pieces are left to compare.
    EXPECT_EQ(reply.body, "one\ntwo\nthree\n");
}

// HTTP/1.1 only: curl 7.88 cannot reuse a prior-knowledge HTTP/2 connection
// (it fails on its side before sending anything); HTTP/2 reuse is checked over TLS.
TEST_F(PlainListener, KeepsTheConnectionForTheNextRequest) {
    ASSERT_NE(port, 0);
    // Per request: new connections opened, the client's own port, and the
    // client port the handler saw.
    auto reply = curl_raw({"--http1.1", "-o", "/dev/null", "-o", "/dev/null", "-w",
                           "%{num_connects} %{local_port} %header{x-peer-port}\n", url(port, "/echo"),
                           url(port, "/echo")});
    ASSERT_EQ(reply.exit_code, 0) << reply.stderr_text;
    std::istringstream lines(reply.stdout_text);
    // If curl prints too little, extraction stops and the later variables keep their values:
    // `second_connects` stays -1 and cannot pass for the 0 that means reuse.
    int first_connects = -1, second_connects = -1;
    std::string first_local, first_peer, second_local, second_peer;
    // curl writes one line per transfer and `>>` skips the newline between them, so "1 40000
    // 40000" and "0 40000 40000" fill the six variables in order.
    lines >> first_connects >> first_local >> first_peer >> second_connects >> second_local >> second_peer;
    EXPECT_EQ(first_connects, 1);
    EXPECT_EQ(second_connects, 0);
    EXPECT_EQ(first_peer, second_peer);
    EXPECT_EQ(first_peer, first_local);  // the handler sees the client's address
}

TEST_F(PlainListener, BodyOverTheCapIs413AndCloses) {
    ASSERT_NE(port, 0);
    corvane::testkit::TempDir dir;
    const std::string file = dir.file("big");
    {
        // The inner scope closes the stream, which flushes the file to its full size before curl
        // reads it.
        std::ofstream out(file, std::ios::binary);
        std::string block(1024 * 1024, 'x');
        // Whole 1 MiB blocks up to the cap, then one byte more. This passes the cap only while the
        // cap is a multiple of 1 MiB: a cap of 2 MiB would give two blocks and 2097153 bytes.
        for (std::size_t i = 0; i < listener::kListenerBodyCap / block.size(); ++i) out << block;
        out << 'x';
    }
    for (const char* mode : {"--http1.1", "--http2-prior-knowledge"}) {
        auto reply = curl({mode, "--data-binary", "@" + file, url(port, "/echo")});
        EXPECT_EQ(reply.status, 413) << mode << reply.stderr_text;
        EXPECT_EQ(reply.body, R"({"error":"request body too large"})") << mode;
    }
}

TEST_F(PlainListener, LogsWhereItListensWithTheBindTextUnchanged) {
    ASSERT_NE(port, 0);
    // The logged text keeps port 0 although the listener really has the port held in `port`.
    EXPECT_EQ(logs->count("Corvane HTTP API listening on http://127.0.0.1:0"), 1u);
    auto records = logs->find("Corvane HTTP API listening on http://127.0.0.1:0");
    // `front()` on an empty list is undefined, so this has to stop the test.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().target, "brenlow::server");
    EXPECT_TRUE(run.stop().ok());
}

TEST(HttpListener, BindTextWithAHostNameServesNothing) {
    corvane::log::ScopedCapture logs;
    ListenerRun run{plain_at("localhost:3000")};
    // The outcome is awaited without calling `stop()`: the listener is expected to end by itself.
    auto result = run.result();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(logs->count("Invalid bind address localhost:3000: invalid socket address syntax"), 1u);
    EXPECT_EQ(logs->count("Corvane HTTP API listening on http://localhost:3000"), 0u);
}

TEST(HttpListener, PortTakenIsAnErrorResult) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, and this constructor binds and listens at once. The
    // acceptor must stay alive until the end of the test, or the port would be free again.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string bind = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    corvane::log::ScopedCapture logs;
    ListenerRun run{plain_at(bind)};
    auto result = run.result();
    ASSERT_FALSE(result.ok());
    const std::string expected = "Failed to bind to " + bind + ": Address already in use";
    EXPECT_EQ(result.error(), expected);
    // The same text is both returned to the caller and logged, once.
    EXPECT_EQ(logs->count(expected), 1u);
}

TEST(ParseBindText, AcceptsAddressesOnly) {
    struct Case {
        std::string text;
        // `nullopt` means the text must be refused.
        std::optional<std::string> endpoint;  // as asio prints it
    };
    // The refused texts each break one rule: a host name, a missing, empty or non-numeric port,
    // 65536 as one past the largest port, IPv6 without brackets, IPv4 inside them, or too few
    // octets.
    const std::vector<Case> cases = {
        {"127.0.0.1:3000", "127.0.0.1:3000"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"[::1]:8443", "[::1]:8443"},
        {"[::]:80", "[::]:80"},
        {"localhost:3000", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:http", std::nullopt},
        {"::1:80", std::nullopt},
        {"[::1]", std::nullopt},
        {"[127.0.0.1]:80", std::nullopt},
        {"1.2.3:80", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = listener::parse_bind_text(c.text);
        if (!c.endpoint) {
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.error(), "invalid socket address syntax");
            // A refused text has no endpoint to print, so the rest of the loop body must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.text;
        std::ostringstream printed;
        printed << *parsed;
        EXPECT_EQ(printed.str(), *c.endpoint);
    }
}
