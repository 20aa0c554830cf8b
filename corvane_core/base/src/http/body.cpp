#include "corvane/http/body.hpp"

#include "body_flow.hpp"

namespace corvane::http {
namespace detail {

bool BodyFlow::admit(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (waiting_ > 0 && waiting_ + bytes > bound_) {
        held_ = true;
        return false;
    }
    waiting_ += bytes;
    return true;
}

void BodyFlow::took(std::uint64_t bytes) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        waiting_ -= bytes;
        if (held_ && waiting_ <= bound_ / 2) {
            held_ = false;
            wake = true;
        }
    }
    if (wake && wake_) wake_();
}

std::uint64_t BodyFlow::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace detail

BodyReceiver::BodyReceiver(async::UnboundedReceiver<BodyItem> items, std::shared_ptr<detail::BodyFlow> flow)
    : items_(std::move(items)), flow_(std::move(flow)) {}

boost::asio::awaitable<std::optional<BodyItem>> BodyReceiver::recv() {
    auto item = co_await items_.recv();
    took(item);
    co_return item;
}

std::optional<BodyItem> BodyReceiver::try_recv() {
    auto item = items_.try_recv();
    took(item);
    return item;
}

std::uint64_t BodyReceiver::waiting_bytes() const { return flow_ ? flow_->waiting() : 0; }

void BodyReceiver::took(const std::optional<BodyItem>& item) {
    if (!flow_ || !item) return;
    if (const auto* bytes = std::get_if<BodyBytes>(&*item)) flow_->took(bytes->data.size());
}

}  // namespace corvane::http
