#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "corvane/async/serial.hpp"
#include "corvane/http/client.hpp"
#include "corvane/platform/idle_descriptors.hpp"
#include "support/client_over.hpp"
#include "support/fake_chat_server.hpp"
#include "support/fake_h2_server.hpp"
#include "support/status_and_body.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;

namespace {

using testkit::client_options;

class HttpClientOver : public testkit::ClientOver {};
INSTANTIATE_TEST_SUITE_P(Connections, HttpClientOver, CORVANE_EACH_CONNECTION);

// The status and the body (or "error:" and the failure) of one GET.
boost::asio::awaitable<std::string> fetch(http::ClientOptions options, std::string url) {
    const http::Client client(std::move(options));
    http::Request request;
    request.url = std::move(url);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return "error:" + response.error();
    co_return co_await testkit::status_and_body(*response);
}

std::string get(const http::ClientOptions& options, const std::string& url) {
    return testkit::run(fetch(options, url));
}

// The status and the body (or "error:" and the failure) of one request with
// a small body, on the caller's context (and its kept connections).
boost::asio::awaitable<std::string> exchange(std::string method, std::string url,
                                             http::ClientOptions options = client_options()) {
    const http::Client client(std::move(options));
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = R"({"n":1})";
    auto response = co_await client.send(std::move(request));
    if (!response) co_return "error:" + response.error();
    co_return std::to_string(response->status) + " " + co_await response->read_all();
}

// Waits on the caller's context, without holding it, until another thread
// makes the condition true (false after a generous while).
boost::asio::awaitable<bool> until(std::function<bool()> condition) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int i = 0; i < 6000 && !condition(); ++i) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return condition();
}

ScriptedResponse text(std::vector<std::string> chunks) {
    ScriptedResponse r;
    r.content_type = "text/plain";
    r.chunks = std::move(chunks);
    return r;
}

// Waits (at most a generous while, so a fault fails instead of hanging) for
// something another thread makes true.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A gate threads of the fake server wait at until the test opens it.
class Gate {
public:
    // Waits until opened; false when it never was.
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST_P(HttpClientOver, ConnectToPinsTheConnectionAndKeepsTheUrlsHost) {
    FakeChatServer server;
    server.enqueue(text({"pinned"}));
    http::ClientOptions options = client_options();
    options.connect_to = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port());
    // No resolver knows this name: the connection can only go to the pinned address.
    EXPECT_EQ(get(options, "http://pinned.invalid/page"), "200 pinned");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("host"), "pinned.invalid");
    EXPECT_EQ(server.requests()[0].target, "/page");
}

TEST_P(HttpClientOver, BodyOverTheCapEndsWithABodyError) {
    FakeChatServer server;
    server.enqueue(text({"12345", "67890"}));
    server.enqueue(text({"12345", "67890"}));
    http::ClientOptions options = client_options();
    options.max_body_bytes = 10;
    EXPECT_EQ(get(options, server.base_url()), "200 1234567890");
    options.max_body_bytes = 7;
    const std::string capped = get(options, server.base_url());
    EXPECT_TRUE(capped.ends_with("|error:response larger than 7 bytes")) << capped;
    EXPECT_LE(capped.size(), std::string("200 12345|error:response larger than 7 bytes").size()) << capped;
}

TEST_P(HttpClientOver, BodyPiecesArriveWhileTheResponseIsStillBeingWritten) {
    FakeChatServer server;
    // The server writes the second piece only after the client has read the first.
    Gate first_read;
    auto r = text({"first", "second"});
    r.headers = {{"X-Trace", "abc"}};
    r.before_chunk = [&](std::size_t i) {
        if (i == 1) first_read.wait();
    };
    server.enqueue(r);
    const auto out = testkit::run([](std::string url, Gate& gate) -> boost::asio::awaitable<std::string> {
        const http::Client client(client_options());
        http::Request request;
        request.url = std::move(url);
        auto response = co_await client.send(std::move(request));
        if (!response) co_return "error:" + response.error();
        std::string out;
        for (const auto& [k, v] : response->headers)
            if (k == "X-Trace") out += "trace=" + v + " ";
        for (;;) {
            auto item = co_await response->body.recv();
            if (!item) break;
            if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
                out += "[" + bytes->data + "]";
                gate.open();
                continue;
            }
            if (std::holds_alternative<http::BodyEnd>(*item)) out += " end";
            break;
        }
        co_return out;
    }(server.base_url(), first_read));
    EXPECT_EQ(out, "trace=abc [first][second] end");
}

