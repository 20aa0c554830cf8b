// What one client may hold of the listener: idle and silent HTTP/2
// connections, the connection cap and the refusals past it, clients that
// stop reading, unfinished bodies and broken request heads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/async/mpsc.hpp"
#include "support/listener_support.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
using namespace std::chrono_literals;
using brenlow::testkit::ListenerRun;
using brenlow::testkit::RawClient;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string frame(std::uint8_t type, std::uint8_t flags, std::string_view payload = {}) {
    std::string out;
    const auto n = payload.size();
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    out.append(4, '\0');
    out.append(payload);
    return out;
}

// The error code of the first GOAWAY frame among `bytes`.
std::optional<std::uint32_t> goaway_code(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t at = 0;
    while (at + 9 <= bytes.size()) {
        const std::size_t length = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
        const std::uint8_t type = static_cast<std::uint8_t>(byte(at + 3));
        if (at + 9 + length > bytes.size()) break;
        if (type == 7 && length >= 8) {
            const std::size_t p = at + 9 + 4;
            return (byte(p) << 24) | (byte(p + 1) << 16) | (byte(p + 2) << 8) | byte(p + 3);
        }
        at += 9 + length;
    }
    return std::nullopt;
}

ListenerRun::Serve plain_http(listener::RequestHandler handler) {
    return [handler](std::shared_ptr<listener::ListenerControl> control) {
        return listener::serve_http(handler, "127.0.0.1:0", std::move(control));
    };
}

}  // namespace

// A client that opens HTTP/2 and then says nothing, or goes quiet with no
// stream open, is sent GOAWAY and the connection closes.
TEST(ListenerLimits, SilentAndIdleHttp2ConnectionsAreClosed) {
    struct Case {
        const char* name;
        std::string sent;
        std::string sent_after_server_settings;
        std::chrono::milliseconds settings_timeout;
        std::chrono::milliseconds idle_timeout;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"preface only, settings never acknowledged", std::string(kPreface), "", 200ms, 600s, 0x4},
        {"settings acknowledged, then silence", std::string(kPreface) + frame(4, 0), frame(4, 1), 600s, 200ms, 0x0},
    };
    for (const auto& c : cases) {
        listener::ListenerLimits limits;
        limits.settings_timeout = c.settings_timeout;
        limits.idle_timeout = c.idle_timeout;
        ListenerRun run{plain_http(testkit::echo_handler), limits};
        auto port = run.port();
        ASSERT_TRUE(port) << c.name;
        RawClient client(*port);
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.sent);
        if (!c.sent_after_server_settings.empty()) {
            // The server's SETTINGS frame comes first: empty or not, 9 bytes at least.
            ASSERT_TRUE(client.read_at_least(9)) << c.name;
            client.send(c.sent_after_server_settings);
        }
        auto received = client.read_until_closed();
        ASSERT_TRUE(received) << c.name << ": the connection stayed open";
        EXPECT_EQ(goaway_code(*received), c.code) << c.name;
    }
}

