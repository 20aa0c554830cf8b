// The real server with few descriptors (a low open-file limit) and more
// chats at once than it can hold while its model is silent for a while:
// every request is answered or refused within a bounded time, and the
// server answers normally afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

enum class Outcome { Refused, Answered, Cut, Nothing };

// Posts one chat and waits up to `limit` for how it ends: refused (no
// connection, closed before an answer, or an error status), answered (a
// complete stream), cut (a stream that ended without its last event), or
// nothing at all.
Outcome chat_once(unsigned short port, const std::string& body, std::chrono::steady_clock::time_point limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return Outcome::Refused;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    Outcome outcome = Outcome::Nothing;
    std::string data;
    const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return Outcome::Refused;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
            if (data.find("\r\n0\r\n\r\n") == std::string::npos) continue;
        }
        // The body ended, or the connection did.
        if (!data.starts_with("HTTP/1.1 200")) {
            outcome = Outcome::Refused;
        } else if (data.find("event: done") != std::string::npos || data.find("event: error") != std::string::npos ||
                   data.find(R"("content":"Error: )") != std::string::npos) {
            outcome = Outcome::Answered;
        } else {
            outcome = Outcome::Cut;
        }
        break;
    }
    ::close(fd);
    return outcome;
}

using FewDescriptors = ServerFixture;

}  // namespace

TEST_F(FewDescriptors, EveryRequestIsAnsweredOrRefusedInTime) {
    constexpr int kChats = 400;
    corvane::testkit::FakeChatServer model;
    corvane::testkit::ScriptedResponse silent;
    silent.delay_before_head = 10s;
    silent.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n"), corvane::testkit::sse_text_chunk("Late."),
                     corvane::testkit::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
                     "data: [DONE]\n\n"};
    model.respond_to("go", {silent});
    model.enqueue_text({"<ANSWER>\n", "Fine."});
    write("config/server.yaml", "provider:\n  base_url: " + model.base_url() +
                                    "\n  api_key: k\n  model: fake\nkernel:\n  concurrency_limit: 1000\n"
                                    "  live_reload: false\nlogging:\n  filter: warn\n");
    open_files = 256;
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const auto limit = std::chrono::steady_clock::now() + 60s;
    std::mutex mu;
    std::map<Outcome, int> outcomes;
    std::vector<std::thread> chats;
    for (int c = 0; c < kChats; ++c) {
        chats.emplace_back([&, c] {
            const std::string body = R"({"model":"helper","session":"few-)" + std::to_string(c) +
                                     R"(","messages":[{"role":"user","content":"go"}]})";
            const Outcome outcome = chat_once(port, body, limit);
            std::lock_guard lock(mu);
            ++outcomes[outcome];
        });
    }
    for (auto& t : chats) t.join();
    EXPECT_EQ(outcomes[Outcome::Nothing], 0) << "answered " << outcomes[Outcome::Answered] << ", refused "
                                             << outcomes[Outcome::Refused] << ", cut " << outcomes[Outcome::Cut];
    EXPECT_EQ(outcomes[Outcome::Cut], 0);
    EXPECT_GT(outcomes[Outcome::Answered], 0);

    // Once the load is gone the server answers as usual.
    ChatClient after(port, R"({"model":"helper","session":"after","messages":[{"role":"user","content":"hello"}]})");
    ASSERT_EQ(after.status(30s), 200) << server->stderr_text();
    const std::string rest = after.rest(30s);
    EXPECT_NE(rest.find("Fine."), std::string::npos) << rest;
    EXPECT_NE(rest.find("event: done"), std::string::npos) << rest;
}
