#pragma once
// An HTTP peer on 127.0.0.1 that answers every request with scripted raw
// bytes, written piece by piece, for answers a real server never gives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loadwren::testkit {

struct RawAnswer {
    std::vector<std::string> pieces;  // written one by one, exactly as given
    std::chrono::milliseconds gap{0};  // pause before every piece after the first
    bool hold_open = false;            // after the pieces, wait for the client to go
};

class RawResponder {
public:
    explicit RawResponder(std::function<RawAnswer(const std::string& request)> answer);
    ~RawResponder();
    RawResponder(const RawResponder&) = delete;
    RawResponder& operator=(const RawResponder&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Each request as received: head and body.
    std::vector<std::string> requests() const;

private:
    void serve();
    void handle(int fd);

    std::function<RawAnswer(const std::string&)> answer_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A chunked response head with this status line text ("200 OK").
std::string chunked_head(const std::string& status, const std::string& content_type = "text/event-stream");
// One chunk of chunked transfer coding.
std::string chunk(const std::string& data);

}  // namespace loadwren::testkit
