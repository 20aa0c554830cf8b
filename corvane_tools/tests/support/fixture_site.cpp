/*
 * Serves canned HTTP replies from threads inside the test process. The acceptor thread runs serve,
 * which gives each connection its own detached thread; handle reads one request there, records it,
 * picks the reply for its path and writes it. The mutex guards the replies and the recorded
 * requests, which test and connection threads share. The destructor relies on the stop flag and
 * the count of running handlers to outlast those threads.
 */
#include "support/fixture_site.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include "support/loopback_socket.hpp"

namespace corvane::testkit {
namespace {

// tolower needs a value in the unsigned char range; a plain char may be negative.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string SiteRequest::header(const std::string& lower_name) const {
    // The first header of that name wins, and a missing one gives an empty string. Stored names
    // are in lower case, so the name asked for must be too.
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return {};
}

FixtureSite::FixtureSite() {
    auto socket = listen_on_loopback("fixture site", 64);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    // Started last, because serve uses the listening descriptor at once.
    acceptor_ = std::thread([this] { serve(); });
}

FixtureSite::~FixtureSite() {
    // Set first, since both the accept loop and held-open replies watch it. Joining the acceptor
    // next means no new handler can start, so the count can only fall; detached handlers use this
    // object's members and must be done before it goes.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    while (handling_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string FixtureSite::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void FixtureSite::set(const std::string& path, SiteReply reply) { set_sequence(path, {std::move(reply)}); }

void FixtureSite::set_sequence(const std::string& path, std::vector<SiteReply> replies) {
    std::lock_guard lk(mu_);
    // Replaces what was left of an earlier sequence. An empty list makes the path answer 404.
    replies_[path] = std::deque<SiteReply>(replies.begin(), replies.end());
}

std::vector<SiteRequest> FixtureSite::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

void FixtureSite::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stop flag when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        // Raised before the thread exists, so the destructor cannot see zero while a handler is
        // about to begin.
        ++handling_;
        std::thread([this, fd] {
            handle(fd);
            ::close(fd);
            // Comes last: after it the site may be destroyed, so the thread touches no member any
            // more.
            --handling_;
        }).detach();
    }
}

void FixtureSite::handle(int fd) {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    const std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    // The first and last spaces frame the target: "GET /a?b=1 HTTP/1.1" gives GET and /a?b=1.
    const auto sp2 = request_line.rfind(' ');
    SiteRequest request;
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    // Without headers line_end is npos, and adding 2 wraps round to 1; the second condition keeps
    // the request line from being parsed as a header.
    for (std::size_t pos = line_end + 2; pos < head.size() && line_end != std::string::npos;) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(lower(line.substr(0, colon)), value);
            if (request.headers.back().first == "content-length") length = std::stoul(value);
        }
        pos = e + 2;
    }
    // The reads for the head may already have brought part of the body.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.body.append(buf, static_cast<std::size_t>(n));
    }
    const std::string path = request.target.substr(0, request.target.find('?'));
    SiteReply reply{404, {{"Content-Type", "text/plain"}}, "no such page"};
    {
        // Recording and choosing under one lock keeps the order of requests in step with the
        // replies used up. It is released before writing, so a held-open reply does not block
        // other connections.
        std::lock_guard lk(mu_);
        requests_.push_back(request);
        if (auto it = replies_.find(path); it != replies_.end() && !it->second.empty()) {
            reply = it->second.front();
            // The last reply stays in the queue: with A and B set, three requests get A, B, B.
            if (it->second.size() > 1) it->second.pop_front();
        }
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fixture\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (reply.hold_open) {
        out += "Connection: close\r\n\r\n" + reply.body;
        write_all(fd, out);
        // Until the client hangs up (a readable end with nothing to read) or the site stops.
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            // Bytes the client still sends are read and dropped; 0 or an error means it has gone.
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        return;
    }
    // The length lets the client know where the body ends; serve's thread closes the connection
    // after this one reply.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += reply.body;
    write_all(fd, out);
}

}  // namespace corvane::testkit
