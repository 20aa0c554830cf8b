/*
 * Serves scripted HTTP/1.1 replies on the loopback interface, one request to a connection and one
 * thread for each connection. The accept thread starts handle(), which reads the request, has
 * reply_for() record it and choose a reply, and then writes, holds or drops the connection.
 * Replies, handlers and recorded requests are shared under mu_; the connection list has no lock
 * and belongs to the accept thread until the destructor has joined it.
 */
#include "support/fixture_site.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "support/fake_server_io.hpp"
#include "support/loopback_socket.hpp"

namespace corvane::testkit {
namespace {

// The request head and body as sent, or false when the client left early.
bool read_request(int fd, SiteRequest& request) {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    // One recv may bring part of the head or run on into the body, so the bytes are gathered until
    // the blank line, and what follows it is kept as the start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    const std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    request.method = request_line.substr(0, sp1);
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4 on.
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    // A head with no header lines has no line break, so line_end is npos and the loop must not
    // run: npos + 2 would wrap round to 1.
    for (std::size_t pos = line_end + 2; pos < head.size() && line_end != std::string::npos;) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(ascii_lower(line.substr(0, colon)), value);
            if (request.headers.back().first == "content-length") length = std::stoul(value);
        }
        pos = e + 2;
    }
    request.body = data.substr(head_end + 4);
    // A client that leaves during the body still counts as a request, kept with as much of the
    // body as came.
    while (request.body.size() < length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.body.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string SiteRequest::header(const std::string& lower_name) const {
    for (const auto& [k, v] : headers)
        if (k == lower_name) return v;
    return {};
}

// Held by unique_ptr so that its address stays the same for the thread while the list grows. The
// thread sets done as its last step; the descriptor is closed only after the join, so its number
// cannot be reused while the thread still uses it.
struct FixtureSite::Connection {
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread thread;
};

FixtureSite::FixtureSite() {
    auto socket = listen_on_loopback("fixture site", 64);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    acceptor_ = std::thread([this] { serve(); });
}

FixtureSite::~FixtureSite() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // From here on the list of connections can be read without a lock, as nothing else changes it.
    if (acceptor_.joinable()) acceptor_.join();
    // A connection still reading its request stops at once; one whose
    // handler waits ends when the handler returns.
    for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
    {
        // Taking the lock makes sure that a waiter has either seen stopping_ or is already asleep
        // and gets this wake-up.
        std::lock_guard lk(mu_);
        arrived_.notify_all();
    }
    for (auto& connection : connections_) {
        if (connection->thread.joinable()) connection->thread.join();
        ::close(connection->fd);
    }
}

std::string FixtureSite::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

boost::asio::ip::tcp::endpoint FixtureSite::endpoint() const {
    return {boost::asio::ip::address_v4::loopback(), port_};
}

void FixtureSite::set(const std::string& target, SiteReply reply) { set_sequence(target, {std::move(reply)}); }

// Replaces whatever was left of an earlier sequence. An empty list counts as no reply set, and the
// lookup goes on to the next source.
void FixtureSite::set_sequence(const std::string& target, std::vector<SiteReply> replies) {
    std::lock_guard lk(mu_);
    replies_[target] = std::deque<SiteReply>(replies.begin(), replies.end());
}

void FixtureSite::set_handler(const std::string& path, SiteHandler handler) {
    std::lock_guard lk(mu_);
    handlers_[path] = std::move(handler);
}

void FixtureSite::set_fallback(SiteHandler handler) {
    std::lock_guard lk(mu_);
    fallback_ = std::move(handler);
}

std::vector<SiteRequest> FixtureSite::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

bool FixtureSite::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    // The count is of all requests since the site started. Stopping also ends the wait, so the
    // number is checked once more before the result is true.
    return arrived_.wait_for(lk, timeout, [&] { return requests_.size() >= count || stopping_; }) &&
           requests_.size() >= count;
}

// The acceptor owns the connections: each runs on a thread of its own, and
// finished ones are joined as new ones arrive.
void FixtureSite::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The time limit lets the loop notice stopping_ at least every 100 ms while no client
        // connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
            if (!c->done) return false;
            c->thread.join();
            ::close(c->fd);
            return true;
        });
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        connection->thread = std::thread([this, raw] {
            handle(raw->fd);
            raw->done = true;
        });
        connections_.push_back(std::move(connection));
    }
}

// The order is: replies for the whole target, the handler for the path, replies for the path, the
// fallback, then 404. For a target without a query both keys are equal, so a reply set for it
// comes before a handler.
SiteReply FixtureSite::reply_for(const SiteRequest& request) {
    SiteHandler handler;
    {
        std::lock_guard lk(mu_);
        requests_.push_back(request);
        arrived_.notify_all();
        auto pick = [&](const std::string& key) -> std::optional<SiteReply> {
            auto it = replies_.find(key);
            if (it == replies_.end() || it->second.empty()) return std::nullopt;
            SiteReply reply = it->second.front();
            // The last reply is never removed: with A and B set, the requests get A, B, B and so
            // on.
            if (it->second.size() > 1) it->second.pop_front();
            return reply;
        };
        if (auto reply = pick(request.target)) return std::move(*reply);
        if (auto it = handlers_.find(request.path()); it != handlers_.end()) {
            handler = it->second;
        } else if (auto reply = pick(request.path())) {
            return std::move(*reply);
        } else {
            handler = fallback_;
        }
    }
    // Called on a copy and without mu_, so a handler may block or call requests() while other
    // connections are served.
    if (handler) return handler(request);
    return SiteReply{404, {{"Content-Type", "text/plain"}}, "no such page"};
}

// Until the client hangs up (a readable end with nothing to read) or the site stops.
void FixtureSite::wait_for_hang_up(int fd) const {
    char buf[4096];
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        // Bytes the client still sends are read and thrown away; only its end of stream or an
        // error ends the wait.
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
}

void FixtureSite::handle(int fd) {
    SiteRequest request;
    if (!read_request(fd, request)) return;
    const SiteReply reply = reply_for(request);
    if (reply.drop) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    if (reply.no_answer) {
        wait_for_hang_up(fd);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fixture\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (reply.hold_open) {
        // With no length given, the body lasts until the connection closes, so the client goes on
        // waiting for more.
        out += "Connection: close\r\n\r\n" + reply.body;
        send_all(fd, out);  // a client that went away gets no more
        wait_for_hang_up(fd);
        return;
    }
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += reply.body;
    // The write side is shut down next because the descriptor itself stays open until the accept
    // thread or the destructor closes it.
    send_all(fd, out);  // a client that went away gets no more
    ::shutdown(fd, SHUT_WR);
}

}  // namespace corvane::testkit
