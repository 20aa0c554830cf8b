#include "support/fake_chat_server.hpp"

#include "support/fake_server_io.hpp"
#include "support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace corvane::testkit {

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (ascii_lower(k) == ascii_lower(name)) return v;
    return {};
}

std::string sse_data(const std::string& json) { return "data: " + json + "\n\n"; }

std::string sse_text_chunk(const std::string& text, const char* finish_reason) {
    nlohmann::json chunk = {{"choices", {{{"delta", {{"content", text}}}}}}};
    if (finish_reason) chunk["choices"][0]["finish_reason"] = finish_reason;
    return sse_data(chunk.dump());
}

FakeChatServer::FakeChatServer() {
    auto socket = listen_on_loopback("fake chat server", 512);
    listen_fd_ = socket.fd;
    port_ = socket.port;
    acceptor_ = std::thread([this] { serve(); });
}

FakeChatServer::~FakeChatServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lk(mu_);
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.joinable()) w.join();
}

void FakeChatServer::enqueue(ScriptedResponse response) {
    std::lock_guard lk(mu_);
    script_.push_back(std::move(response));
}

void FakeChatServer::enqueue_text(const std::vector<std::string>& pieces, std::uint32_t prompt,
                                  std::uint32_t completion) {
    ScriptedResponse r;
    for (const auto& p : pieces) r.chunks.push_back(sse_text_chunk(p));
    nlohmann::json last = {{"choices", {{{"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
                           {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}};
    r.chunks.push_back(sse_data(last.dump()));
    r.chunks.push_back("data: [DONE]\n\n");
    enqueue(std::move(r));
}

void FakeChatServer::respond_to(const std::string& user_text, std::vector<ScriptedResponse> responses) {
    std::lock_guard lk(mu_);
    auto& queue = by_user_text_[user_text];
    for (auto& r : responses) queue.push_back(std::move(r));
}

namespace {

// The text of the last message with the role "user", if any.
std::optional<std::string> last_user_text(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("messages") || !json["messages"].is_array()) return std::nullopt;
    const auto& messages = json["messages"];
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->is_object() && it->value("role", "") == "user" && (*it)["content"].is_string())
            return (*it)["content"].get<std::string>();
    return std::nullopt;
}

// send_all, but each time the connection has no room for more, `blocked`
// hears of it first (with the bytes written before `data`, and of it).
bool send_watched(int fd, const std::string& data, std::uint64_t before,
                  const std::function<void(std::uint64_t)>& blocked, const std::atomic<bool>& stopping) {
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        blocked(before + off);
        pollfd p{fd, POLLOUT, 0};
        while (!stopping && ::poll(&p, 1, 50) == 0) {
        }
        if (stopping || (p.revents & (POLLERR | POLLHUP))) return false;
    }
    return true;
}

}  // namespace

std::vector<RecordedRequest> FakeChatServer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

std::size_t FakeChatServer::request_count() const {
    std::lock_guard lk(mu_);
    return requests_.size();
}

void FakeChatServer::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lk(mu_);
        workers_.emplace_back([this, fd] { handle(fd); });
    }
}

void FakeChatServer::handle(int fd) {
    for (;;) {
        std::string data;
        char buf[8192];
        std::size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fd);
                ++closed_;
                return;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        RecordedRequest req;
        std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        auto sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
        req.method = request_line.substr(0, sp1);
        req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t content_length = 0;
        for (std::size_t pos = line_end + 2; pos < head.size();) {
            auto e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string k = line.substr(0, colon), v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                if (ascii_lower(k) == "content-length") content_length = std::stoul(v);
                req.headers.emplace_back(k, v);
            }
            pos = e + 2;
        }
        std::string body = data.substr(head_end + 4);
        while (body.size() < content_length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            body.append(buf, static_cast<std::size_t>(n));
        }
        req.body = body.substr(0, content_length);
        req.received_at = std::chrono::steady_clock::now();

        ScriptedResponse resp;
        {
            std::lock_guard lk(mu_);
            requests_.push_back(req);
            std::deque<ScriptedResponse>* keyed = nullptr;
            if (!by_user_text_.empty())
                if (auto text = last_user_text(req.body)) {
                    auto it = by_user_text_.find(*text);
                    if (it != by_user_text_.end() && !it->second.empty()) keyed = &it->second;
                }
            if (keyed) {
                resp = keyed->front();
                if (keyed->size() > 1) keyed->pop_front();
            } else if (script_.empty()) {
                resp.status = 500;
                resp.content_type = "text/plain";
                resp.chunks = {"no scripted response"};
            } else {
                resp = std::move(script_.front());
                script_.pop_front();
            }
        }
        if (resp.hang_up) break;
        if (resp.before_head) resp.before_head();
        if (resp.delay_before_head.count()) std::this_thread::sleep_for(resp.delay_before_head);
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " Scripted\r\nContent-Type: " +
                          resp.content_type + "\r\nTransfer-Encoding: chunked\r\n";
        for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
        out += "\r\n";
        if (resp.send_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &resp.send_buffer, sizeof resp.send_buffer);
        std::uint64_t written = out.size();
        bool ok = send_all(fd, out);
        if (!ok && !resp.hold_open) break;
        for (std::size_t i = 0; i < resp.chunks.size() && ok; ++i) {
            if (i && resp.delay_between_chunks.count()) std::this_thread::sleep_for(resp.delay_between_chunks);
            if (resp.before_chunk) resp.before_chunk(i);
            const auto& c = resp.chunks[i];
            if (c.empty()) continue;
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", c.size());
            const std::string chunk = std::string(size) + c + "\r\n";
            ok = resp.on_blocked ? send_watched(fd, chunk, written, resp.on_blocked, stopping_) : send_all(fd, chunk);
            written += chunk.size();
            if (ok) ++chunks_written_;
        }
        if (!resp.endless.empty()) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", resp.endless.size());
            const std::string piece = size + resp.endless + "\r\n";
            while (ok && !stopping_) ok = send_all(fd, piece);
            if (!ok) ++abandoned_;
            break;
        }
        if (resp.hold_open) {
            // Wait for the client to close its end (or for the server to stop).
            bool gone = !ok;
            while (!gone && !stopping_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) == 0) continue;
                gone = ::recv(fd, buf, sizeof buf, 0) <= 0;
            }
            if (gone) ++abandoned_;
            break;
        }
        if (!ok || resp.drop_mid_body) break;
        if (!send_all(fd, "0\r\n\r\n") || resp.close_after) break;
    }
    ::close(fd);
    ++closed_;
}

std::uint16_t refused_port() {
    // Bound but never listening, and kept open for the program's life: a
    // connection is refused, and no other server can take the port meanwhile.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace corvane::testkit