// Holds the fake server's answers until `count` requests have arrived, so
// that that many transfers are open at once.
class AllArrived {
public:
    explicit AllArrived(std::size_t count) : count_(count) {}

    // What an answer runs before its head: counts its request in, then
    // waits (a generous while at most) for the others.
    std::function<void()> wait_for_the_rest() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++arrived_;
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= count_; });
        };
    }
    std::size_t arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    const std::size_t count_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t arrived_ = 0;
};

TEST_P(HttpClientOver, ManySlowStreamsRunAtOnceOnOneThread) {
    constexpr std::size_t kStreams = 200;
    FakeChatServer server;
    // No response starts before every request has arrived: all transfers are
    // open at the same time, on an I/O context run by this thread alone.
    AllArrived all(kStreams);
    for (std::size_t i = 0; i < kStreams; ++i) {
        auto r = text({"a", "b", "c"});
        r.delay_between_chunks = std::chrono::milliseconds(5);
        r.before_head = all.wait_for_the_rest();
        server.enqueue(r);
    }
    boost::asio::io_context io;
    std::vector<std::string> results(kStreams);
    for (std::size_t i = 0; i < kStreams; ++i)
        boost::asio::co_spawn(
            io, [](std::string url, std::string& out) -> boost::asio::awaitable<void> {
                out = co_await fetch(client_options(), url);
            }(server.base_url(), results[i]),
            boost::asio::detached);
    io.run();
    EXPECT_EQ(all.arrived(), kStreams);
    for (const auto& r : results) EXPECT_EQ(r, "200 abc");
}

TEST_P(HttpClientOver, ConnectionsAreKeptForLaterRequests) {
    FakeChatServer server;
    for (int i = 0; i < 7; ++i) server.enqueue(text({"ok" + std::to_string(i)}));
    const std::string url = server.base_url();
    const auto port = server.port();
    const auto counts = testkit::run([](std::string url, std::uint16_t port,
                                        FakeChatServer& server) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto step = [&](const std::string& result) {
            seen.push_back(result + " conns=" + std::to_string(server.connection_count()));
        };
        for (int i = 0; i < 3; ++i) step(co_await fetch(client_options(), url));
        // Another client with its own options shares the kept connection.
        http::ClientOptions other = client_options();
        other.timeout = std::chrono::seconds(5);
        step(co_await fetch(other, url));
        // A pinned client neither takes a kept connection nor leaves one behind.
        http::ClientOptions pinned = client_options();
        pinned.connect_to = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
        step(co_await fetch(pinned, url));
        step(co_await fetch(pinned, url));
        step(co_await fetch(client_options(), url));
        co_return seen;
    }(url, port, server));
    EXPECT_EQ(counts, (std::vector<std::string>{"200 ok0 conns=1", "200 ok1 conns=1", "200 ok2 conns=1",
                                                "200 ok3 conns=1", "200 ok4 conns=2", "200 ok5 conns=3",
                                                "200 ok6 conns=3"}));
}

// A connection waits between requests without its read buffer and takes
// one again for the next answer: heads and bodies longer than the usual
// buffer, and short ones after them, all on one connection.
TEST_P(HttpClientOver, AKeptConnectionReadsAnswersOfEverySizeAgain) {
    FakeChatServer server;
    const std::string long_value(40 * 1024, 'h');
    const std::string long_body(100 * 1024, 'b');
    auto long_head = text({"after a long head"});
    long_head.headers = {{"X-Long", long_value}};
    server.enqueue(long_head);
    server.enqueue(text({"short"}));
    server.enqueue(text({long_body}));
    server.enqueue(long_head);
    server.enqueue(text({"short again"}));
    const auto seen = testkit::run([](std::string url, FakeChatServer& server)
                                       -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (int i = 0; i < 5; ++i) {
            auto result = co_await fetch(client_options(), url);
            if (result.size() > 64) result = result.substr(0, 8) + "..." + std::to_string(result.size());
            out.push_back(result + " conns=" + std::to_string(server.connection_count()));
        }
        co_return out;
    }(server.base_url(), server));
    EXPECT_EQ(seen, (std::vector<std::string>{"200 after a long head conns=1", "200 short conns=1",
                                              "200 bbbb..." + std::to_string(4 + long_body.size()) + " conns=1",
                                              "200 after a long head conns=1", "200 short again conns=1"}));
}

