#pragma once
// A chat client for process-level tests: posts one chat request to
// 127.0.0.1 and reads the streamed answer frame by frame, as it arrives; it
// can hang up in the middle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace brenlow::testkit {

class ChatClient {
public:
    // `headers`: extra request header lines, each ending in "\r\n".
    // `receive_buffer` (bytes, 0: the system's): a small one makes a client
    // that stops reading stall the server soon, as a phone that drops off
    // the network does.
    ChatClient(unsigned short port, const std::string& body, const std::string& headers = {}, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            hang_up();
            return;
        }
        const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: application/json\r\nConnection: close\r\n" + headers +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) hang_up();
    }
    ~ChatClient() { hang_up(); }
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    // The status of the answer (0 when none came within `timeout`).
    int status(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!head_done_ && fill(deadline)) parse_head();
        return status_;
    }

    // The next frame of the body ("event: ...\ndata: ...\n\n" or ":\n\n"), or
    // nothing when the body ended or nothing came within `timeout`.
    std::optional<std::string> next_frame(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        if (!status(timeout)) return std::nullopt;
        for (;;) {
            decode_chunks();
            if (auto end = body_.find("\n\n"); end != std::string::npos) {
                std::string frame = body_.substr(0, end + 2);
                body_.erase(0, end + 2);
                return frame;
            }
            if (ended_ || !fill(deadline)) return std::nullopt;
        }
    }

    // Every remaining frame, until the body ends.
    std::string rest(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::string all;
        while (auto frame = next_frame(timeout)) all += *frame;
        return all;
    }

    void hang_up() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (fd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        raw_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    void parse_head() {
        auto end = raw_.find("\r\n\r\n");
        if (end == std::string::npos) return;
        const std::string head = raw_.substr(0, end);
        raw_.erase(0, end + 4);
        status_ = std::stoi(head.substr(head.find(' ') + 1, 3));
        head_ = head;
        head_done_ = true;
    }

    void decode_chunks() {
        while (!ended_) {
            auto line_end = raw_.find("\r\n");
            if (line_end == std::string::npos) return;
            const std::size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
            if (size == 0) {
                ended_ = true;
                return;
            }
            if (raw_.size() < line_end + 2 + size + 2) return;
            body_ += raw_.substr(line_end + 2, size);
            raw_.erase(0, line_end + 2 + size + 2);
        }
    }

    int fd_ = -1;
    std::string raw_;
    std::string head_;
    std::string body_;
    int status_ = 0;
    bool head_done_ = false;
    bool ended_ = false;
};

}  // namespace brenlow::testkit
