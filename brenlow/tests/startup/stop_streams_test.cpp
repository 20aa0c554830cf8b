// The real server stopped (SIGTERM) while every chat waits on a model answer
// that never ends: it exits cleanly without waiting for those answers, and
// lets go of every model connection.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

using Stopped = ServerFixture;

}  // namespace

TEST_F(Stopped, SigtermEndsModelStreamsStillOpen) {
    constexpr int kChats = 16;
    corvane::testkit::FakeChatServer model;
    for (int i = 0; i < kChats; ++i) {
        corvane::testkit::ScriptedResponse r;
        r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n"), corvane::testkit::sse_text_chunk("Still")};
        r.hold_open = true;  // the answer never ends
        model.enqueue(r);
    }
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nkernel:\n  concurrency_limit: 64\n"
                                    "logging:\n  filter: brenlow=info\n");
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    std::vector<std::unique_ptr<ChatClient>> chats;
    for (int c = 0; c < kChats; ++c) {
        const std::string body = R"({"model":"helper","session":"open-)" + std::to_string(c) +
                                 R"(","messages":[{"role":"user","content":"go"}]})";
        chats.push_back(std::make_unique<ChatClient>(port, body));
    }
    // Every chat is answered and waits on its model call, which has started streaming.
    for (auto& chat : chats) ASSERT_EQ(chat->status(30s), 200);
    const auto opened = std::chrono::steady_clock::now() + 30s;
    while (model.request_count() < static_cast<std::size_t>(kChats) && std::chrono::steady_clock::now() < opened)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(model.request_count(), static_cast<std::size_t>(kChats));

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait_exit(60s), std::optional<int>(0)) << server->stdout_text() << server->stderr_text();
    const std::string out = server->stdout_text();
    EXPECT_NE(out.find("brenlow: stopped events_written="), std::string::npos) << out;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (model.abandoned_count() < static_cast<std::size_t>(kChats) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(model.abandoned_count(), static_cast<std::size_t>(kChats));
}