// The connections of a busy moment stay for the next one, when the
// transfers between were fewer: curl by itself keeps four for each transfer
// that runs when a connection comes back, and would close the others.
TEST_P(HttpClientOver, TheConnectionsOfABusyMomentAreKeptWhileFewerTransfersRun) {
    constexpr std::size_t kAtOnce = 8;
    FakeChatServer server;
    // The first round's answers start once every request of it is in, and
    // end one after another.
    AllArrived all(kAtOnce);
    for (std::size_t i = 0; i < kAtOnce; ++i) {
        auto r = text({"a", "b"});
        r.delay_between_chunks = std::chrono::milliseconds(5 * (i + 1));
        r.before_head = all.wait_for_the_rest();
        server.enqueue(r);
    }
    for (std::size_t i = 0; i < 2 * kAtOnce; ++i) server.enqueue(text({"ok"}));
    const std::string url = server.base_url();
    boost::asio::io_context io;
    std::vector<std::string> first(kAtOnce), second(kAtOnce);
    std::string alone;
    boost::asio::co_spawn(
        io,
        [](std::string url, std::vector<std::string>& first, std::string& alone,
           std::vector<std::string>& second) -> boost::asio::awaitable<void> {
            auto ex = co_await boost::asio::this_coro::executor;
            const auto round = [&](std::vector<std::string>& out) -> boost::asio::awaitable<void> {
                std::size_t done = 0;
                boost::asio::steady_timer all(ex, std::chrono::steady_clock::time_point::max());
                for (auto& r : out)
                    boost::asio::co_spawn(
                        ex,
                        [&]() -> boost::asio::awaitable<void> {
                            r = co_await fetch(client_options(), url);
                            if (++done == out.size()) all.cancel();
                        },
                        boost::asio::detached);
                co_await all.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            };
            co_await round(first);
            alone = co_await fetch(client_options(), url);  // one transfer at a time
            co_await round(second);
        }(url, first, alone, second),
        boost::asio::detached);
    io.run();
    for (const auto& r : first) EXPECT_EQ(r, "200 ab");
    EXPECT_EQ(alone, "200 ok");
    for (const auto& r : second) EXPECT_EQ(r, "200 ok");
    EXPECT_EQ(server.connection_count(), kAtOnce);
}

// A body larger than the socket takes at once has curl wait to write; the
// kept connection then streams the next answer piece by piece.
TEST_P(HttpClientOver, AConnectionThatWaitedToWriteGoesOnReadingTheNextAnswer) {
    FakeChatServer server;
    server.enqueue(text({"stored"}));
    auto paced = text({"a", "b", "c", "d"});
    paced.delay_between_chunks = std::chrono::milliseconds(20);
    server.enqueue(paced);
    const std::string big(32u << 20, 'x');
    const std::string url = server.base_url();
    const auto seen = testkit::run([](std::string url, std::string big,
                                      FakeChatServer& server) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        const http::Client client(client_options());
        http::Request upload;
        upload.method = "POST";
        upload.url = url;
        upload.body = std::move(big);
        auto first = co_await client.send(std::move(upload));
        if (!first) {
            out.push_back("error:" + first.error());
            co_return out;
        }
        const std::string stored = co_await first->read_all();
        out.push_back(std::to_string(first->status) + " " + stored);
        http::Request next;
        next.url = url;
        auto second = co_await client.send(std::move(next));
        if (!second) {
            out.push_back("error:" + second.error());
            co_return out;
        }
        std::string pieces;
        while (auto item = co_await second->body.recv()) {
            if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
                pieces += bytes->data + "|";
                continue;
            }
            if (auto* failure = std::get_if<http::BodyError>(&*item)) pieces += "error:" + failure->message;
            break;
        }
        out.push_back(std::to_string(second->status) + " " + pieces + " conns=" +
                      std::to_string(server.connection_count()));
        co_return out;
    }(url, big, server));
    EXPECT_EQ(seen, (std::vector<std::string>{"200 stored", "200 a|b|c|d| conns=1"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, big);
}

// On a context that one thread runs, a request started there goes out before
// its sender waits, not after what the thread has queued meanwhile: here the
// thread is held from then on, and the server still gets the request.
TEST_P(HttpClientOver, ARequestStartedOnItsEnginesOwnThreadGoesOutAtOnce) {
    FakeChatServer server;
    server.enqueue(text({"warm"}));
    server.enqueue(text({"at once"}));
    const std::string url = server.base_url();
    boost::asio::io_context io;
    async::mark_one_thread(io);
    std::string first, second;
    bool arrived_while_held = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            first = co_await fetch(client_options(), url);  // leaves a kept connection
            auto ex = co_await boost::asio::this_coro::executor;
            boost::asio::co_spawn(
                ex, [&]() -> boost::asio::awaitable<void> { second = co_await fetch(client_options(), url); }, boost::asio::detached);
            arrived_while_held = eventually([&] { return server.request_count() == 2; });
        },
        boost::asio::detached);
    io.run();
    EXPECT_EQ(first, "200 warm");
    EXPECT_TRUE(arrived_while_held);
    EXPECT_EQ(second, "200 at once");
}

