#pragma once
// A chat-completions service on 127.0.0.1 for tests: it answers each request
// with the next scripted response, byte chunk by byte chunk, and records the
// requests it received.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testkit {

struct ScriptedResponse {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::string> chunks;  // written one by one
    std::chrono::milliseconds delay_before_head{0};
    std::chrono::milliseconds delay_between_chunks{0};
    bool drop_mid_body = false;  // close the connection before the body is complete
    std::vector<std::pair<std::string, std::string>> headers;  // further response headers
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;
};

// SSE data lines for a streamed answer.
std::string sse_data(const std::string& json);
std::string sse_text_chunk(const std::string& text, const char* finish_reason = nullptr);

class FakeChatServer {
public:
    FakeChatServer();
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

    // Responses are used in order; when none is left the server answers 500.
    void enqueue(ScriptedResponse response);
    // A plain streamed answer: the pieces as text deltas, then finish "stop" with usage.
    void enqueue_text(const std::vector<std::string>& pieces, std::uint32_t prompt = 10, std::uint32_t completion = 5);
    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::deque<ScriptedResponse> script_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
};

// A port on which nothing listens.
std::uint16_t refused_port();

}  // namespace corvane::testkit
