// A long answer that the model sends all at once, read through the real
// server by a client that keeps up and by one that stops reading for a
// while: each gets every piece, in order, and then "done"; a client is never
// told "done" after pieces were left out. A client that stops reading holds
// the model back; each piece reaches the client before the model sends the
// next.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/chat_client.hpp"
#include "support/chat_test_support.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr std::size_t kPieceBytes = 4096;
constexpr std::size_t kPieces = 2048;  // 8 MiB

// Piece `i`: its number, then filler, 4 KiB in all.
std::string piece(std::size_t i) {
    std::string text = "[" + std::to_string(i) + "]";
    text.resize(kPieceBytes, static_cast<char>('a' + i % 26));
    return text;
}

std::string finish_chunk() {
    return corvane::testkit::sse_data(json({{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}},
                                            {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}})
                                          .dump());
}

// The model's answer: its marker, the pieces, its finish; `expected` gets the pieces' text.
corvane::testkit::ScriptedResponse long_answer(std::string& expected) {
    corvane::testkit::ScriptedResponse answer;
    answer.chunks.push_back(corvane::testkit::sse_text_chunk("<ANSWER>\n"));
    for (std::size_t i = 0; i < kPieces; ++i) {
        answer.chunks.push_back(corvane::testkit::sse_text_chunk(piece(i)));
        expected += piece(i);
    }
    answer.chunks.push_back(finish_chunk());
    answer.chunks.push_back("data: [DONE]\n\n");
    return answer;
}

struct Reader {
    const char* name;
    bool pauses;  // stops reading until the model has sent everything or is held back, and a while after
};

class LongAnswer : public ServerFixture, public ::testing::WithParamInterface<Reader> {};

class Delivery : public ServerFixture {
protected:
    void serve_model(const corvane::testkit::FakeChatServer& model) {
        write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                        "\n  api_key: k\n  model: fake\nkernel:\n  live_reload: false\n"
                                        "logging:\n  filter: warn\n");
    }
};

std::string chat_request(const std::string& session, const std::string& text) {
    return json({{"model", "helper"}, {"session", session}, {"messages", {{{"role", "user"}, {"content", text}}}}})
        .dump();
}

// The answer's text as the client reads it, with the kinds of event after it.
struct Read {
    std::vector<std::string> tokens;
    std::vector<std::string> tail;
};

Read read_to_end(ChatClient& chat, const std::function<void(const std::string&)>& on_token = {}) {
    Read read;
    while (auto frame = chat.next_frame(60s)) {
        for (const auto& e : parse_sse(*frame)) {
            if (e.event == "token" && read.tail.empty()) {
                const auto content = json::parse(e.data)["content"].get<std::string>();
                read.tokens.push_back(content);
                if (on_token) on_token(content);
                continue;
            }
            if (!e.event.empty() && e.event != "budget") read.tail.push_back(e.event);
        }
    }
    return read;
}

}  // namespace

TEST_F(Delivery, EachPieceReachesTheClientBeforeTheModelSendsTheNext) {
    // Before each piece (and before its finish) the model waits until the
    // client has the pieces before it; a piece the server held back would
    // keep it waiting.
    const std::vector<std::string> pieces = {"w0 ", "w1 ", "a <", "b> ", "</AN", "SWER>"};
    const std::vector<std::string> shown = {"w0 ", "w1 ", "a ", "<b> "};
    struct Seen {
        std::mutex mu;
        std::condition_variable cv;
        std::size_t tokens = 0;
        std::vector<std::size_t> had;  // at each piece from the second on: the tokens the client had
    };
    auto seen = std::make_shared<Seen>();
    corvane::testkit::FakeChatServer model;
    corvane::testkit::ScriptedResponse answer;
    answer.chunks.push_back(corvane::testkit::sse_text_chunk("<ANSWER>\n"));
    for (const auto& p : pieces) answer.chunks.push_back(corvane::testkit::sse_text_chunk(p));
    answer.chunks.push_back(finish_chunk());
    answer.chunks.push_back("data: [DONE]\n\n");
    // What the client has when chunk n comes: every piece that can be shown
    // before it ("<b> " as soon as "b> " tells it from the marker).
    const std::vector<std::size_t> due = {0, 0, 1, 2, 3, 4, 4, 4, 4};
    answer.before_chunk = [seen, due](std::size_t n) {
        if (n < 2 || n >= due.size()) return;
        std::unique_lock lock(seen->mu);
        // The bound only ends a failing test: a server that holds a piece back never lets the model go on.
        seen->cv.wait_for(lock, 30s, [&] { return seen->tokens >= due[n]; });
        seen->had.push_back(seen->tokens);
    };
    model.enqueue(std::move(answer));
    serve_model(model);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    ChatClient chat(port, chat_request("pieces", "go"));
    ASSERT_EQ(chat.status(30s), 200);
    const Read read = read_to_end(chat, [&](const std::string&) {
        std::lock_guard lock(seen->mu);
        ++seen->tokens;
        seen->cv.notify_all();
    });
    EXPECT_EQ(read.tokens, shown);
    EXPECT_EQ(read.tail, std::vector<std::string>{"done"});
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->had, std::vector<std::size_t>(due.begin() + 2, due.end()));
}