// When the process runs short of descriptors the kept connections close:
// at once on an engine with no transfer, once the last one ends on a busy
// one; the next request opens a fresh connection.
TEST_P(HttpClientOver, KeptConnectionsCloseWhenTheProcessRunsShortOfDescriptors) {
    FakeChatServer server;
    server.enqueue(text({"one"}));
    auto slow = text({"a", "b", "c"});
    slow.delay_between_chunks = std::chrono::milliseconds(100);
    server.enqueue(slow);
    server.enqueue(text({"three"}));
    const std::string url = server.base_url();
    const auto seen = testkit::run([](std::string url, FakeChatServer& server)
                                       -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto step = [&](const std::string& result) {
            out.push_back(result + " conns=" + std::to_string(server.connection_count()) +
                          " closed=" + std::to_string(server.closed_count()));
        };
        step(co_await fetch(client_options(), url));
        platform::release_idle_descriptors();
        if (!co_await until([&server] { return server.closed_count() == 1; })) out.push_back("kept while idle");
        // Busy when asked: its transfer runs to its end on the connection.
        const http::Client client(client_options());
        http::Request request;
        request.url = url;
        auto response = co_await client.send(std::move(request));
        if (!response) co_return std::vector<std::string>{"error:" + response.error()};
        platform::release_idle_descriptors();
        step(std::to_string(response->status) + " " + co_await response->read_all());
        if (!co_await until([&server] { return server.closed_count() == 2; })) out.push_back("kept after the transfer");
        step(co_await fetch(client_options(), url));
        co_return out;
    }(url, server));
    ASSERT_EQ(seen.size(), 3u) << seen.back();
    EXPECT_EQ(seen[0], "200 one conns=1 closed=0");
    EXPECT_TRUE(seen[1].starts_with("200 abc conns=2 ")) << seen[1];
    EXPECT_EQ(seen[2], "200 three conns=3 closed=2");
}

TEST_P(HttpClientOver, LettingGoOfTheResponseEndsTheTransferAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::size_t read_pieces;  // pieces the client reads before it lets go
    };
    const std::vector<Case> cases = {
        {"mid-stream", {"piece"}, 1},
        {"quiet long poll", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server;
        auto r = text(c.chunks);
        r.hold_open = true;  // the server never ends the body by itself
        server.enqueue(r);
        const auto got = testkit::run([](std::string url, std::size_t pieces) -> boost::asio::awaitable<std::string> {
            const http::Client client(client_options());
            http::Request request;
            request.url = std::move(url);
            auto response = co_await client.send(std::move(request));
            if (!response) co_return "error:" + response.error();
            std::string out = std::to_string(response->status);
            for (std::size_t i = 0; i < pieces; ++i) {
                auto item = co_await response->body.recv();
                if (item && std::holds_alternative<http::BodyBytes>(*item))
                    out += " " + std::get<http::BodyBytes>(*item).data;
            }
            co_return out;  // the response, body receiver and all, goes here
        }(server.base_url(), c.read_pieces));
        EXPECT_EQ(got, c.read_pieces ? "200 piece" : "200");
        EXPECT_TRUE(eventually([&] { return server.abandoned_count() == 1; }));
    }
}

