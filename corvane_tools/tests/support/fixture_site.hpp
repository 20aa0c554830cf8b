#pragma once
// An HTTP/1.1 site on 127.0.0.1 for the tools' tests: each path answers with
// the replies set for it (in turn, the last one repeating), an unknown path
// answers 404, and every request is kept.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testkit {

struct SiteReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The body is sent without a length and the response never ends: the
    // connection stays open until the client goes or the site stops.
    bool hold_open = false;
};

struct SiteRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lower_name) const;
};

class FixtureSite {
public:
    FixtureSite();
    ~FixtureSite();
    FixtureSite(const FixtureSite&) = delete;
    FixtureSite& operator=(const FixtureSite&) = delete;

    std::string url(const std::string& target = "/") const;
    // The path without its query selects the replies.
    void set(const std::string& path, SiteReply reply);
    void set_sequence(const std::string& path, std::vector<SiteReply> replies);
    std::vector<SiteRequest> requests() const;

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> handling_{0};  // connections still being served
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::map<std::string, std::deque<SiteReply>> replies_;
    std::vector<SiteRequest> requests_;
};

}  // namespace corvane::testkit
