// A long answer that the model sends all at once, read through the real
// server by a client that keeps up and by one that stops reading for a
// while: each gets every piece, in order, and then "done"; a client is never
// told "done" after pieces were left out.
#include <gtest/gtest.h>

#include <atomic>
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

struct Reader {
    const char* name;
    bool pauses;  // stops reading until the model has sent everything or is held back, and a while after
};

class LongAnswer : public ServerFixture, public ::testing::WithParamInterface<Reader> {};

}  // namespace

TEST_P(LongAnswer, EveryPieceArrivesBeforeDone) {
    corvane::testkit::FakeChatServer model;
    corvane::testkit::ScriptedResponse answer;
    answer.chunks.push_back(corvane::testkit::sse_text_chunk("<ANSWER>\n"));
    std::string expected;
    for (std::size_t i = 0; i < kPieces; ++i) {
        answer.chunks.push_back(corvane::testkit::sse_text_chunk(piece(i)));
        expected += piece(i);
    }
    answer.chunks.push_back(corvane::testkit::sse_data(
        json({{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}},
              {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}})
            .dump()));
    answer.chunks.push_back("data: [DONE]\n\n");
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
