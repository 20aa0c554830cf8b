// Noticing, while a handler runs, that an HTTP/1.1 client has gone.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "corvane/platform/descriptor.hpp"
#include "detail.hpp"

namespace brenlow::listener::detail {

namespace {

constexpr std::size_t kReadAhead = 4096;

}  // namespace

Http1Watch::Http1Watch(const std::shared_ptr<Connection>& conn)
    : conn_(conn), executor_(conn->stream->get_executor()), read_done_(executor_) {
    read_done_.expires_at(asio::steady_timer::time_point::max());
}

void Http1Watch::on_gone(std::function<void()> callback) {
    asio::dispatch(executor_, [self = shared_from_this(), callback = std::move(callback)]() mutable {
        if (!self->active_) return;
        self->callback_ = std::move(callback);
        if (self->gone_) {
            self->report_gone();
            return;
        }
        if (self->armed_) return;
        if (auto conn = self->conn_.lock()) self->arm(conn);
    });
}

void Http1Watch::begin() {
    ++request_;
    active_ = true;
    armed_ = false;
}

void Http1Watch::end() {
    active_ = false;
    callback_ = nullptr;
    if (waiting_) stop_wait_.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> Http1Watch::settle() {
    while (reading_) co_await read_done_.async_wait(kUseTuple);
}

void Http1Watch::arm(const std::shared_ptr<Connection>& conn) {
    armed_ = true;
    waiting_ = true;
    auto done = [self = shared_from_this(), conn, request = request_](beast::error_code ec) {
        // A wait that ends after its request was answered has nothing to report.
        if (self->request_ == request) self->readable(conn, ec);
    };
    conn->stream->lowest().socket().async_wait(tcp::socket::wait_read,
                                               asio::bind_cancellation_slot(stop_wait_.slot(), std::move(done)));
}

void Http1Watch::readable(const std::shared_ptr<Connection>& conn, const beast::error_code& ec) {
    waiting_ = false;
    if (!active_) return;
    if (ec) {
        // The socket was closed under the wait (the listener stops) or failed.
        report_gone();
        return;
    }
    auto& socket = conn->stream->lowest().socket();
    // A completed wait is a hint, not a fact: on a busy runtime it can report
    // readiness that the read of the request already used up. Only a socket
    // readable now counts; otherwise the client is still there, and the
    // watch goes on.
    if (!corvane::platform::descriptor_readiness(socket.native_handle()).readable) {
        arm(conn);
        return;
    }
    beast::error_code aec;
    const std::size_t available = socket.available(aec);
    if (aec || available == 0) {
        // Readable with nothing to read: the client has closed its side.
        report_gone();
        return;
    }
    // The client sent more. Through the stream a TLS goodbye shows as the
    // end; anything else stays for the next request. No write is in flight
    // while a handler runs, so the time limit applies to this read alone.
    reading_ = true;
    conn->stream->lowest().expires_after(conn->limits.idle_timeout);
    auto done = [self = shared_from_this(), conn](beast::error_code rec, std::size_t n) { self->read(conn, rec, n); };
    conn->stream->async_read_some(conn->buffer.prepare(kReadAhead), std::move(done));
}

void Http1Watch::read(const std::shared_ptr<Connection>& conn, const beast::error_code& ec, std::size_t n) {
    reading_ = false;
    read_done_.cancel();
    conn->buffer.commit(n);
    if (ec) {
        gone_ = true;
        if (active_) report_gone();
    }
}

void Http1Watch::report_gone() {
    gone_ = true;
    auto callback = std::move(callback_);
    callback_ = nullptr;
    if (!callback) return;
    // Not from inside the handler's own call, and only while that handler runs.
    asio::post(executor_, [self = shared_from_this(), request = request_, callback = std::move(callback)] {
        if (self->active_ && self->request_ == request) callback();
    });
}

}  // namespace brenlow::listener::detail
