// The DevTools client against a scripted peer (for the frames a browser
// never sends) and against chromium.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "browser/browser_support.hpp"
#include "browser/ws_peer.hpp"
#include "corvane_tools/browser/cdp.hpp"
#include "corvane_tools/browser/session.hpp"

using namespace corvane;
using namespace corvane::tools;
using corvane::tools::testkit::BrowserTest;
using corvane::tools::testkit::ScriptedWsPeer;
using corvane::tools::testkit::WsPeerConnection;
namespace asio = boost::asio;

namespace {

using Calls = std::vector<std::pair<std::string, Json>>;

// Connects to the peer and makes the calls one after the other: the result
// text (compact JSON) or the error of each.
std::vector<std::string> make_calls(const ScriptedWsPeer& peer, Calls calls,
                                    std::chrono::milliseconds reply_wait = std::chrono::seconds(10),
                                    bool* timed_out = nullptr) {
    // The coroutine captures by reference, which holds because `run` hands back the finished
    // vector before the arguments of `make_calls` go out of scope.
    return corvane::testkit::run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto connection = co_await browser::CdpConnection::connect(peer.url(), reply_wait);
        // A failed connection gives a single entry with its reason, so the caller's comparison
        // fails with a readable text.
        if (!connection) co_return std::vector<std::string>{"connect: " + connection.error()};
        for (auto& [method, params] : calls) {
            // An error does not end the loop. Later calls go out on the same connection, which
            // lets a test check that it is still usable after a bad frame.
            auto result = co_await browser::cdp_call(*connection, method, std::move(params));
            out.push_back(result ? to_json_text(*result) : result.error());
        }
        if (timed_out) *timed_out = connection->timed_out();
        co_return out;
    }());
}

}  // namespace

TEST(CdpClient, RequestsAreNumberedAndRepliesFound) {
    std::vector<std::string> requests;
    // Before the first reply the client has to pass over an event, a reply with a foreign id and a
    // binary frame. For the second, neither 2.0 nor -2 counts as the id 2, and the matching reply
    // has no result, which reads as null.
    ScriptedWsPeer peer([&](WsPeerConnection& c) -> asio::awaitable<void> {
        requests.push_back(co_await c.read_text());
        co_await c.send_text(R"({"method":"Page.loadEventFired","params":{}})");
        co_await c.send_text(R"({"id":7,"result":"someone else's"})");
        co_await c.send_binary("\x01\x02");
        co_await c.send_text(R"({"id":1,"result":{"a":1}})");
        requests.push_back(co_await c.read_text());
        co_await c.send_text(R"({"id":2.0,"result":"written as a fraction"})");
        co_await c.send_text(R"({"id":-2,"result":"negative"})");
        co_await c.send_text(R"({"id":2})");
        requests.push_back(co_await c.read_text());
        co_await c.send_text(R"({"id":3,"error":{"message":5}})");
        requests.push_back(co_await c.read_text());
        // An `error` key makes the reply a failure even when it is null and a result stands beside
        // it. Where it offers no message text, as here and in the third reply, the error reads
        // "unknown".
        co_await c.send_text(R"({"id":4,"error":null,"result":1})");
        requests.push_back(co_await c.read_text());
        co_await c.send_text(R"({"id":5,"error":{"code":-32000,"message":"No target"}})");
    });
    const auto results = make_calls(peer, {{"A.one", Json::object()},
                                           {"A.two", Json{{"x", 1}}},
                                           {"A.three", Json::object()},
                                           {"A.four", Json::object()},
                                           {"A.five", Json::array()}});
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(results, (std::vector<std::string>{R"({"a":1})", "null", "CDP A.three: unknown",
                                                 "CDP A.four: unknown", "CDP A.five: No target"}));
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0], R"({"id":1,"method":"A.one","params":{}})");
    EXPECT_EQ(requests[1], R"({"id":2,"method":"A.two","params":{"x":1}})");
    // The parameters are sent as given, so an array stays an array.
    EXPECT_EQ(requests[4], R"({"id":5,"method":"A.five","params":[]})");
}