TEST_F(Delivery, AReaderThatStopsHoldsTheModelBackAndThenGetsTheWholeAnswer) {
    struct Held {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::uint64_t> blocked_at;  // the bytes the model had written at each full write
        std::size_t chunk = 0;                  // the chunk of the answer being written
    };
    auto held = std::make_shared<Held>();
    corvane::testkit::FakeChatServer model;
    std::string expected;
    corvane::testkit::ScriptedResponse answer = long_answer(expected);
    const std::size_t chunks = answer.chunks.size();
    std::uint64_t answer_bytes = 0;
    for (const auto& c : answer.chunks) answer_bytes += c.size();
    answer.send_buffer = 64 * 1024;
    answer.before_chunk = [held](std::size_t n) {
        std::lock_guard lock(held->mu);
        held->chunk = n;
    };
    answer.on_blocked = [held](std::uint64_t at) {
        std::lock_guard lock(held->mu);
        held->blocked_at.push_back(at);
        held->cv.notify_all();
    };
    model.enqueue(std::move(answer));
    corvane::testkit::ScriptedResponse brief;
    brief.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\nshort"), finish_chunk(), "data: [DONE]\n\n"};
    model.respond_to("meanwhile", {brief});
    serve_model(model);
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    ChatClient chat(port, chat_request("paused", "go"), {}, 4096);
    ASSERT_EQ(chat.status(30s), 200);
    auto first = chat.next_frame(30s);
    ASSERT_TRUE(first && first->find("event: token") != std::string::npos) << first.value_or("(nothing)");
    // The client reads nothing more. The model's write finds the connection
    // full; the model is held back once a whole other turn runs meanwhile
    // and its write is still where it was.
    std::uint64_t at = 0;
    bool holds = false;
    std::size_t taken = 0;  // full writes looked at
    for (int tries = 0; tries < 1000 && !holds; ++tries) {
        std::size_t blocks = 0;
        std::size_t at_chunk = 0;
        {
            std::unique_lock lock(held->mu);
            // The bound only ends a failing test: the model sends its whole answer.
            held->cv.wait_for(lock, 60s, [&] { return held->blocked_at.size() > taken; });
            ASSERT_GT(held->blocked_at.size(), taken)
                << "the model was not held back; at chunk " << held->chunk << " of " << chunks;
            blocks = held->blocked_at.size();
            at = held->blocked_at.back();
            at_chunk = held->chunk;
        }
        ChatClient other(port, chat_request("meanwhile-" + std::to_string(tries), "meanwhile"));
        ASSERT_EQ(other.status(30s), 200);
        ASSERT_EQ(read_to_end(other).tail, std::vector<std::string>{"done"});
        std::lock_guard lock(held->mu);
        holds = held->blocked_at.size() == blocks && held->chunk == at_chunk && at_chunk + 1 < chunks;
        // Else the latest full write is the one to look at next.
        taken = held->blocked_at.size() - 1;
    }
    ASSERT_TRUE(holds);
    // Held back before the whole answer is out: what the model got out is
    // the server's window and what the system buffers on both ends of the
    // model's connection.
    EXPECT_LT(at, answer_bytes) << "held back at " << at << " of " << answer_bytes << " bytes";

    const Read read = read_to_end(chat);
    std::string text = json::parse(parse_sse(*first).front().data)["content"].get<std::string>();
    for (const auto& t : read.tokens) text += t;
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "the answer differs from what the model sent";
    EXPECT_EQ(read.tail, std::vector<std::string>{"done"});
}

TEST_P(LongAnswer, EveryPieceArrivesBeforeDone) {
    corvane::testkit::FakeChatServer model;
    std::string expected;
    corvane::testkit::ScriptedResponse answer = long_answer(expected);
    const std::size_t last_chunk = answer.chunks.size() - 1;
    std::atomic<bool> all_sent{false};
    std::atomic<std::size_t> sent{0};
    answer.before_chunk = [&](std::size_t i) {
        sent = i;
        if (i == last_chunk) all_sent = true;
    };
    model.enqueue(std::move(answer));
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nkernel:\n  live_reload: false\n"
                                    "logging:\n  filter: warn\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    ChatClient chat(port, R"({"model":"helper","session":"long","messages":[{"role":"user","content":"go"}]})");
    ASSERT_EQ(chat.status(30s), 200);
    if (GetParam().pauses) {
        // The model sends until the server has the whole answer, or until the
        // server holds it back (nothing more taken for 2 s: what waits for
        // the client is bounded).
        const auto until = std::chrono::steady_clock::now() + 60s;
        std::size_t seen = 0;
        auto moved = std::chrono::steady_clock::now();
        while (!all_sent && std::chrono::steady_clock::now() < until &&
               std::chrono::steady_clock::now() - moved < 2s) {
            std::this_thread::sleep_for(10ms);
            if (const std::size_t now = sent; now != seen) {
                seen = now;
                moved = std::chrono::steady_clock::now();
            }
        }
        ASSERT_GT(sent.load(), 0u);
        // The client still reads nothing for a while.
        std::this_thread::sleep_for(2s);
    }
    std::string text;
    std::vector<std::string> tail;  // the kinds of event after the answer
    while (auto frame = chat.next_frame(60s)) {
        for (const auto& e : parse_sse(*frame)) {
            if (e.event == "token") {
                const auto data = json::parse(e.data);
                if (data["final"].get<bool>() && tail.empty()) {
                    text += data["content"].get<std::string>();
                    continue;
                }
            }
            if (!e.event.empty() && e.event != "budget") tail.push_back(e.event);
        }
    }
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "the answer differs from what the model sent";
    EXPECT_EQ(tail, std::vector<std::string>{"done"});
}

INSTANTIATE_TEST_SUITE_P(Readers, LongAnswer,
                         ::testing::Values(Reader{"KeepsUp", false}, Reader{"Pauses", true}),
                         [](const auto& info) { return std::string(info.param.name); });
