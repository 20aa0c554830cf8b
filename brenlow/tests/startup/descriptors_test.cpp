// The real server with few descriptors (a low open-file limit): more chats
// at once than it can hold while its model is silent for a while, and the
// descriptors that idle connections and log files would keep. Every request
// is answered (served, or refused with 503 and Retry-After) within a bounded
// time, idle descriptors make room for new chats, and the server raises its
// soft limit to the hard one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/chat_client.hpp"
#include "support/fake_chat_server.hpp"
#include "support/server_fixture.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;

namespace {

enum class Outcome {
    Done,     // a complete stream ending with done
    Failed,   // a complete stream ending with the error event (or an error notice)
    Busy,     // 503 with Retry-After
    Refused,  // no connection, or another status
    Silent,   // closed without a byte of answer
    Cut,      // a stream that ended without its last event
    Nothing,  // nothing at all within the time
};

const char* name_of(Outcome o) {
    switch (o) {
        case Outcome::Done: return "done";
        case Outcome::Failed: return "failed";
        case Outcome::Busy: return "busy";
        case Outcome::Refused: return "refused";
        case Outcome::Silent: return "silent";
        case Outcome::Cut: return "cut";
        case Outcome::Nothing: return "nothing";
    }
    return "?";
}

int count(const std::map<Outcome, int>& outcomes, Outcome o) {
    auto it = outcomes.find(o);
    return it == outcomes.end() ? 0 : it->second;
}

std::string describe(const std::map<Outcome, int>& outcomes) {
    std::string out;
    for (const auto& [o, n] : outcomes) out += std::string(name_of(o)) + " " + std::to_string(n) + "; ";
    return out;
}

// Posts one chat and waits up to `limit` for how it ends.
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
        if (data.empty()) {
            outcome = Outcome::Silent;
        } else if (data.starts_with("HTTP/1.1 503") && data.find("\r\nRetry-After: ") != std::string::npos) {
            outcome = Outcome::Busy;
        } else if (!data.starts_with("HTTP/1.1 200")) {
            outcome = Outcome::Refused;
        } else if (data.find("event: done") != std::string::npos &&
                   data.find(R"("content":"Error: )") == std::string::npos) {
            outcome = Outcome::Done;
        } else if (data.find("event: error") != std::string::npos ||
                   data.find(R"("content":"Error: )") != std::string::npos) {
            outcome = Outcome::Failed;
        } else {
            outcome = Outcome::Cut;
        }
        break;
    }
    ::close(fd);
    return outcome;
}

// `count` chats at once, each of its own session named from `prefix`, saying `text`.
std::map<Outcome, int> chats_at_once(unsigned short port, int count, const std::string& prefix, const std::string& text,
                                     std::chrono::seconds within = 60s) {
    const auto limit = std::chrono::steady_clock::now() + within;
    std::mutex mu;
    std::map<Outcome, int> outcomes;
    std::vector<std::thread> chats;
    for (int c = 0; c < count; ++c) {
        chats.emplace_back([&, c] {
            const std::string body = R"({"model":"helper","session":")" + prefix + std::to_string(c) +
                                     R"(","messages":[{"role":"user","content":")" + text + R"("}]})";
            const Outcome outcome = chat_once(port, body, limit);
            std::lock_guard lock(mu);
            ++outcomes[outcome];
        });
    }
    for (auto& t : chats) t.join();
    return outcomes;
}

// The descriptors of process `pid` whose target holds `part`.
std::size_t descriptors_of(pid_t pid, const std::string& part) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;
        const auto target = std::filesystem::read_symlink(entry.path(), gone);
        if (!gone && target.string().find(part) != std::string::npos) ++n;
    }
    return n;
}

