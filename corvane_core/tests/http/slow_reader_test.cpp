// A streamed body whose reader falls behind: what waits for the reader stays
// bounded, the server is held back at the socket, and the body arrives whole
// and in order once the reader goes on.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "corvane/http/client.hpp"
#include "http/body_flow.hpp"
#include "support/client_over.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;

namespace {

using testkit::client_options;

class HttpClientReadingOver : public testkit::ClientOver {};
INSTANTIATE_TEST_SUITE_P(Connections, HttpClientReadingOver, CORVANE_EACH_CONNECTION);

constexpr std::size_t kPieceBytes = 64 * 1024;
// Far more than the socket buffers of both ends hold: a server that is not
// held back writes it all while the reader stands still.
constexpr std::size_t kPieces = 768;  // 48 MiB
constexpr std::uint64_t kBound = 256 * 1024;  // the client's default

// Piece i: its number, then one letter over and over.
std::string piece(std::size_t i) {
    char number[16];
    std::snprintf(number, sizeof number, "[%06zu]", i);
    std::string out(number);
    out.resize(kPieceBytes, static_cast<char>('a' + i % 26));
    return out;
}

std::string whole_body() {
    std::string out;
    out.reserve(kPieces * kPieceBytes);
    for (std::size_t i = 0; i < kPieces; ++i) out += piece(i);
    return out;
}

// The large body; `written` counts the pieces the server has started to write.
ScriptedResponse large(std::atomic<std::size_t>& written) {
    ScriptedResponse r;
    r.content_type = "application/octet-stream";
    for (std::size_t i = 0; i < kPieces; ++i) r.chunks.push_back(piece(i));
    r.before_chunk = [&written](std::size_t i) { written.store(i + 1); };
    return r;
}

// What a reader that took one piece and then stood still saw.
struct Stalled {
    std::optional<http::StreamedResponse> response;  // none: the request failed (`text` says why)
    std::string text;                                // what the reader took
    std::uint64_t most_waiting = 0;                  // the most that ever waited for it
    std::size_t written = 0;                         // pieces the server got to meanwhile
};

// Sends the request, takes one piece of the body and then takes nothing
// until the transfer has stood still (nothing more waiting, the server no
// further) for a while, and for `at_least` in all; watches what waits.
boost::asio::awaitable<Stalled> take_one_and_stall(http::ClientOptions options, std::string url,
                                                   const std::atomic<std::size_t>& written,
                                                   std::chrono::milliseconds at_least) {
    Stalled out;
    const http::Client client(std::move(options));
    http::Request request;
    request.url = std::move(url);
    auto response = co_await client.send(std::move(request));
    if (!response) {
        out.text = "error:" + response.error();
        co_return out;
    }
    auto first = co_await response->body.recv();
    if (first && std::holds_alternative<http::BodyBytes>(*first)) out.text = std::get<http::BodyBytes>(*first).data;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t last_waiting = 0;
    std::size_t last_written = 0;
    int still = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::uint64_t waiting = response->body.waiting_bytes();
        const std::size_t now_written = written.load();
        out.most_waiting = std::max(out.most_waiting, waiting);
        still = waiting == last_waiting && now_written == last_written ? still + 1 : 0;
        last_waiting = waiting;
        last_written = now_written;
        if (now_written == kPieces) break;  // nothing held the server back
        if (still >= 40 && std::chrono::steady_clock::now() - start >= at_least) break;
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    out.written = written.load();
    out.response = std::move(*response);
    co_return out;
}

// Takes the rest of the body: its bytes, then "|end" or "|error:" and the failure.
boost::asio::awaitable<std::string> take_rest(http::BodyReceiver& body) {
    std::string out;
    for (;;) {
        auto item = co_await body.recv();
        if (!item) co_return out + "|closed";
        if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
            out += bytes->data;
            continue;
        }
        if (auto* failure = std::get_if<http::BodyError>(&*item)) co_return out + "|error:" + failure->message;
        co_return out + "|end";
    }
}

TEST(HttpBodyFlow, ThePiecesWaitingAreBoundedAndTheReaderWakesTheTransferAtHalf) {
    http::detail::BodyFlow flow(100);
    int wakes = 0;
    flow.on_wake([&wakes] { ++wakes; });
    EXPECT_TRUE(flow.admit(150));  // larger than the bound, but nothing waits
    EXPECT_FALSE(flow.admit(1));
    flow.took(150);
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(flow.admit(60));
    EXPECT_TRUE(flow.admit(40));  // exactly the bound
    EXPECT_FALSE(flow.admit(1));
    EXPECT_FALSE(flow.admit(1));  // held twice, woken once
    flow.took(40);
    EXPECT_EQ(wakes, 1);  // 60 still wait: more than half
    flow.took(10);
    EXPECT_EQ(wakes, 2);
    flow.took(50);
    EXPECT_EQ(wakes, 2);  // nothing was held since
    EXPECT_EQ(flow.waiting(), 0u);
}