TEST_P(HttpClientOver, DiscardingTheRestOfABodyKeepsTheConnectionWhenTheRestIsShortAndPrompt) {
    struct Case {
        const char* name;
        std::vector<std::string> rest;  // what the body holds after the piece its reader took
        bool hold_open;                 // the body never ends
        std::size_t max_bytes;
        std::chrono::milliseconds max_wait;
        std::size_t connections;  // once a second request has been answered
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {"a short rest that comes later", {"tail-1", "tail-2"}, false, 1024, std::chrono::seconds(30), 1, "(end)"},
        {"more than may be read", {std::string(100, 'x')}, true, 50, std::chrono::seconds(30), 2, "(given up)"},
        {"a rest that never ends", {}, true, 1024, std::chrono::milliseconds(50), 2, "(given up)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server;
        Gate rest_may_go;
        auto first = text({"answer"});
        for (const auto& piece : c.rest) first.chunks.push_back(piece);
        first.hold_open = c.hold_open;
        // The rest goes out only once the reader has let go of the body.
        first.before_chunk = [&](std::size_t n) {
            if (n == 1) rest_may_go.wait();
        };
        server.enqueue(first);
        server.enqueue(text({"second"}));
        const auto got = testkit::run([](std::string url, const Case& c, Gate& gate) -> boost::asio::awaitable<std::string> {
            std::string out;
            {
                const http::Client client(client_options());
                http::Request request;
                request.url = url;
                auto response = co_await client.send(std::move(request));
                if (!response) co_return "error:" + response.error();
                auto item = co_await response->body.recv();
                if (item && std::holds_alternative<http::BodyBytes>(*item)) out = std::get<http::BodyBytes>(*item).data;
                response->discard_rest(c.max_bytes, c.max_wait);
                gate.open();
                // Only the end of the transfer comes now: the rest is dropped.
                auto end = co_await response->body.recv();
                out += end && std::holds_alternative<http::BodyEnd>(*end) ? " (end)" : " (given up)";
            }
            co_return out + " " + co_await fetch(client_options(), url);
        }(server.base_url(), c, rest_may_go));
        EXPECT_EQ(got, std::string("answer ") + c.outcome + " 200 second");
        EXPECT_EQ(server.connection_count(), c.connections);
        if (c.hold_open) {
            EXPECT_TRUE(eventually([&] { return server.abandoned_count() == 1; }));
        }
    }
}

TEST_P(HttpClientOver, CancellingTheWaitForTheHeadEndsTheTransfer) {
    FakeChatServer server;
    Gate cancelled;
    auto r = text({"late"});
    r.hold_open = true;
    r.before_head = [&] { cancelled.wait(); };
    server.enqueue(r);
    boost::asio::io_context io;
    boost::asio::cancellation_signal signal;
    std::string outcome = "running";
    boost::asio::co_spawn(io, fetch(client_options(), server.base_url()),
                          boost::asio::bind_cancellation_slot(
                              signal.slot(), [&](std::exception_ptr e, std::string result) {
                                  outcome = e ? "cancelled" : result;
                              }));
    std::thread watcher([&] {
        // Once the request is at the server, cancel from the context's own thread.
        eventually([&] { return server.request_count() == 1; });
        boost::asio::post(io, [&] { signal.emit(boost::asio::cancellation_type::terminal); });
    });
    io.run();
    watcher.join();
    cancelled.open();
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_TRUE(eventually([&] { return server.abandoned_count() == 1; }));
}

TEST_P(HttpClientOver, TimeOutsAndTransportFailuresCarryCurlsMessage) {
    FakeChatServer server;
    Gate release;
    // No head within the time-out.
    auto silent = text({"never"});
    silent.before_head = [&] { release.wait(); };
    server.enqueue(silent);
    // A head, then a body that never ends.
    auto stalled = text({"partial"});
    stalled.hold_open = true;
    server.enqueue(stalled);

    http::ClientOptions quick = client_options();
    quick.timeout = std::chrono::milliseconds(300);
    const std::string head_timeout = get(quick, server.base_url());
    release.open();
    EXPECT_TRUE(head_timeout.starts_with("error:")) << head_timeout;
    EXPECT_NE(head_timeout.find("timed out"), std::string::npos) << head_timeout;

    const std::string body_timeout = get(quick, server.base_url());
    EXPECT_TRUE(body_timeout.starts_with("200 partial|error:")) << body_timeout;
    EXPECT_NE(body_timeout.find("timed out"), std::string::npos) << body_timeout;

    const auto port = testkit::refused_port();
    const std::string refused = get(client_options(), "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_TRUE(refused.starts_with("error:")) << refused;
    EXPECT_NE(refused.find("127.0.0.1"), std::string::npos) << refused;
    EXPECT_NE(refused.find(std::to_string(port)), std::string::npos) << refused;

    const std::string unusable = get(client_options(), "ftp://127.0.0.1/file");
    EXPECT_TRUE(unusable.starts_with("error:")) << unusable;
}

// The idle limit counts from the transfer's start and from each piece that
// arrives: silence before the head, after it or after a piece ends the
// transfer; a body that keeps coming, slowly, is read to its end.
TEST_P(HttpClientOver, AnIdleLimitEndsATransferThatReceivesNothingForThatLong) {
    FakeChatServer server;
    Gate release;
    auto no_head = text({"never"});
    no_head.before_head = [&] { release.wait(); };
    server.enqueue(no_head);
    auto head_only = text({});
    head_only.hold_open = true;
    server.enqueue(head_only);
    auto piece_only = text({"partial"});
    piece_only.hold_open = true;
    server.enqueue(piece_only);
    auto steady = text({"a", "b", "c", "d", "e", "f"});
    steady.delay_between_chunks = std::chrono::milliseconds(250);
    server.enqueue(steady);

    http::ClientOptions idle = client_options();
    idle.idle_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(get(idle, server.base_url()), "error:the server sent nothing for 300 ms");
    release.open();
    EXPECT_EQ(get(idle, server.base_url()), "200 |error:the server sent nothing for 300 ms");
    EXPECT_EQ(get(idle, server.base_url()), "200 partial|error:the server sent nothing for 300 ms");
    idle.idle_timeout = std::chrono::seconds(1);
    EXPECT_EQ(get(idle, server.base_url()), "200 abcdef");  // 1.25 s in all, no gap of a second
    EXPECT_EQ(server.request_count(), 4u);
}

// Two connections are kept (two requests were in flight together); then the
// peer reads the next request and closes without a word. curl would send the
// request again on the other kept connection and then on a fresh one: a
// request that is not idempotent goes out once and fails, an idempotent one
// is sent again and answered.
TEST_P(HttpClientOver, ARequestThatIsNotIdempotentGoesOutOnceOnAKeptConnectionThatDies) {
    struct Case {
        const char* method;
        std::size_t sent;
        bool answered;
    };
    const Case cases[] = {{"POST", 1, false}, {"PUT", 1, false},   {"PATCH", 1, false},
                          {"DELETE", 1, false}, {"GET", 2, true}, {"OPTIONS", 2, true}};
    for (const auto& c : cases) {
        FakeChatServer server;
        for (int i = 0; i < 2; ++i) {
            auto warm = text({"warm"});
            // Both warm-up requests are in flight before either is answered.
            warm.before_head = [&server] { EXPECT_TRUE(eventually([&] { return server.request_count() >= 2; })); };
            server.enqueue(warm);
        }
        ScriptedResponse hang_up;
        hang_up.hang_up = true;
        server.enqueue(hang_up);
        server.enqueue(text({"again"}));
        server.enqueue(text({"third"}));
        const std::string url = server.base_url();
        const auto got = testkit::run([](std::string method, std::string url) -> boost::asio::awaitable<std::string> {
            using namespace boost::asio::experimental::awaitable_operators;
            const auto [a, b] = co_await (exchange("GET", url) && exchange("GET", url));
            if (a != "200 warm" || b != "200 warm") co_return "warm-up failed: " + a + " / " + b;
            co_return co_await exchange(method, url);
        }(c.method, url));
        EXPECT_EQ(server.connection_count(), 2u) << c.method;
        EXPECT_EQ(server.request_count(), 2 + c.sent) << c.method << ": " << got;
        if (c.answered) {
            EXPECT_EQ(got, "200 again") << c.method;
        } else {
            EXPECT_EQ(got, std::string("error:the connection closed without a response; the ") + c.method +
                               " request was sent once and is not sent again")
                << c.method;
        }
    }
}

// Requests that are not idempotent keep using the kept connection; one the
// peer closed while it was idle is not used: the next request goes out on a
// fresh connection and is answered.
TEST_P(HttpClientOver, PostsReuseKeptConnectionsAndOneThePeerClosedIsLeftAlone) {
    FakeChatServer server;
    server.enqueue(text({"one"}));
    auto last_on_it = text({"two"});
    last_on_it.close_after = true;
    server.enqueue(last_on_it);
    server.enqueue(text({"three"}));
    server.enqueue(text({"four"}));
    const std::string url = server.base_url();
    const auto seen = testkit::run([](std::string url, FakeChatServer& server)
                                       -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto step = [&](const std::string& result) {
            out.push_back(result + " conns=" + std::to_string(server.connection_count()));
        };
        step(co_await exchange("POST", url));
        step(co_await exchange("POST", url));
        // The peer's side of the kept connection is gone before the next request.
        if (!co_await until([&server] { return server.closed_count() >= 1; })) out.push_back("never closed");
        step(co_await exchange("POST", url));
        step(co_await exchange("PATCH", url));
        co_return out;
    }(url, server));
    EXPECT_EQ(seen, (std::vector<std::string>{"200 one conns=1", "200 two conns=1", "200 three conns=2",
                                              "200 four conns=2"}));
    EXPECT_EQ(server.request_count(), 4u);
}

TEST_P(HttpClientOver, RedirectsAreFollowedOnlyWhenAsked) {
    FakeChatServer server;
    auto moved = text({"moved"});
    moved.status = 302;
    moved.headers = {{"Location", "/v1/landed"}};
    server.enqueue(moved);
    server.enqueue(text({"landed"}));
    server.enqueue(moved);

    http::ClientOptions follow = client_options();
    follow.follow_redirects = true;
    EXPECT_EQ(get(follow, server.base_url()), "200 landed");
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/v1/landed");
    EXPECT_EQ(get(client_options(), server.base_url()), "302 moved");

    // A redirect answered a POST: following it is a new request, not a second sending.
    auto temporary = text({"moved"});
    temporary.status = 307;
    temporary.headers = {{"Location", "/v1/landed"}};
    server.enqueue(temporary);
    server.enqueue(text({"landed"}));
    EXPECT_EQ(testkit::run(exchange("POST", server.base_url(), follow)), "200 landed");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].method, "POST");
    EXPECT_EQ(requests[4].target, "/v1/landed");
}

