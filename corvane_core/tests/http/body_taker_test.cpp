// A body's bytes taken where they arrive while its reader waits: on a
// context only one thread runs, every piece after the reader's first wait
// goes to the taker, in order with what the reader is given; a taker that
// asks for its reader gets it back with an empty piece; elsewhere the
// pieces come to the reader as ever.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/async/serial.hpp"
#include "corvane/http/client.hpp"
#include "support/client_over.hpp"
#include "support/fake_chat_server.hpp"

using namespace corvane;
using testkit::FakeChatServer;
using testkit::ScriptedResponse;

namespace {

using testkit::client_options;

class HttpBodyTakerOver : public testkit::ClientOver {};
INSTANTIATE_TEST_SUITE_P(Connections, HttpBodyTakerOver, CORVANE_EACH_CONNECTION);

constexpr std::size_t kChunks = 6;

std::string chunk(std::size_t i) { return "<" + std::to_string(i) + std::string(100 + i, 'a' + static_cast<char>(i)) + ">"; }

// What one read of the body saw: the bytes in the order they came, and how.
struct Read {
    std::string text;
    std::size_t taken_bytes = 0;   // through the taker
    std::size_t given_bytes = 0;   // through recv
    std::size_t empty_pieces = 0;  // recv's answers to the taker's calls
    std::string end;               // "end", "error:..." or "closed"
};

// Takes bytes while it waits; calls for its reader after the takes listed.
class Taker final : public http::BodyTaker {
public:
    Taker(Read& read, std::atomic<std::size_t>& got, std::vector<std::size_t> call_after)
        : read_(read), got_(got), call_after_(std::move(call_after)) {}

    bool take(std::string_view bytes) override {
        read_.text += bytes;
        read_.taken_bytes += bytes.size();
        got_.store(read_.text.size());
        ++takes_;
        for (auto n : call_after_)
            if (n == takes_) return false;
        return true;
    }

private:
    Read& read_;
    std::atomic<std::size_t>& got_;
    std::vector<std::size_t> call_after_;
    std::size_t takes_ = 0;
};

boost::asio::awaitable<Read> read_body(std::string url, std::atomic<std::size_t>& got,
                                       std::vector<std::size_t> call_after) {
    Read read;
    const http::Client client(client_options());
    http::Request request;
    request.url = std::move(url);
    auto response = co_await client.send(std::move(request));
    if (!response) {
        read.end = "error:" + response.error();
        co_return read;
    }
    Taker taker(read, got, std::move(call_after));
    for (;;) {
        auto item = co_await response->body.recv(taker);
        if (!item) {
            read.end = "closed";
            break;
        }
        if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
            if (bytes->data.empty()) ++read.empty_pieces;
            read.text += bytes->data;
            read.given_bytes += bytes->data.size();
            got.store(read.text.size());
            continue;
        }
        if (auto* failure = std::get_if<http::BodyError>(&*item)) {
            read.end = "error:" + failure->message;
        } else {
            read.end = "end";
        }
        break;
    }
    co_return read;
}

// Reads the body on a context of its own, marked as one only this thread runs when `one_thread`.
Read read_on_context(bool one_thread, const std::string& url, std::atomic<std::size_t>& got,
                     std::vector<std::size_t> call_after) {
    boost::asio::io_context io;
    if (one_thread) async::mark_one_thread(io);
    Read out;
    std::exception_ptr error;
    boost::asio::co_spawn(io, read_body(url, got, std::move(call_after)), [&](std::exception_ptr e, Read r) {
        error = e;
        out = std::move(r);
    });
    io.run();
    if (error) std::rethrow_exception(error);
    return out;
}

TEST_P(HttpBodyTakerOver, BytesGoToTheTakerWhereTheyArriveInOrderWithWhatTheReaderIsGiven) {
    struct Case {
        const char* name;
        bool one_thread;
        std::vector<std::size_t> call_after;  // the takes after which the taker calls for its reader
        enum { Nothing, Some, AllAfterTheFirst } taken;  // what the taker takes
        std::size_t empty_pieces;
    };
    const std::vector<Case> cases = {
        {"a context one thread runs", true, {}, Case::AllAfterTheFirst, 0},
        // A chunk that comes before the reader is back waits for it.
        {"a taker that calls for its reader twice", true, {1, 3}, Case::Some, 2},
        {"a context of no known threads", false, {}, Case::Nothing, 0},
    };
    std::string expected;
    for (std::size_t i = 0; i < kChunks; ++i) expected += chunk(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server;
        std::atomic<std::size_t> got{0};
        ScriptedResponse r;
        r.content_type = "application/octet-stream";
        std::size_t before = 0;
        std::vector<std::size_t> sent_before;  // the body's bytes before each chunk
        for (std::size_t i = 0; i < kChunks; ++i) {
            r.chunks.push_back(chunk(i));
            sent_before.push_back(before);
            before += chunk(i).size();
        }
        // Each chunk after the first goes once the reader has every byte
        // before it: it comes while the reader waits again.
        r.before_chunk = [&got, sent_before](std::size_t i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (got.load() < sent_before[i] && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        server.enqueue(r);
        const Read read = read_on_context(c.one_thread, server.base_url(), got, c.call_after);
        EXPECT_EQ(read.end, "end");
        EXPECT_TRUE(read.text == expected) << read.text;
        EXPECT_EQ(read.taken_bytes + read.given_bytes, expected.size());
        EXPECT_EQ(read.empty_pieces, c.empty_pieces);
        switch (c.taken) {
            case Case::Nothing:
                EXPECT_EQ(read.taken_bytes, 0u);
                break;
            case Case::Some:
                EXPECT_GT(read.taken_bytes, 0u);
                break;
            case Case::AllAfterTheFirst:
                // Whatever came with the response's head waited for the
                // reader; every chunk after it came while the reader waited.
                EXPECT_GE(read.taken_bytes, expected.size() - chunk(0).size());
                break;
        }
    }
}

}  // namespace