TEST(HttpBodyFlow, ABufferTheReaderHandsBackCarriesTheNextPiece) {
    http::detail::BodyFlow flow(1000);
    const auto small = std::string().capacity();
    std::string first;
    ASSERT_TRUE(flow.admit(100, first));
    EXPECT_EQ(first.capacity(), small);  // none handed back yet
    std::string spare(200, 'x');
    const char* kept = spare.data();
    flow.took(100, spare);
    EXPECT_EQ(spare.capacity(), small);  // kept for the transfer
    std::string larger(300, 'y');
    const char* kept_larger = larger.data();
    flow.took(0, larger);
    EXPECT_EQ(larger.data(), kept);  // the larger one is kept, the other given back
    std::string next;
    ASSERT_TRUE(flow.admit(100, next));
    EXPECT_EQ(next.data(), kept_larger);
    flow.took(100);
    std::string held;
    ASSERT_TRUE(flow.admit(1000));
    EXPECT_FALSE(flow.admit(1, held));  // a held piece takes no buffer
    EXPECT_EQ(held.capacity(), small);
}

// The reader stands still after one piece, longer than an idle limit when
// there is one, then reads on: the bound held while it stood still, the
// server was held back, and every byte came in order, with the end, the
// idle limit and the body cap as ever.
TEST_P(HttpClientReadingOver, ASlowReaderHoldsTheBodyBackAndStillGetsEveryByteInOrder) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> idle;
        std::optional<std::uint64_t> max_body_bytes;
        bool hold_open;       // the server stays silent after the body
        const char* outcome;  // what ends the body
    };
    const std::vector<Case> cases = {
        {"no idle limit", std::nullopt, std::nullopt, false, "|end"},
        // Held for longer than the limit without failing; once the body is
        // in, the silence after it ends the transfer.
        {"an idle limit shorter than the stall", std::chrono::milliseconds(200), std::nullopt, true,
         "|error:the server sent nothing for 200 ms"},
        {"a body cap past the bound", std::nullopt, 2 * 1024 * 1024, false,
         "|error:response larger than 2097152 bytes"},
    };
    const std::string expected = whole_body();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server;
        std::atomic<std::size_t> written{0};
        auto r = large(written);
        r.hold_open = c.hold_open;
        server.enqueue(r);
        http::ClientOptions options = client_options();
        options.idle_timeout = c.idle;
        options.max_body_bytes = c.max_body_bytes;
        const auto stall = c.idle ? *c.idle * 3 : std::chrono::milliseconds(0);
        const auto [stalled, rest] = testkit::run(
            [](http::ClientOptions options, std::string url, const std::atomic<std::size_t>& written,
               std::chrono::milliseconds stall) -> boost::asio::awaitable<std::pair<Stalled, std::string>> {
                Stalled stalled = co_await take_one_and_stall(std::move(options), std::move(url), written, stall);
                if (!stalled.response) co_return std::pair{std::move(stalled), std::string()};
                std::string rest = co_await take_rest(stalled.response->body);
                co_return std::pair{std::move(stalled), std::move(rest)};
            }(options, server.base_url(), written, stall));
        ASSERT_TRUE(stalled.response) << stalled.text;
        EXPECT_GT(stalled.most_waiting, 0u);
        EXPECT_LE(stalled.most_waiting, kBound);
        EXPECT_LT(stalled.written, kPieces);  // the server was held back at the socket
        ASSERT_TRUE(rest.ends_with(c.outcome)) << rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 200));
        const std::string body = stalled.text + rest.substr(0, rest.size() - std::string(c.outcome).size());
        if (c.max_body_bytes) {
            EXPECT_LE(body.size(), *c.max_body_bytes);
            EXPECT_GT(body.size(), *c.max_body_bytes - kPieceBytes);
            EXPECT_TRUE(expected.starts_with(body));
        } else {
            EXPECT_EQ(body.size(), expected.size());
            EXPECT_TRUE(body == expected);  // in order, nothing lost or twice
        }
    }
}

