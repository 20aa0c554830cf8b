/*
 * Runs a scripted HTTP site on loopback for tests. The constructor opens the listener and starts a
 * thread, whose accept loop hands each connection to handle(), which reads the request head,
 * records it and sends the reply scripted for its target. The test thread and the server thread
 * share the replies and the recorded requests, both guarded by mu_.
 */
#include "fake_site.hpp"

#include "support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace brenlow::testing {
namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed connection into
// an error return, where SIGPIPE would end the test process.
void write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away
        off += static_cast<std::size_t>(n);
    }
}

}  // namespace

// The thread starts last, once the descriptor and port that it and the tests use are set.
FakeSite::FakeSite() {
    auto socket = corvane::testkit::listen_on_loopback("fake site", 16);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    acceptor_ = std::thread([this] { serve(); });
}

// The flag is set first so that the accept loop ends at its next check. The join is required:
// destroying a joinable std::thread terminates the process.
FakeSite::~FakeSite() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
}

boost::asio::ip::tcp::endpoint FakeSite::endpoint() const {
    return {boost::asio::ip::address_v4::loopback(), port_};
}

void FakeSite::set(const std::string& target, SiteReply reply) {
    std::lock_guard lk(mu_);
    replies_[target] = std::move(reply);
}

// Returns a copy, so the caller can read it without the lock while the server goes on recording.
std::vector<SiteRequest> FakeSite::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

std::shared_ptr<const proxy::TestNetwork> FakeSite::network(const std::vector<std::string>& names) const {
    auto net = std::make_shared<proxy::TestNetwork>();
    for (const auto& name : names) net->names[name] = {endpoint()};
    return net;
}

// One connection at a time: the proxy's hops come one after another.
void FakeSite::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms timeout brings the loop back to check stopping_ even when no client connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void FakeSite::handle(int fd) {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    // Searches all the data gathered so far, so a blank line split between two reads is still
    // found. A client that leaves before it is neither recorded nor answered.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    SiteRequest request;
    // For "GET /page?x=1 HTTP/1.1" the spaces are at 3 and 13, which gives the 9 characters
    // "/page?x=1".
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    for (std::size_t pos = line_end + 2; pos < head.size();) {
        auto e = head.find("\r\n", pos);
        // The last header line has no line break after it, because head was cut just before the
        // blank line.
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            const std::string name = lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (name == "host") request.host = value;
            if (name == "user-agent") request.user_agent = value;
        }
        pos = e + 2;
    }
    SiteReply reply{404, {{"Content-Type", "text/plain"}}, "no such page"};
    {
        std::lock_guard lk(mu_);
        requests_.push_back(request);
        // The reply is copied under the lock, so sending it, which may block, happens after the
        // lock is released.
        if (auto it = replies_.find(request.target); it != replies_.end()) reply = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += reply.body;
    write_all(fd, out);
}

}  // namespace brenlow::testing
