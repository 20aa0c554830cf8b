#pragma once
// A chat-completions service on 127.0.0.1 for tests: it answers each request
// with the next scripted response, byte chunk by byte chunk, and records the
// requests it received.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
    // Close the connection once the request is read, with nothing written.
    bool hang_up = false;
    // Close the connection once the response is written, instead of waiting
    // for the client's next request on it.
    bool close_after = false;
    // Keep the body open after the chunks until the client goes away (a
    // stream or long poll that the client has to end).
    bool hold_open = false;
    // After the chunks, write this as one chunk after another until the
    // client goes away (a line that never ends, say); counted as abandoned.
    std::string endless;
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
    std::function<void()> before_head;  // runs on the connection's thread before the head is written
    std::function<void(std::size_t)> before_chunk;  // runs before chunk N is written
    // Runs on the connection's thread each time a write of the chunks finds
    // the connection full (its reader holds the answer back), with the bytes
    // of the response written by then; the write goes on once there is room.
    std::function<void(std::uint64_t)> on_blocked;
    // The connection's send buffer (bytes, 0: the system's): a small one
    // makes a reader that holds back show soon.
    int send_buffer = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point received_at;  // when the whole request had arrived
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
    // Requests whose last user message is `user_text` get these responses in
    // turn, before the queue of enqueue(); the last one answers every later
    // such request too. For clients that run many conversations at once.
    void respond_to(const std::string& user_text, std::vector<ScriptedResponse> responses);
    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // TCP connections accepted so far.
    std::size_t connection_count() const { return connections_.load(); }
    // Connections the server has closed so far (its side is gone).
    std::size_t closed_count() const { return closed_.load(); }
    // Held-open responses whose client went away (while or before they were written).
    std::size_t abandoned_count() const { return abandoned_.load(); }
    // Scripted chunks written whole so far, over every response.
    std::size_t chunks_written() const { return chunks_written_.load(); }

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> abandoned_{0};
    std::atomic<std::size_t> closed_{0};
    std::atomic<std::size_t> chunks_written_{0};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::deque<ScriptedResponse> script_;
    std::map<std::string, std::deque<ScriptedResponse>> by_user_text_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
};

// A port on which nothing listens, held for the program's life.
std::uint16_t refused_port();

}  // namespace corvane::testkit