// Several held bodies on one thread, their readers taking a little in turn
// and pausing between: each transfer goes on whenever its own reader has
// caught up, whatever the others do meanwhile, and every body ends whole.
TEST_P(HttpClientReadingOver, HeldBodiesOnOneThreadGoOnInTurnAndEndWhole) {
    constexpr std::size_t kStreams = 4;
    constexpr std::size_t kStreamPieces = 48;  // 3 MiB each
    FakeChatServer server;
    for (std::size_t n = 0; n < kStreams; ++n) {
        ScriptedResponse r;
        r.content_type = "application/octet-stream";
        for (std::size_t i = 0; i < kStreamPieces; ++i) r.chunks.push_back(piece(i));
        server.enqueue(r);
    }
    std::string expected;
    for (std::size_t i = 0; i < kStreamPieces; ++i) expected += piece(i);
    const auto bodies = testkit::run([](std::string url) -> boost::asio::awaitable<std::vector<std::string>> {
        const http::Client client(client_options());
        std::vector<http::StreamedResponse> responses;
        for (std::size_t n = 0; n < kStreams; ++n) {
            http::Request request;
            request.url = url;
            auto response = co_await client.send(std::move(request));
            if (!response) co_return std::vector<std::string>{"error:" + response.error()};
            responses.push_back(std::move(*response));
        }
        std::vector<std::string> out(kStreams);
        std::vector<bool> over(kStreams, false);
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (std::size_t left = kStreams; left > 0;) {
            // Each reader takes a few pieces, then all stand still a moment:
            // every transfer is held and let go on again and again.
            for (std::size_t n = 0; n < kStreams; ++n) {
                for (int k = 0; k < 3 && !over[n]; ++k) {
                    auto item = co_await responses[n].body.recv();
                    if (item && std::holds_alternative<http::BodyBytes>(*item)) {
                        out[n] += std::get<http::BodyBytes>(*item).data;
                        continue;
                    }
                    out[n] += item && std::holds_alternative<http::BodyEnd>(*item) ? "|end" : "|failed";
                    over[n] = true;
                    --left;
                }
            }
            timer.expires_after(std::chrono::milliseconds(2));
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        co_return out;
    }(server.base_url()));
    ASSERT_EQ(bodies.size(), kStreams) << bodies.front();
    for (const auto& body : bodies) {
        ASSERT_TRUE(body.ends_with("|end")) << body.size();
        EXPECT_TRUE(body == expected + "|end");
    }
}

// A held transfer whose reader lets go of the body ends at once; one whose
// reader discards the rest reads it to its end and keeps the connection.
TEST_P(HttpClientReadingOver, AReaderThatLetsGoOfAHeldBodyEndsTheTransferOrHasTheRestDiscarded) {
    struct Case {
        const char* name;
        bool discard;
        const char* outcome;  // what the reader gets after letting go ("" when it drops the body)
    };
    const std::vector<Case> cases = {
        {"dropped", false, ""},
        {"the rest discarded", true, "|end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server;
        std::atomic<std::size_t> written{0};
        server.enqueue(large(written));
        ScriptedResponse next;
        next.content_type = "text/plain";
        next.chunks = {"next"};
        server.enqueue(next);
        const auto got = testkit::run([](std::string url, const std::atomic<std::size_t>& written,
                                         bool discard) -> boost::asio::awaitable<std::string> {
            std::string out;
            {
                Stalled stalled = co_await take_one_and_stall(client_options(), url, written, std::chrono::milliseconds(0));
                if (!stalled.response) co_return stalled.text;
                if (stalled.written == kPieces) co_return "the server was not held back";
                if (!discard) co_return "dropped";  // the response, body and all, goes here
                stalled.response->discard_rest(kPieces * kPieceBytes, std::chrono::seconds(60));
                // What waited already, then the end.
                std::string rest = co_await take_rest(stalled.response->body);
                out = rest.substr(rest.rfind('|'));
            }
            const http::Client client(client_options());
            http::Request request;
            request.url = url;
            auto second = co_await client.send(std::move(request));
            if (!second) co_return out + " error:" + second.error();
            co_return out + " " + co_await second->read_all();
        }(server.base_url(), written, c.discard));
        if (!c.discard) {
            EXPECT_EQ(got, "dropped");
            // The server's blocked write fails once the connection is gone.
            EXPECT_TRUE(testkit::eventually([&] { return server.closed_count() == 1; }));
            EXPECT_LT(written.load(), kPieces);
        } else {
            EXPECT_EQ(got, std::string(c.outcome) + " next");
            EXPECT_EQ(written.load(), kPieces);
            EXPECT_EQ(server.connection_count(), 1u);  // the connection was kept
        }
    }
}

}  // namespace
