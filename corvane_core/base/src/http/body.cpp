/*
 * Limits how many body bytes wait between a transfer and its reader, and recycles piece buffers
 * between them. The transfer asks admit() before queueing a piece; each item the reader receives
 * from the queue goes through BodyReceiver::took(), which lowers the count and wakes a held
 * transfer. A reader may also pass a taker, which is armed only while it waits on an executor
 * confined to its own thread.
 */
#include "corvane/http/body.hpp"

#include "body_flow.hpp"
#include "corvane/async/serial.hpp"

namespace corvane::http {
namespace detail {

bool BodyFlow::admit(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    return admit_locked(bytes);
}

bool BodyFlow::admit(std::uint64_t bytes, std::string& buffer) {
    std::lock_guard lock(mutex_);
    if (!admit_locked(bytes)) return false;
    buffer.swap(spare_);
    return true;
}

bool BodyFlow::admit_locked(std::uint64_t bytes) {
    // With a bound of 100 and 80 waiting, 30 more are held; with nothing waiting, even 500 pass.
    if (waiting_ > 0 && waiting_ + bytes > bound_) {
        held_ = true;
        return false;
    }
    waiting_ += bytes;
    return true;
}

void BodyFlow::took(std::uint64_t bytes) {
    std::string none;
    took(bytes, none);
}

void BodyFlow::took(std::uint64_t bytes, std::string& spare) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        waiting_ -= bytes;
        // Waking at half the bound, not just below it, spares a stop and start for every piece.
        if (held_ && waiting_ <= bound_ / 2) {
            held_ = false;
            wake = true;
        }
        if (spare_.capacity() < spare.capacity()) spare_.swap(spare);
    }
    // Called after the lock is released, so the callback may call back into this flow without
    // deadlock.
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

namespace {

// Whether only the calling thread ever runs `ex`'s handlers: the executor of
// a context marked so, not a strand (whose handlers other threads run too).
bool only_this_thread(const boost::asio::any_io_executor& ex) {
    if (!async::is_serial(ex) || ex.target<boost::asio::strand<boost::asio::any_io_executor>>() ||
        ex.target<boost::asio::strand<boost::asio::io_context::executor_type>>())
        return false;
    return async::runs_here(ex);
}

// Arms the flow for the wait it lives in; disarmed however the wait ends.
class Armed {
public:
    Armed(detail::BodyFlow& flow, BodyTaker& taker) : flow_(flow) { flow_.arm(taker); }
    ~Armed() { flow_.disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

private:
    detail::BodyFlow& flow_;
};

}  // namespace

boost::asio::awaitable<std::optional<BodyItem>> BodyReceiver::recv(BodyTaker& taker) {
    // Queued items go first: arming the taker ahead of them would deliver later bytes before
    // earlier ones.
    if (auto item = try_recv()) co_return item;
    if (!flow_ || !only_this_thread(co_await boost::asio::this_coro::executor)) co_return co_await recv();
    std::optional<BodyItem> item;
    {
        // The scope ends the arming before the item is accounted for and returned.
        Armed armed(*flow_, taker);
        item = co_await items_.recv();
    }
    took(item);
    co_return item;
}

std::optional<BodyItem> BodyReceiver::try_recv() {
    auto item = items_.try_recv();
    took(item);
    return item;
}

std::uint64_t BodyReceiver::waiting_bytes() const { return flow_ ? flow_->waiting() : 0; }

void BodyReceiver::reuse(std::string buffer) {
    // Only a buffer larger than the one kept, and within the cap, is worth keeping.
    if (buffer.capacity() > kMostReusedBytes || buffer.capacity() <= spare_.capacity()) return;
    buffer.clear();
    spare_ = std::move(buffer);
}

void BodyReceiver::took(const std::optional<BodyItem>& item) {
    if (!flow_ || !item) return;
    // Only byte items were counted by admit(), so the end and error items must not lower the
    // count.
    if (const auto* bytes = std::get_if<BodyBytes>(&*item)) flow_->took(bytes->data.size(), spare_);
}

}  // namespace corvane::http
