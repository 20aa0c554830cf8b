#include "raw_responder.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "support/loopback_socket.hpp"

namespace loadwren::testkit {

RawResponder::RawResponder(std::function<RawAnswer(const std::string&)> answer) : answer_(std::move(answer)) {
    auto socket = corvane::testkit::listen_on_loopback("raw responder", 64);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    acceptor_ = std::thread([this] { serve(); });
}

RawResponder::~RawResponder() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

std::vector<std::string> RawResponder::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void RawResponder::serve() {
    for (;;) {
        pollfd p{listen_fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
        }
        if (ready <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        workers_.emplace_back([this, fd] { handle(fd); });
    }
}

void RawResponder::handle(int fd) {
    std::string data;
    char buf[8192];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    const auto at = data.find("\r\nContent-Length: ");
    if (at != std::string::npos && at < head_end) length = std::stoul(data.substr(at + 18));
    while (data.size() < head_end + 4 + length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mu_);
        requests_.push_back(data);
    }
    const RawAnswer answer = answer_(data);
    for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
        if (i && answer.gap.count()) std::this_thread::sleep_for(answer.gap);
        const auto& piece = answer.pieces[i];
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (answer.hold_open) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 0) {
                std::lock_guard lock(mu_);
                if (stopping_) break;
                continue;
            }
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
    }
    ::close(fd);
}

std::string chunked_head(const std::string& status, const std::string& content_type) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type + "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

}  // namespace loadwren::testkit
