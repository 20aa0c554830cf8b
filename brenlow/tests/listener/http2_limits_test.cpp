// What one HTTP/2 client may hold of the listener: responses it stops
// reading, and request bodies it never finishes.
#include <gtest/gtest.h>

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <thread>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/async/mpsc.hpp"
#include "support/h2_client.hpp"
#include "support/listener_support.hpp"

using namespace brenlow;
using namespace std::chrono_literals;
using brenlow::testkit::H2Client;
using brenlow::testkit::ListenerRun;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// GET /flood streams 16 KiB pieces for as long as the client takes them and
// counts the streams whose client went away; anything else is echoed.
struct FloodHandler {
    std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);

    listener::RequestHandler handler() const {
        auto count = ended;
        return [count](listener::HttpRequest request,
                       listener::ConnectionInfo info) -> asio::awaitable<listener::HttpResponse> {
            if (request.target() != "/flood") {
                auto echoed = co_await testkit::echo_handler(std::move(request), info);
                co_return echoed;
            }
            auto [tx, rx] = corvane::async::make_channel<std::string>(4);
            listener::HttpResponse response;
            response.headers.set(http::field::content_type, "text/event-stream");
            response.stream = std::make_shared<corvane::async::ChannelReceiver<std::string>>(std::move(rx));
            // (No co_await in the same expression as the lambda: g++ 12
            // mishandles temporaries there.)
            auto executor = co_await asio::this_coro::executor;
            asio::co_spawn(
                executor,
                [tx = std::move(tx), count]() mutable -> asio::awaitable<void> {
                    const std::string piece(16 * 1024, 'x');
                    while (co_await tx.send(piece)) {
                    }
                    ++*count;
                },
                asio::detached);
            co_return response;
        };
    }
};

ListenerRun::Serve plain(listener::RequestHandler handler) {
    return [handler](std::shared_ptr<listener::ListenerControl> control) {
        return listener::serve_http(handler, "127.0.0.1:0", std::move(control));
    };
}

// Waits up to `limit` for `done`.
template <class Done>
bool wait_for(Done done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

constexpr std::uint32_t kLargestWindow = 0x7fffffff;

}  // namespace

// A client that stops reading an HTTP/2 response loses it once nothing has
// gone out for the write stall limit: when it stops reading the socket the
// connection ends, when it keeps the stream's window shut the stream is reset.
// Either way the producer of the response is stopped.
TEST(Http2Limits, StalledReaderIsCut) {
    struct Case {
        const char* name;
        H2Client::Options options;
        bool reads_socket;
    };
    const Case cases[] = {
        {"socket no longer read", {kLargestWindow, true}, false},
        {"window never granted", {std::nullopt, false}, true},
    };
    for (const auto& c : cases) {
        listener::ListenerLimits limits;
        limits.write_stall_timeout = 1s;
        FloodHandler flood;
        ListenerRun run{plain(flood.handler()), limits};
        auto port = run.port();
        ASSERT_TRUE(port) << c.name;
        H2Client client(*port, c.options);
        ASSERT_TRUE(client.connected()) << c.name;
        const auto id = client.request("GET", "/flood");
        ASSERT_TRUE(client.pump([&] { return client.stream(id).received > 0; }, 30s)) << c.name;
        EXPECT_EQ(client.stream(id).status, 200) << c.name;

        if (c.reads_socket) {
            ASSERT_TRUE(client.pump([&] { return client.stream(id).closed; }, 60s))
                << c.name << ": the stalled stream was kept";
            EXPECT_EQ(client.stream(id).error_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL)) << c.name;
            // The server sent no more than the window it was given.
            EXPECT_LE(client.stream(id).received, 65535u) << c.name;
        }
        EXPECT_TRUE(wait_for([&] { return flood.ended->load() == 1; })) << c.name << ": the producer still runs";
        if (!c.reads_socket) {
            // What is left in the socket is read to its end: the server closed it.
            EXPECT_TRUE(client.pump([&] { return client.closed(); }, 60s)) << c.name << ": the connection stayed open";
        }
        EXPECT_TRUE(wait_for([&] { return run.control().open_connections() == (c.reads_socket ? 1u : 0u); }))
            << c.name;
    }
}

// A client that reads a fast stream slowly, but steadily, keeps it for as long
// as it likes, however much longer than the write stall limit that is.
TEST(Http2Limits, SlowReaderOfAFastStreamIsNotCut) {
    listener::ListenerLimits limits;
    limits.write_stall_timeout = 2s;
    FloodHandler flood;
    ListenerRun run{plain(flood.handler()), limits};
    auto port = run.port();
    ASSERT_TRUE(port);
    H2Client client(*port, {std::nullopt, false});
    const auto id = client.request("GET", "/flood");
    ASSERT_TRUE(client.pump([&] { return client.stream(id).received > 0; }, 30s));

    const auto until = std::chrono::steady_clock::now() + 6s;
    std::size_t granted = 0;
    while (std::chrono::steady_clock::now() < until) {
        client.pump_for(50ms);
        const auto received = client.stream(id).received;
        if (received > granted) {
            client.consume(id, received - granted);
            granted = received;
        }
        ASSERT_FALSE(client.stream(id).closed) << "cut after " << received << " bytes";
    }
    EXPECT_GT(client.stream(id).received, 65535u);
    EXPECT_EQ(flood.ended->load(), 0);
}

// One connection's unfinished request bodies together stay within one body's
// cap: a stream that would pass it is answered 503 while another connection
// is still served. The server says how many streams one connection may open.
TEST(Http2Limits, OneConnectionHoldsAtMostOneBodysCap) {
    FloodHandler handler;
    ListenerRun run{plain(handler.handler())};
    auto port = run.port();
    ASSERT_TRUE(port);
    H2Client client(*port);
    ASSERT_TRUE(client.pump([&] { return client.max_concurrent_streams().has_value(); }, 30s));
    EXPECT_EQ(client.max_concurrent_streams(), 16u);

    const std::size_t first_size = 12 * 1024 * 1024;
    const auto first = client.request("POST", "/echo", true);
    client.send_body(first, std::string(first_size - 1024, 'a'), false);
    ASSERT_TRUE(client.pump([&] { return run.control().body_bytes_held() >= first_size - 1024; }, 120s))
        << run.control().body_bytes_held();

    const auto second = client.request("POST", "/echo", true);
    client.send_body(second, std::string(5 * 1024 * 1024, 'b'), false);
    ASSERT_TRUE(client.pump([&] { return client.stream(second).status != 0; }, 120s));
    EXPECT_EQ(client.stream(second).status, 503);
    EXPECT_EQ(run.control().body_bytes_held(), first_size - 1024);

    // Another connection is not held back by this one.
    H2Client other(*port);
    const std::string body(5 * 1024 * 1024, 'c');
    const auto id = other.request("POST", "/echo", true);
    other.send_body(id, body, true);
    ASSERT_TRUE(other.pump([&] { return other.stream(id).closed; }, 120s));
    EXPECT_EQ(other.stream(id).status, 200);
    EXPECT_EQ(other.stream(id).received, std::string("POST /echo host=127.0.0.1\n").size() + body.size());

    // The first body, once finished, is served and gives its share back.
    client.send_body(first, std::string(1024, 'a'), true);
    ASSERT_TRUE(client.pump([&] { return client.stream(first).closed; }, 120s));
    EXPECT_EQ(client.stream(first).status, 200);
    EXPECT_EQ(client.stream(first).received, std::string("POST /echo host=127.0.0.1\n").size() + first_size);
    EXPECT_EQ(run.control().body_bytes_held(), 0u);
}