// Two requests under way on one connection when the server goes away with a
// GOAWAY below both: the one that read it tells the other, and both go out
// again, each answered once.
TEST(HttpClient, EveryStreamAboveAGoAwayOnTheConnectionIsSentAgain) {
    using testkit::H2Move;
    testkit::FakeH2Server server({H2Move::Answer, H2Move::GoAwayBelow});
    http::ClientOptions options;
    options.ca_file = server.ca_file();
    const auto got = testkit::run([](std::string url, http::ClientOptions options)
                                      -> boost::asio::awaitable<std::vector<std::string>> {
        using namespace boost::asio::experimental::awaitable_operators;
        const auto first = co_await exchange("POST", url + "warm", options);
        if (first != "200 answer 1") co_return std::vector<std::string>{"warm-up failed: " + first};
        const auto [a, b] = co_await (exchange("POST", url + "a", options) && exchange("POST", url + "b", options));
        co_return std::vector<std::string>{a, b};
    }(server.url("/"), options));
    ASSERT_EQ(got.size(), 2u) << got.front();
    EXPECT_TRUE(got[0].starts_with("200 answer ")) << got[0];
    EXPECT_TRUE(got[1].starts_with("200 answer ")) << got[1];
    std::map<std::string, std::vector<H2Move>> met;
    std::set<std::size_t> connections;
    for (const auto& r : server.requests()) {
        met[r.path].push_back(r.move);
        if (r.path != "/warm") connections.insert(r.connection);
    }
    EXPECT_EQ(std::count(met["/a"].begin(), met["/a"].end(), H2Move::Answer), 1);
    EXPECT_EQ(std::count(met["/b"].begin(), met["/b"].end(), H2Move::Answer), 1);
    EXPECT_EQ(met["/a"].size() + met["/b"].size(), 3u) << "one stream met the GOAWAY, the other was not taken";
    EXPECT_GE(server.connection_count(), 2u);
}

}  // namespace

