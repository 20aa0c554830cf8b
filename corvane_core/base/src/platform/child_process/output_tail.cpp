/*
 * Keeps the last bytes of a child's output in a bounded, locked buffer, which a coroutine fills
 * until the pipe ends or fails and then marks finished.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

#include "corvane/platform/child_process.hpp"

namespace corvane::platform {

void OutputTail::append(std::string_view bytes) {
    std::lock_guard lock(mu_);
    if (bytes.size() >= capacity_) {
        kept_.assign(bytes.substr(bytes.size() - capacity_));
        return;
    }
    // Cannot wrap, since longer input returned above. With capacity 10, 8 bytes kept and 5
    // arriving, keep is 5 and the oldest 3 go.
    const std::size_t keep = capacity_ - bytes.size();
    if (kept_.size() > keep) kept_.erase(0, kept_.size() - keep);
    kept_.append(bytes);
}

void OutputTail::finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
}

std::string OutputTail::text() const {
    std::lock_guard lock(mu_);
    return kept_;
}

bool OutputTail::finished() const {
    std::lock_guard lock(mu_);
    return finished_;
}

boost::asio::awaitable<void> drain_to_tail(boost::asio::posix::stream_descriptor pipe,
                                           std::shared_ptr<OutputTail> tail) {
    namespace asio = boost::asio;
    if (pipe.is_open()) {
        std::array<char, 16 * 1024> buf;
        for (;;) {
            auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            // Bytes are stored before the error is looked at, so none that came with it are lost.
            if (n) tail->append(std::string_view(buf.data(), n));
            if (ec) break;
        }
    }
    tail->finish();
}

}  // namespace corvane::platform
