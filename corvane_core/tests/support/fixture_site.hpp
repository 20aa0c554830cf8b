#pragma once
// The scripted HTTP/1.1 server of the tests, on 127.0.0.1: it stands for the
// outside services and sites the code under test calls. A request is
// answered by the replies set for its whole target (path and query) or, when
// none are, for its path: in turn, the last one repeating; a handler set for
// a path answers every request to it instead (a long poll can block in it).
// An unknown path answers 404. Every request is kept, byte for byte.
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testkit {

struct SiteReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given
    std::string body;
    // The body is sent without a length and the response never ends: the
    // connection stays open until the client goes or the site stops.
    bool hold_open = false;
    // The connection is closed once the request is read, with nothing written.
    bool drop = false;
    // Nothing is ever written: the connection stays open and silent until the
    // client gives up or the site stops.
    bool no_answer = false;
};

struct SiteRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first header of that name (lower case), or "".
    std::string header(const std::string& lower_name) const;
    std::string path() const { return target.substr(0, target.find('?')); }
};

using SiteHandler = std::function<SiteReply(const SiteRequest&)>;

class FixtureSite {
public:
    FixtureSite();
    ~FixtureSite();
    FixtureSite(const FixtureSite&) = delete;
    FixtureSite& operator=(const FixtureSite&) = delete;

    std::string url(const std::string& target = "/") const;
    std::uint16_t port() const { return port_; }
    boost::asio::ip::tcp::endpoint endpoint() const;

    void set(const std::string& target, SiteReply reply);
    void set_sequence(const std::string& target, std::vector<SiteReply> replies);
    // Runs on the connection's own thread, so it may wait.
    void set_handler(const std::string& path, SiteHandler handler);
    // Answers every request that no reply or handler above is set for
    // (instead of the 404); runs on the connection's thread like a handler.
    void set_fallback(SiteHandler handler);

    std::vector<SiteRequest> requests() const;
    // Whether `count` requests have arrived within `timeout`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    void serve();
    void handle(int fd);
    void wait_for_hang_up(int fd) const;
    SiteReply reply_for(const SiteRequest& request);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    std::map<std::string, std::deque<SiteReply>> replies_;
    std::map<std::string, SiteHandler> handlers_;
    SiteHandler fallback_;
    std::vector<SiteRequest> requests_;
    struct Connection;
    std::vector<std::unique_ptr<Connection>> connections_;  // the acceptor's
};

}  // namespace corvane::testkit