template <class Done>
bool eventually_within(Done done, std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

using FewDescriptors = ServerFixture;

std::string server_yaml(const std::string& model_url, const std::string& filter = "warn") {
    return "provider:\n  base_url: " + model_url +
           "\n  api_key: k\n  model: fake\nkernel:\n  concurrency_limit: 1000\n"
           "  live_reload: false\nlogging:\n  filter: " + filter + "\n";
}

corvane::testkit::ScriptedResponse answer_after(std::chrono::milliseconds delay, const std::string& text) {
    corvane::testkit::ScriptedResponse r;
    r.delay_before_head = delay;
    r.chunks = {corvane::testkit::sse_text_chunk("<ANSWER>\n"), corvane::testkit::sse_text_chunk(text),
                corvane::testkit::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"), "data: [DONE]\n\n"};
    return r;
}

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

    auto outcomes = chats_at_once(port, kChats, "few-", "go");
    EXPECT_EQ(outcomes[Outcome::Nothing], 0) << describe(outcomes);
    EXPECT_EQ(outcomes[Outcome::Cut], 0) << describe(outcomes);
    EXPECT_GT(outcomes[Outcome::Done] + outcomes[Outcome::Failed], 0) << describe(outcomes);

    // Once the load is gone the server answers as usual.
    ChatClient after(port, R"({"model":"helper","session":"after","messages":[{"role":"user","content":"hello"}]})");
    ASSERT_EQ(after.status(30s), 200) << server->stderr_text();
    const std::string rest = after.rest(30s);
    EXPECT_NE(rest.find("Fine."), std::string::npos) << rest;
    EXPECT_NE(rest.find("event: done"), std::string::npos) << rest;
}

// More chats at once than the server takes: each one over the cap, or past
// the descriptors it has, is answered 503 with Retry-After; none is closed
// without an answer.
TEST_F(FewDescriptors, ChatsPastTheCapAreToldToComeBack) {
    corvane::testkit::FakeChatServer model;
    model.respond_to("go", {answer_after(3s, "Late.")});
    write("config/server.yaml", server_yaml(model.base_url()));
    open_files = 256;
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    auto outcomes = chats_at_once(port, 200, "past-", "go");
    EXPECT_GT(count(outcomes, Outcome::Done), 0) << describe(outcomes);
    EXPECT_GT(count(outcomes, Outcome::Busy), 0) << describe(outcomes);
    EXPECT_EQ(count(outcomes, Outcome::Done) + count(outcomes, Outcome::Failed) + count(outcomes, Outcome::Busy), 200)
        << describe(outcomes);
}

// After a storm of chats against a slow model, the connections kept to the
// model and the log files of the storm's sessions stay open while idle; the
// next chats get those descriptors and are all served.
TEST_F(FewDescriptors, AfterAStormIdleDescriptorsMakeRoomForNewChats) {
    corvane::testkit::FakeChatServer model;
    model.respond_to("go", {answer_after(2s, "Late.")});
    model.respond_to("again", {answer_after(500ms, "Fine.")});
    write("config/server.yaml", server_yaml(model.base_url()));
    open_files = 256;
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const auto storm = chats_at_once(port, 400, "storm-", "go");
    EXPECT_GT(count(storm, Outcome::Done), 0) << describe(storm);
    EXPECT_EQ(count(storm, Outcome::Done) + count(storm, Outcome::Failed) + count(storm, Outcome::Busy), 400)
        << describe(storm);
    const auto after = chats_at_once(port, 64, "after-", "again");
    EXPECT_EQ(count(after, Outcome::Done), 64) << describe(after);
}

// A session's log file is closed a couple of seconds after its turn: the
// sessions between turns hold no descriptor.
TEST_F(FewDescriptors, SessionsHoldNoLogFileBetweenTurns) {
    corvane::testkit::FakeChatServer model;
    model.respond_to("hello", {answer_after(0ms, "Fine.")});
    write("config/server.yaml", server_yaml(model.base_url()));
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    const auto outcomes = chats_at_once(port, 20, "held-", "hello");
    ASSERT_EQ(count(outcomes, Outcome::Done), 20) << describe(outcomes);
    EXPECT_TRUE(eventually_within([&] { return descriptors_of(server->pid(), "process-") == 0; }, 15s))
        << descriptors_of(server->pid(), "process-") << " log files still open";
}

// The soft limit on descriptors is raised to the hard limit at start, and
// both are logged.
TEST_F(FewDescriptors, TheSoftLimitIsRaisedToTheHardLimit) {
    write("config/server.yaml", "kernel:\n  live_reload: false\nlogging:\n  filter: brenlow=info\n");
    open_files = 512;
    soft_open_files = 200;
    auto server = start();
    ASSERT_TRUE(wait_healthy(port)) << server->stdout_text() << server->stderr_text();

    std::ifstream limits("/proc/" + std::to_string(server->pid()) + "/limits");
    std::string line;
    std::string open_files_line;
    while (std::getline(limits, line))
        if (line.starts_with("Max open files")) open_files_line = line;
    std::istringstream fields(open_files_line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "512") << open_files_line;
    EXPECT_EQ(hard, "512") << open_files_line;
    EXPECT_TRUE(server->wait_output("Open descriptors: soft limit raised from 200 to 512 (hard limit 512)", 30s))
        << server->stdout_text();
}