// Beyond the cap a new connection is answered 503 with Retry-After and
// closed, over HTTP/1.1 and HTTP/2; the ones already open keep being served.
TEST(ListenerLimits, ConnectionCapRefusesNewConnectionsOnly) {
    listener::ListenerLimits limits;
    limits.max_connections = 2;
    ListenerRun run{plain_http(testkit::echo_handler), limits};
    auto port = run.port();
    ASSERT_TRUE(port);
    const std::string request = "GET /health HTTP/1.1\r\nHost: kept\r\n\r\n";
    RawClient kept(*port);
    kept.send(request);
    ASSERT_TRUE(kept.read_until("GET /health host=kept\n"));
    // A connection holds its place once it has begun its request.
    RawClient second(*port);
    ASSERT_TRUE(second.connected());
    second.send("GET /health HTTP/1.1\r\n");
    for (int i = 0; i < 3000 && run.control().open_connections() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(run.control().open_connections(), 2u);

    RawClient refused(*port);
    refused.send("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    auto received = refused.read_until_closed();
    ASSERT_TRUE(received) << "the connection over the cap was kept";
    EXPECT_TRUE(received->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *received;
    EXPECT_NE(received->find("\r\nRetry-After: 1\r\n"), std::string::npos) << *received;
    EXPECT_NE(received->find("Connection: close"), std::string::npos) << *received;
    EXPECT_TRUE(received->ends_with(R"({"error":"server busy, try again later"})")) << *received;

    auto h2 = testkit::curl({"--http2-prior-knowledge", "http://127.0.0.1:" + std::to_string(*port) + "/health"});
    EXPECT_EQ(h2.status, 503) << h2.stdout_text << h2.stderr_text;
    EXPECT_EQ(h2.headers["retry-after"], "1");
    EXPECT_EQ(h2.body, R"({"error":"server busy, try again later"})");

    kept.clear();
    kept.send(request);
    EXPECT_TRUE(kept.read_until("GET /health host=kept\n"));
    EXPECT_EQ(run.control().open_connections(), 2u);
    EXPECT_EQ(run.control().refused_connections(), 2u);
    for (int i = 0; i < 3000 && run.control().refusals_in_flight() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(run.control().refusals_in_flight(), 0u);
}

// Past the refusals whose request is read and answered, one more connection
// is answered as soon as it is accepted, before it has sent its request.
TEST(ListenerLimits, RefusalsPastTheirBoundAreAnsweredAtOnce) {
    listener::ListenerLimits limits;
    limits.max_connections = 1;
    limits.max_refusals = 1;
    ListenerRun run{plain_http(testkit::echo_handler), limits};
    auto port = run.port();
    ASSERT_TRUE(port);
    RawClient kept(*port);
    kept.send("GET /health HTTP/1.1\r\nHost: kept\r\n\r\n");
    ASSERT_TRUE(kept.read_until("GET /health host=kept\n"));
    RawClient answered(*port);  // refused, and waits to send its request
    for (int i = 0; i < 3000 && run.control().refusals_in_flight() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(run.control().refusals_in_flight(), 1u);

    RawClient at_once(*port);
    auto answer = at_once.read_until_closed();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *answer;
    EXPECT_NE(answer->find("\r\nRetry-After: 1\r\n"), std::string::npos) << *answer;
    EXPECT_TRUE(answer->ends_with(R"({"error":"server busy, try again later"})")) << *answer;
    EXPECT_EQ(run.control().refusals_in_flight(), 1u);
    answered.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto busy = answered.read_until_closed();
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->starts_with("HTTP/1.1 503")) << *busy;
}

TEST(ListenerLimits, LimitsFromTheSettings) {
    struct Case {
        std::uint64_t max_connections;
        std::optional<std::uint64_t> descriptors;
        std::size_t cap;
        std::size_t refusals;  // answered at once
    };
    const Case cases[] = {{4096, 1024, 384, 64},
                          {4096, std::nullopt, 4096, 64},
                          {100, 1024, 100, 64},
                          {0, 1024, 1, 64},
                          {5, 1, 1, 4},
                          {4096, 256, 96, 16},
                          {4096, 65536, 4096, 64}};
    for (const auto& c : cases) {
        auto limits = listener::listener_limits(c.max_connections, 30, 1000, c.descriptors);
        EXPECT_EQ(limits.max_connections, c.cap) << c.max_connections;
        EXPECT_EQ(limits.descriptor_limit, c.descriptors) << c.max_connections;
        EXPECT_EQ(limits.max_refusals, c.refusals) << c.max_connections;
        EXPECT_EQ(limits.write_stall_timeout, std::chrono::seconds(30));
        EXPECT_EQ(limits.body_budget, 1000u);
    }
}

namespace {

// Streams for as long as the client takes the pieces (/flood: as fast as it
// can), or three pieces with pauses longer than the stall limit (/slow).
struct StreamingHandler {
    std::shared_ptr<std::promise<void>> flood_ended = std::make_shared<std::promise<void>>();
    std::chrono::milliseconds pause{0};

    listener::RequestHandler handler() const {
        auto ended = flood_ended;
        auto gap = pause;
        return [ended, gap](listener::HttpRequest request, listener::ConnectionInfo) -> asio::awaitable<listener::HttpResponse> {
            auto [tx, rx] = corvane::async::make_channel<std::string>(4);
            listener::HttpResponse response;
            response.headers.set(http::field::content_type, "text/event-stream");
            response.stream = std::make_shared<corvane::async::ChannelReceiver<std::string>>(std::move(rx));
            auto executor = co_await asio::this_coro::executor;
            if (request.target() == "/flood") {
                asio::co_spawn(
                    executor,
                    [tx = std::move(tx), ended]() mutable -> asio::awaitable<void> {
                        const std::string piece(64 * 1024, 'x');
                        while (co_await tx.send(piece)) {
                        }
                        ended->set_value();
                    },
                    asio::detached);
            } else {
                asio::co_spawn(
                    executor,
                    [tx = std::move(tx), gap]() mutable -> asio::awaitable<void> {
                        asio::steady_timer timer(co_await asio::this_coro::executor);
                        for (const char* piece : {": keep-alive\n\n", "data: one\n\n", "data: two\n\n"}) {
                            timer.expires_after(gap);
                            co_await timer.async_wait(asio::use_awaitable);
                            if (!co_await tx.send(piece)) break;
                        }
                    },
                    asio::detached);
            }
            co_return response;
        };
    }
};

}  // namespace

// A client that stops reading is cut off once a write makes no progress for
// the stall limit; a slow stream that is being read is never cut.
TEST(ListenerLimits, StalledReaderIsCutSlowStreamIsNot) {
    listener::ListenerLimits limits;
    limits.write_stall_timeout = 300ms;
    StreamingHandler streaming;
    streaming.pause = 900ms;
    ListenerRun run{plain_http(streaming.handler()), limits};
    auto port = run.port();
    ASSERT_TRUE(port);

    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        auto reply = testkit::curl({protocol, "http://127.0.0.1:" + std::to_string(*port) + "/slow"});
        ASSERT_EQ(reply.exit_code, 0) << protocol << ": " << reply.stderr_text;
        EXPECT_EQ(reply.body, ": keep-alive\n\ndata: one\n\ndata: two\n\n") << protocol;
    }

    RawClient stalled(*port);
    stalled.send("GET /flood HTTP/1.1\r\nHost: x\r\n\r\n");
    auto ended = streaming.flood_ended->get_future();
    EXPECT_EQ(ended.wait_for(60s), std::future_status::ready) << "the stalled connection was kept";
}

// Bodies still arriving are held within the server's budget: a request that
// would pass it is answered 503, and once the other body is complete the
// budget is free again.
TEST(ListenerLimits, UnfinishedBodiesStayWithinTheBudget) {
    listener::ListenerLimits limits;
    limits.body_budget = 1024 * 1024;
    ListenerRun run{plain_http(testkit::echo_handler), limits};
    auto port = run.port();
    ASSERT_TRUE(port);

    const std::size_t big = 900 * 1024;
    RawClient slow(*port);
    slow.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n");
    slow.send(std::string(big - 10, 'a'));
    for (int i = 0; i < 3000 && run.control().body_bytes_held() < big - 10; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(run.control().body_bytes_held(), big - 10);

    const std::string other_body(300 * 1024, 'b');
    const std::string other =
        "POST /echo HTTP/1.1\r\nHost: y\r\nContent-Length: " + std::to_string(other_body.size()) + "\r\n\r\n" + other_body;
    RawClient refused(*port);
    refused.send(other);
    auto answer = refused.read_until_closed();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->substr(0, 12), "HTTP/1.1 503");
    EXPECT_NE(answer->find(R"({"error":"server busy, try again later"})"), std::string::npos);

    slow.send(std::string(10, 'a'));
    EXPECT_TRUE(slow.read_until("POST /echo host=x\n"));
    EXPECT_EQ(run.control().body_bytes_held(), 0u);
    RawClient later(*port);
    later.send(other);
    EXPECT_TRUE(later.read_until("POST /echo host=y\n" + other_body));
}

// A complete body stays in the budget, and in memory, until its handler has
// answered; then the budget is free again. Over HTTP/1.1 and HTTP/2.
TEST(ListenerLimits, ABodyIsHeldUntilItsHandlerAnswers) {
    for (const char* protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        auto entered = std::make_shared<std::promise<void>>();
        auto [open, gate] = corvane::async::make_unbounded<int>();
        auto waiting_gate = std::make_shared<corvane::async::ChannelReceiver<int>>(std::move(gate));
        listener::RequestHandler waiting = [entered, waiting_gate](listener::HttpRequest request, listener::ConnectionInfo)
            -> asio::awaitable<listener::HttpResponse> {
            entered->set_value();
            (void)co_await waiting_gate->recv();
            listener::HttpResponse response;
            response.body = std::to_string(request.body().size());
            co_return response;
        };
        ListenerRun run{plain_http(waiting), listener::ListenerLimits{}};
        auto port = run.port();
        ASSERT_TRUE(port);
        const std::string body(200 * 1024, 'a');
        corvane::testkit::TempDir dir;
        const auto file = dir.path() / "body";
        std::ofstream(file, std::ios::binary) << body;
        auto reply = std::async(std::launch::async, [&] {
            return testkit::curl({protocol, "--data-binary", "@" + file.string(),
                                  "http://127.0.0.1:" + std::to_string(*port) + "/up"});
        });
        ASSERT_EQ(entered->get_future().wait_for(60s), std::future_status::ready) << protocol;
        EXPECT_EQ(run.control().body_bytes_held(), body.size()) << protocol;
        open.send(1);
        auto answer = reply.get();
        EXPECT_EQ(answer.body, std::to_string(body.size())) << protocol << ": " << answer.stderr_text;
        for (int i = 0; i < 3000 && run.control().body_bytes_held() != 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(run.control().body_bytes_held(), 0u) << protocol;
    }
}

// Heads over the limit are answered 431, broken ones 400; then the
// connection closes.
TEST(ListenerLimits, BrokenRequestHeadsAreAnsweredBeforeClosing) {
    ListenerRun run{plain_http(testkit::echo_handler)};
    auto port = run.port();
    ASSERT_TRUE(port);
    struct Case {
        const char* name;
        std::string sent;
        std::string status_line;
    };
    const Case cases[] = {
        {"head over the limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"field without a colon", "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"control byte in the method", std::string("GE\x01T / HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 400 Bad Request"},
        {"broken chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        RawClient client(*port);
        client.send(c.sent);
        auto received = client.read_until_closed();
        ASSERT_TRUE(received) << c.name;
        EXPECT_EQ(received->substr(0, c.status_line.size()), c.status_line) << c.name << ": " << received->substr(0, 80);
        EXPECT_NE(received->find("Connection: close"), std::string::npos) << c.name;
    }
}

// A request's length comes from Transfer-Encoding when it has one, and only
// `chunked`, alone and last, is a length the server can be sure of. Any other
// coding, list or a chunked body with a Content-Length too is answered 400
// once and the connection closes: what follows such a head is never read as
// a request of its own.
TEST(ListenerLimits, OnlyAChunkedTransferEncodingFramesABody) {
    ListenerRun run{plain_http(testkit::echo_handler)};
    auto port = run.port();
    ASSERT_TRUE(port);
    const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n";
    auto post = [](std::string_view version, std::string_view fields, std::string_view body) {
        return "POST /first " + std::string(version) + "\r\nHost: x\r\n" + std::string(fields) + "\r\n" +
               std::string(body);
    };
    struct Case {
        const char* name;
        std::string sent;
        const char* error = "unsupported transfer encoding";
    };
    const Case refused[] = {
        {"chunked, identity", post("HTTP/1.1", "Transfer-Encoding: chunked, identity\r\nContent-Length: 2\r\n", "ok")},
        {"identity", post("HTTP/1.1", "Transfer-Encoding: identity\r\nContent-Length: 2\r\n", "ok")},
        {"xchunked", post("HTTP/1.1", "Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n", "ok")},
        {"identity without a length", post("HTTP/1.1", "Transfer-Encoding: identity\r\n", "")},
        {"gzip before chunked", post("HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", "2\r\nok\r\n0\r\n\r\n")},
        {"chunked twice", post("HTTP/1.1", "Transfer-Encoding: chunked, chunked\r\n", "2\r\nok\r\n0\r\n\r\n")},
        {"chunked with a parameter", post("HTTP/1.1", "Transfer-Encoding: chunked;x=1\r\n", "2\r\nok\r\n0\r\n\r\n")},
        {"two lines, chunked last",
         post("HTTP/1.1", "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\n\r\n")},
        {"length before the coding", post("HTTP/1.1", "Content-Length: 2\r\nTransfer-Encoding: identity\r\n", "ok"),
         "malformed request"},
        {"chunked and a length",
         post("HTTP/1.1", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "2\r\nok\r\n0\r\n\r\n"),
         "malformed request"},
        {"a length and chunked",
         post("HTTP/1.1", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\n\r\n"),
         "malformed request"},
        {"chunked on HTTP/1.0", post("HTTP/1.0", "Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\n\r\n")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        RawClient client(*port);
        client.send(c.sent + hidden);
        auto received = client.read_until_closed();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->substr(0, 7), "HTTP/1.");
        EXPECT_EQ(received->substr(8, 17), " 400 Bad Request\r") << received->substr(0, 80);
        // Read to its end: the server has closed the connection (an HTTP/1.0
        // answer says nothing of it, closing is that version's default).
        if (received->starts_with("HTTP/1.1")) {
            EXPECT_NE(received->find("Connection: close"), std::string::npos);
        }
        EXPECT_TRUE(received->ends_with("\r\n\r\n{\"error\":\"" + std::string(c.error) + "\"}")) << *received;
        EXPECT_EQ(received->find("HTTP/1.", 1), std::string::npos) << *received;  // one answer only
        EXPECT_EQ(received->find("/hidden"), std::string::npos);
        EXPECT_EQ(received->find("POST /first"), std::string::npos);
    }

    // `chunked` alone, in any letter case and with spaces around it, frames
    // the body; the request after it is served on the same connection.
    for (const std::string coding : {"chunked", "Chunked", "  CHUNKED  ", "chunked, "}) {
        SCOPED_TRACE(coding);
        RawClient client(*port);
        client.send(post("HTTP/1.1", "Transfer-Encoding: " + coding + "\r\n", "2\r\nok\r\n0\r\n\r\n") + hidden);
        ASSERT_TRUE(client.read_until("GET /hidden host=x\n"));
        const std::string& received = client.data();
        EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 80);
        EXPECT_NE(received.find("POST /first host=x\nok"), std::string::npos) << received;
        const auto second = received.find("HTTP/1.1 200 OK\r\n", 1);
        EXPECT_NE(second, std::string::npos);
        EXPECT_LT(received.find("POST /first"), second);
    }
}