TEST(CdpClient, PingsWhileWaitingAreAnswered) {
    std::vector<std::string> pongs;
    ScriptedWsPeer peer([&](WsPeerConnection& c) -> asio::awaitable<void> {
        (void)co_await c.read_text();
        // The ping arrives while the client waits for reply 1, so it must be answered in the
        // middle of that wait. Frames keep their order on the connection, so once the second
        // request has been read the pong is in as well, and copying the list any earlier could
        // miss it.
        co_await c.ping("still there?");
        co_await c.send_text(R"({"id":1,"result":true})");
        // The pong comes in before the next request.
        (void)co_await c.read_text();
        pongs = c.pongs();
        co_await c.send_text(R"({"id":2,"result":false})");
    });
    EXPECT_EQ(make_calls(peer, {{"A", Json::object()}, {"B", Json::object()}}),
              (std::vector<std::string>{"true", "false"}));
    EXPECT_EQ(pongs, std::vector<std::string>{"still there?"});
}

TEST(CdpClient, BrokenFramesAndEndedConnections) {
    ScriptedWsPeer garbled([](WsPeerConnection& c) -> asio::awaitable<void> {
        (void)co_await c.read_text();
        // The broken frame ends the call that was waiting, but neither the connection nor the
        // numbering: the next request has the id 2 and gets its reply.
        co_await c.send_text("this is not JSON");
        (void)co_await c.read_text();
        co_await c.send_text(R"({"id":2,"result":"still usable"})");
    });
    const auto parsed = make_calls(garbled, {{"A", Json::object()}, {"B", Json::object()}});
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].rfind("cdp parse: ", 0), 0u) << parsed[0];
    EXPECT_EQ(parsed[1], "\"still usable\"");

    ScriptedWsPeer closing([](WsPeerConnection& c) -> asio::awaitable<void> {
        (void)co_await c.read_text();
        // The close comes while a call is waiting, which must end with an error at once and not
        // sit out the reply wait.
        co_await c.close();
    });
    EXPECT_EQ(make_calls(closing, {{"A", Json::object()}}), std::vector<std::string>{"cdp websocket closed"});
}

TEST(CdpClient, AnUnansweredRequestTimesOut) {
    // The second read receives nothing. It keeps the peer's end open, so that the client meets
    // silence and not a closed connection, which would give a different error.
    ScriptedWsPeer silent([](WsPeerConnection& c) -> asio::awaitable<void> {
        (void)co_await c.read_text();
        (void)co_await c.read_text();
    });
    bool timed_out = false;
    EXPECT_EQ(make_calls(silent, {{"Runtime.evaluate", Json::object()}}, std::chrono::milliseconds(250), &timed_out),
              std::vector<std::string>{"cdp timeout: Runtime.evaluate gave no reply within 0.25s"});
    // The flag lets a caller tell a timeout from other failures without reading the error text.
    EXPECT_TRUE(timed_out);
}

TEST_F(BrowserTest, EvaluateOnAPage) {
    auto values = corvane::testkit::run([]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto session = co_await browser::PageSession::open();
        if (!session) co_return std::vector<std::string>{session.error()};
        // A promise is awaited and its value returned, and `undefined` comes back as null. The
        // object literal needs its parentheses, or JavaScript would read it as a block. A thrown
        // error and a rejected promise are reported alike, and the session goes on to the next
        // expression after either.
        for (const char* expression :
             {"new Promise(r => setTimeout(() => r(5), 20))", "undefined", "({b: [1, 'x'], a: null})",
              "(() => { throw new Error('boom'); })()", "Promise.reject(new RangeError('late'))"}) {
            auto value = co_await session->evaluate(expression);
            out.push_back(value ? to_json_text(*value) : value.error());
        }
        co_return out;
    }());
    // If the session fails to open there is only one entry, so the size is checked before
    // indexing.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], "5");
    EXPECT_EQ(values[1], "null");
    // The keys keep the page's order here, with `b` before `a`.
    EXPECT_EQ(values[2], R"({"b":[1,"x"],"a":null})");
    // Only the start is compared, since the browser may append a stack trace to the message.
    EXPECT_EQ(values[3].rfind("page script error: Error: boom", 0), 0u) << values[3];
    EXPECT_EQ(values[4].rfind("page script error: RangeError: late", 0), 0u) << values[4];
}