// HTTP/2 (TLS with ALPN, as to any https service): a stream the server
// turns down without taking it (RST_STREAM with REFUSED_STREAM, or above
// the last stream id of a GOAWAY) is sent again and answered, once; every
// other stream that ends without an answer is not sent again.
TEST(HttpClient, AStreamTheServerRefusedIsSentAgainAndNoOtherIs) {
    using testkit::FakeH2Server;
    using testkit::H2Move;
    const std::string kSentOnce =
        "error:the connection closed without a response; the POST request was sent once and is not sent again";
    struct Case {
        const char* name;
        bool warm;                   // a first request leaves a kept connection
        std::vector<H2Move> script;  // the moves met by the requests after the warm-up one
        const char* method;
        std::string expected;        // the result of the request after the warm-up
        std::vector<H2Move> met;     // the moves its sendings met
    };
    const Case cases[] = {
        {"refused on a kept connection", true, {H2Move::Refuse}, "POST", "200 answer 2",
         {H2Move::Refuse, H2Move::Answer}},
        {"refused on a new connection", false, {H2Move::Refuse}, "POST", "200 answer 1",
         {H2Move::Refuse, H2Move::Answer}},
        {"above a GOAWAY's last stream", true, {H2Move::GoAwayBelow}, "POST", "200 answer 2",
         {H2Move::GoAwayBelow, H2Move::Answer}},
        {"refused PATCH", true, {H2Move::Refuse}, "PATCH", "200 answer 2", {H2Move::Refuse, H2Move::Answer}},
        {"taken, then the connection is reset", true, {H2Move::GoAwayAtThenReset}, "POST", kSentOnce,
         {H2Move::GoAwayAtThenReset}},
        {"failed by the server", true, {H2Move::ResetInternal}, "POST", "", {H2Move::ResetInternal}},
        {"a GET taken, then reset", true, {H2Move::GoAwayAtThenReset}, "GET", "200 answer 2",
         {H2Move::GoAwayAtThenReset, H2Move::Answer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<H2Move> script;
        if (c.warm) script.push_back(H2Move::Answer);
        script.insert(script.end(), c.script.begin(), c.script.end());
        FakeH2Server server(script);
        http::ClientOptions options;
        options.ca_file = server.ca_file();
        const auto got = testkit::run([](const Case& c, std::string url,
                                         http::ClientOptions options) -> boost::asio::awaitable<std::string> {
            if (c.warm) {
                const auto first = co_await exchange("POST", url + "warm", options);
                if (first != "200 answer 1") co_return "warm-up failed: " + first;
            }
            co_return co_await exchange(c.method, url + "sent", options);
        }(c, server.url("/"), options));
        if (c.expected.empty()) {
            EXPECT_TRUE(got.starts_with("error:")) << got;
            EXPECT_NE(got, kSentOnce);
        } else {
            EXPECT_EQ(got, c.expected);
        }
        std::vector<H2Move> met;
        for (const auto& r : server.requests()) {
            if (r.path != "/sent") continue;
            met.push_back(r.move);
            EXPECT_EQ(r.method, c.method);
            EXPECT_EQ(r.body, R"({"n":1})");
        }
        EXPECT_EQ(met, c.met);
    }
}

// A server that refuses every stream gets a bounded number of sendings, and
// the request fails.
TEST(HttpClient, AServerThatRefusesEveryStreamEndsTheRequest) {
    using testkit::H2Move;
    for (const H2Move refusal : {H2Move::Refuse, H2Move::GoAwayBelow}) {
        SCOPED_TRACE(refusal == H2Move::Refuse ? "every stream refused" : "a GOAWAY below every stream");
        testkit::FakeH2Server server(std::vector<H2Move>(20, refusal));
        http::ClientOptions options;
        options.ca_file = server.ca_file();
        const auto got = testkit::run(exchange("POST", server.url("/sent"), options));
        EXPECT_TRUE(got.starts_with("error:")) << got;
        const auto sendings = server.requests().size();
        EXPECT_GE(sendings, 2u) << got << "; connections " << server.connection_count();
        EXPECT_LE(sendings, 7u);
    }
}
