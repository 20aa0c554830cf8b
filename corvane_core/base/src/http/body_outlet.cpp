#include "body_outlet.hpp"

namespace corvane::http::detail {

BodyOutlet::BodyOutlet(async::UnboundedSender<BodyItem> body, std::shared_ptr<RestAllowance> rest,
                       std::shared_ptr<BodyFlow> flow, std::optional<std::uint64_t> max_body_bytes)
    : body_tx_(std::move(body)), rest_(std::move(rest)), flow_(std::move(flow)), max_body_bytes_(max_body_bytes) {}

BodyOutlet::Offer BodyOutlet::offer(std::string_view bytes) {
    if (discarding()) {
        // Read for the connection's sake only: dropped, within the allowance.
        const std::uint64_t left = rest_->bytes.load(std::memory_order_relaxed);
        if (bytes.size() > left) return Offer::Stop;  // more than allowed
        rest_->bytes.store(left - bytes.size(), std::memory_order_relaxed);
        return Offer::Taken;
    }
    if (max_body_bytes_ && body_bytes_ + bytes.size() > *max_body_bytes_) {
        fail("response larger than " + std::to_string(*max_body_bytes_) + " bytes");
        return Offer::Stop;
    }
    if (BodyTaker* taker = flow_->taker_here()) {
        // The reader waits on this thread: the bytes are its at once.
        body_bytes_ += bytes.size();
        if (!taker->take(bytes)) {
            // It asks to come back first: later bytes queue behind its call.
            flow_->disarm();
            if (!body_tx_.send(BodyBytes{})) return Offer::Stop;
        }
        return Offer::Taken;
    }
    std::string piece;  // a buffer the reader handed back, if any
    if (!flow_->admit(bytes.size(), piece)) return Offer::Held;
    body_bytes_ += bytes.size();
    piece.assign(bytes.data(), bytes.size());
    // A refused send means nobody reads the body any more: stop reading it.
    if (!body_tx_.send(BodyBytes{std::move(piece)})) return Offer::Stop;
    return Offer::Taken;
}

void BodyOutlet::fail(const std::string& message) {
    if (failed_) return;
    failed_ = true;
    body_tx_.send(BodyError{message});
}

}  // namespace corvane::http::detail
