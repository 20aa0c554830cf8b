// The head of a streamed response: it goes out with the body's first piece,
// and alone when that piece is long in coming or never comes.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brenlow/listener/http_listener.hpp"
#include "corvane/async/mpsc.hpp"
#include "support/listener_support.hpp"
#include "support/raw_client.hpp"

using namespace brenlow;
using brenlow::testkit::ListenerRun;
using brenlow::testkit::RawClient;
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The body the next request streams: the test holds its sending end.
struct StreamSlot {
    std::mutex mu;
    std::optional<corvane::async::ChannelReceiver<std::string>> next;
};

listener::RequestHandler streaming(std::shared_ptr<StreamSlot> slot) {
    return [slot](listener::HttpRequest, listener::ConnectionInfo) -> asio::awaitable<listener::HttpResponse> {
        listener::HttpResponse response;
        response.headers.set(http::field::content_type, "text/event-stream");
        std::lock_guard lock(slot->mu);
        response.stream = std::make_shared<corvane::async::ChannelReceiver<std::string>>(std::move(*slot->next));
        slot->next.reset();
        co_return response;
    };
}

class StreamHead : public ::testing::Test {
protected:
    // The sending end of the body the next request gets.
    corvane::async::UnboundedSender<std::string> next_body() {
        auto [tx, rx] = corvane::async::make_unbounded<std::string>();
        std::lock_guard lock(slot->mu);
        slot->next.emplace(std::move(rx));
        return std::move(tx);
    }

    std::shared_ptr<StreamSlot> slot = std::make_shared<StreamSlot>();
    ListenerRun run{[slot = slot](std::shared_ptr<listener::ListenerControl> control) {
        return listener::serve_http(streaming(slot), "127.0.0.1:0", std::move(control));
    }};
    unsigned short port = run.port().value_or(0);
};

}  // namespace

// A piece that is there when the response starts comes right after the head.
TEST_F(StreamHead, CarriesAPieceThatIsReady) {
    ASSERT_NE(port, 0);
    auto body = next_body();
    EXPECT_TRUE(body.send("data: one\n\n"));
    body = {};
    RawClient client(port);
    client.send("GET /events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto all = client.read_until_closed();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->starts_with("HTTP/1.1 200 OK\r\n")) << *all;
    EXPECT_TRUE(all->ends_with("\r\n\r\nb\r\ndata: one\n\n\r\n0\r\n\r\n")) << *all;
}

// A body that ends without a piece: the head, and the chunk that ends it.
TEST_F(StreamHead, GoesOutWithTheEndOfABodyWithoutPieces) {
    ASSERT_NE(port, 0);
    auto body = next_body();
    RawClient client(port);
    client.send("GET /events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    body = {};
    auto all = client.read_until_closed();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->starts_with("HTTP/1.1 200 OK\r\n")) << *all;
    EXPECT_TRUE(all->ends_with("\r\n\r\n0\r\n\r\n")) << *all;
}

// The client has the head while the body has sent nothing yet; the piece
// follows, framed as the version frames it, when it comes.
struct LateCase {
    const char* name;
    const char* request;
    const char* status_line;
    const char* rest;  // after the head: the piece and the body's end
};

class StreamHeadLate : public StreamHead, public ::testing::WithParamInterface<LateCase> {};

TEST_P(StreamHeadLate, GoesOutAloneWhenTheFirstPieceIsLate) {
    const LateCase& c = GetParam();
    ASSERT_NE(port, 0);
    auto body = next_body();
    RawClient client(port);
    client.send(c.request);
    ASSERT_TRUE(client.read_until("\r\n\r\n")) << "no head while the body had nothing to send";
    const std::string head = client.data();
    EXPECT_TRUE(head.starts_with(c.status_line)) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "a piece came with the head: " << head;

    EXPECT_TRUE(body.send("data: one\n\n"));
    body = {};
    auto all = client.read_until_closed();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->substr(head.size()), c.rest);
}

// HTTP/1.0 has no chunks: the head alone, then the piece as it is, then the
// connection closes.
INSTANTIATE_TEST_SUITE_P(
    Versions, StreamHeadLate,
    ::testing::Values(LateCase{"http11", "GET /events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                               "HTTP/1.1 200 OK\r\n", "b\r\ndata: one\n\n\r\n0\r\n\r\n"},
                      LateCase{"http10", "GET /events HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n", "data: one\n\n"}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

