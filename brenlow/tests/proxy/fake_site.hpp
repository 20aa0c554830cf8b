#pragma once
// A web site on 127.0.0.1 for the fetch proxy's tests: each path answers
// with a fixed reply, and the requests it got are kept.
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brenlow/proxy/proxy.hpp"

namespace brenlow::testing {

struct SiteReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given
    std::string body;
};

struct SiteRequest {
    std::string target;
    std::string host;
    std::string user_agent;
};

class FakeSite {
public:
    FakeSite();
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    boost::asio::ip::tcp::endpoint endpoint() const;
    // A path no reply is set for answers 404.
    void set(const std::string& target, SiteReply reply);
    std::vector<SiteRequest> requests() const;

    // A test network in which each name leads to this site.
    std::shared_ptr<const proxy::TestNetwork> network(const std::vector<std::string>& names) const;

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::map<std::string, SiteReply> replies_;
    std::vector<SiteRequest> requests_;
};

}  // namespace brenlow::testing
