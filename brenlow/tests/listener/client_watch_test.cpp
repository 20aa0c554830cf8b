// A handler learning that its HTTP/1.1 client went away: a plain client that
// closes, a TLS client that gives up, and clients that stay (keep-alive,
// bytes sent while the handler runs).
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/platform/env.hpp"
#include "support/listener_support.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
using brenlow::testkit::ListenerRun;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// What the handlers saw, for the test thread to wait on.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    int gone = 0;
    int answered = 0;

    void bump(int Seen::*count) {
        {
            std::lock_guard lk(mu);
            ++(this->*count);
        }
        cv.notify_all();
    }
    bool wait_for(int Seen::*count, int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, kPatience, [&] { return this->*count >= n; });
    }
    int get(int Seen::*count) {
        std::lock_guard lk(mu);
        return this->*count;
    }
};

// /wait holds its answer until its client leaves (or for long); /short
// answers after a moment; /quick at once. Each asks to hear of its client's departure.
listener::RequestHandler watching(std::shared_ptr<Seen> seen) {
    return [seen](listener::HttpRequest request, listener::ConnectionInfo info) -> asio::awaitable<listener::HttpResponse> {
        const std::string target(request.target());
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
        timer->expires_after(target == "/wait" ? std::chrono::seconds(60) : std::chrono::milliseconds(0));
        if (target == "/short") timer->expires_after(std::chrono::milliseconds(300));
        bool gone = false;
        if (info.client) info.client->on_gone([seen, timer, &gone] {
            gone = true;
            seen->bump(&Seen::gone);
            timer->cancel();
        });
        seen->bump(&Seen::started);
        if (target != "/quick") co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        listener::HttpResponse res;
        res.headers.set(http::field::content_type, "text/plain");
        res.body = (gone ? "gone " : "answered ") + target;
        seen->bump(&Seen::answered);
        co_return res;
    };
}

std::string request_text(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Reads one response off a blocking socket; its body.
std::string read_response(tcp::socket& socket, boost::beast::flat_buffer& buffer) {
    http::response<http::string_body> res;
    boost::beast::error_code ec;
    http::read(socket, buffer, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    return res.body();
}

class ClientWatch : public ::testing::Test {
protected:
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    ListenerRun run{[handler = watching(seen)](std::shared_ptr<listener::ListenerControl> control) {
        return listener::serve_http(handler, "127.0.0.1:0", std::move(control));
    }};
    unsigned short port = run.port().value_or(0);
    asio::io_context io;

    tcp::socket connect() {
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        return socket;
    }
};

}  // namespace

TEST_F(ClientWatch, AClientThatClosesIsReportedWhileTheHandlerRuns) {
    ASSERT_NE(port, 0);
    auto socket = connect();
    asio::write(socket, asio::buffer(request_text("/wait")));
    ASSERT_TRUE(seen->wait_for(&Seen::started, 1));
    socket.close();
    ASSERT_TRUE(seen->wait_for(&Seen::gone, 1));
    ASSERT_TRUE(seen->wait_for(&Seen::answered, 1));
    EXPECT_EQ(seen->get(&Seen::gone), 1);
}

TEST_F(ClientWatch, KeepAliveClientsAreNotReportedGone) {
    ASSERT_NE(port, 0);
    auto socket = connect();
    boost::beast::flat_buffer buffer;
    for (const char* target : {"/quick", "/short", "/quick"}) {
        asio::write(socket, asio::buffer(request_text(target)));
        EXPECT_EQ(read_response(socket, buffer), std::string("answered ") + target);
    }
    EXPECT_EQ(seen->get(&Seen::gone), 0);
}

TEST_F(ClientWatch, BytesSentWhileTheHandlerRunsAreTheNextRequest) {
    ASSERT_NE(port, 0);
    auto socket = connect();
    asio::write(socket, asio::buffer(request_text("/short")));
    ASSERT_TRUE(seen->wait_for(&Seen::started, 1));
    // The second request arrives while the first handler still waits.
    asio::write(socket, asio::buffer(request_text("/quick")));
    boost::beast::flat_buffer buffer;
    EXPECT_EQ(read_response(socket, buffer), "answered /short");
    EXPECT_EQ(read_response(socket, buffer), "answered /quick");
    EXPECT_EQ(seen->get(&Seen::gone), 0);

    // After that, the client leaving during a third request is seen again.
    asio::write(socket, asio::buffer(request_text("/wait")));
    ASSERT_TRUE(seen->wait_for(&Seen::started, 3));
    socket.close();
    ASSERT_TRUE(seen->wait_for(&Seen::gone, 1));
}

TEST(ClientWatchTls, AClientThatGivesUpIsReported) {
    corvane::testkit::TempDir dir;
    auto files = testkit::make_certificate(dir.path());
    corvane::platform::ScopedEnv env;
    env.set("CORVANE_TLS_CERT", files.cert).set("CORVANE_TLS_KEY", files.key);
    auto seen = std::make_shared<Seen>();
    const unsigned short redirect = testkit::unused_port();
    ListenerRun run{[handler = watching(seen), redirect](std::shared_ptr<listener::ListenerControl> control) {
        return listener::serve_tls(handler, "127.0.0.1:0", std::move(control), redirect);
    }};
    const auto port = run.port();
    ASSERT_TRUE(port);
    const std::string base = "https://127.0.0.1:" + std::to_string(*port);
    // A request answered at once leaves no report behind.
    auto quick = testkit::curl({"-sk", "--http1.1", base + "/quick"});
    EXPECT_EQ(quick.body, "answered /quick");
    // curl gives up after a second and says goodbye.
    auto given_up = testkit::curl({"-sk", "--http1.1", "--max-time", "1", base + "/wait"});
    EXPECT_NE(given_up.exit_code, 0);
    ASSERT_TRUE(seen->wait_for(&Seen::gone, 1));
    ASSERT_TRUE(seen->wait_for(&Seen::answered, 2));
    EXPECT_EQ(seen->get(&Seen::gone), 1);
}
