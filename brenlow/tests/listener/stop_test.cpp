// Stopping the listener ends serving, open streamed responses included.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/async/mpsc.hpp"
#include "support/listener_support.hpp"

using namespace brenlow;
using brenlow::testkit::ListenerRun;

namespace {

// Streams that never end on their own: their senders stay here.
struct Endless {
    std::mutex mu;
    std::vector<corvane::async::UnboundedSender<std::string>> senders;
    std::atomic<int> started{0};
};

boost::asio::awaitable<listener::HttpResponse> endless_stream(std::shared_ptr<Endless> endless) {
    auto [tx, rx] = corvane::async::make_unbounded<std::string>();
    tx.send("tick\n");
    {
        std::lock_guard lock(endless->mu);
        endless->senders.push_back(std::move(tx));
    }
    listener::HttpResponse response;
    response.stream = std::make_shared<corvane::async::ChannelReceiver<std::string>>(std::move(rx));
    ++endless->started;
    co_return response;
}

}  // namespace

TEST(ListenerStop, EndsServingAndOpenStreams) {
    for (const char* mode : {"--http1.1", "--http2-prior-knowledge"}) {
        auto endless = std::make_shared<Endless>();
        listener::RequestHandler handler = [endless](listener::HttpRequest, listener::ConnectionInfo) {
            return endless_stream(endless);
        };
        ListenerRun run{[handler](std::shared_ptr<listener::ListenerControl> control) {
            return listener::serve_http(handler, "127.0.0.1:0", std::move(control));
        }};
        auto port = run.port();
        ASSERT_TRUE(port);
        testkit::CurlReply reply;
        std::thread client([&] { reply = testkit::curl({mode, "http://127.0.0.1:" + std::to_string(*port) + "/"}); });
        // Waits for the handler (or gives up after a long while; the checks below then fail).
        for (int i = 0; i < 6000 && endless->started == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(endless->started, 1) << mode;
        EXPECT_TRUE(run.stop().ok()) << mode;
        client.join();
        // The body never ended properly: the client reports the cut.
        EXPECT_NE(reply.exit_code, 0) << mode;
        std::lock_guard lock(endless->mu);
        for (auto& sender : endless->senders) EXPECT_TRUE(sender.is_closed()) << mode;
    }
}
