#include <vector>

#include "brenlow/listener/http_listener.hpp"

namespace brenlow::server {

void ListenerControl::stop() {
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        for (auto& [key, closer] : closers_) closers.push_back(std::move(closer));
        closers_.clear();
    }
    for (auto& closer : closers) closer();
}

bool ListenerControl::stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
}

std::optional<boost::asio::ip::tcp::endpoint> ListenerControl::local_endpoint(ListenerRole role) const {
    std::lock_guard lock(mu_);
    auto it = endpoints_.find(role);
    if (it == endpoints_.end()) return std::nullopt;
    return it->second;
}

std::uint64_t ListenerControl::attach(std::function<void()> closer) {
    {
        std::lock_guard lock(mu_);
        if (!stopped_) {
            const std::uint64_t key = next_key_++;
            closers_.emplace(key, std::move(closer));
            return key;
        }
    }
    closer();
    return 0;
}

void ListenerControl::release(std::uint64_t key) {
    std::function<void()> dropped;  // destroyed after unlocking
    std::lock_guard lock(mu_);
    auto it = closers_.find(key);
    if (it == closers_.end()) return;
    dropped = std::move(it->second);
    closers_.erase(it);
}

void ListenerControl::set_local_endpoint(ListenerRole role, boost::asio::ip::tcp::endpoint endpoint) {
    std::lock_guard lock(mu_);
    endpoints_[role] = endpoint;
}

}  // namespace brenlow::server
