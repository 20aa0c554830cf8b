#include "brenlow/chat/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>
#include <utility>

#include "corvane/config/write.hpp"

namespace brenlow::chat {

namespace asio = boost::asio;

ChatEventStream::ChatEventStream(const asio::any_io_executor& ex, std::chrono::milliseconds keep_alive)
    : outlet_(std::make_shared<listener::StreamOutlet>(ex)),
      room_(ex),
      timer_(ex),
      keep_alive_(keep_alive),
      deadline_(std::chrono::steady_clock::now() + keep_alive) {
    auto channel = corvane::async::make_channel<std::string>(kFrameChannelCapacity);
    frames_ = std::move(channel.first);
    receiving_ = std::make_shared<Receiving>();
    receiving_->frames = std::move(channel.second);
}

std::shared_ptr<ChatEventStream> ChatEventStream::make(const asio::any_io_executor& ex, std::chrono::milliseconds keep_alive) {
    std::shared_ptr<ChatEventStream> body(new ChatEventStream(ex, keep_alive));
    arm(body);
    return body;
}

ChatEventStream::~ChatEventStream() { end(); }

std::shared_ptr<SseFrameReceiver> ChatEventStream::take_receiver() {
    if (!receiving_) return nullptr;
    auto receiving = std::move(receiving_);
    return std::shared_ptr<SseFrameReceiver>(receiving, &receiving->frames);
}

void ChatEventStream::cancel_when_dropped(std::weak_ptr<corvane::Turn> turn) {
    if (receiving_) receiving_->turn = std::move(turn);
}

ChatEventStream::Receiving::~Receiving() {
    if (auto running = turn.lock()) running->stop(corvane::TurnReason::ClientGone);
}

// The timer fires at most once per interval of silence (a frame only moves
// the deadline), so a busy stream never touches it. A keep-alive that finds
// the channel full is not needed: the client has frames to read.
void ChatEventStream::arm(const std::shared_ptr<ChatEventStream>& self) {
    if (self->armed_ || self->ended_) return;
    self->armed_ = true;
    self->timer_.expires_at(self->deadline_);
    self->timer_.async_wait([weak = std::weak_ptr<ChatEventStream>(self)](boost::system::error_code ec) {
        auto body = weak.lock();
        if (!body) return;
        body->armed_ = false;
        if (ec || body->ended_) return;
        if (std::chrono::steady_clock::now() >= body->deadline_) {
            // Frames on their way are news enough.
            body->outlet_->hold();
            if (!body->handing_ && !body->frames_.try_send(std::string(kKeepAliveFrame)) && body->gone()) return;
            body->sent();
        }
        arm(body);
    });
}

namespace {

// The body's last frame.
bool ends_body(const ChatStreamEvent& event) {
    return std::holds_alternative<chat_event::Done>(event) || std::holds_alternative<chat_event::Error>(event);
}

}  // namespace

bool ChatEventStream::try_send(const ChatStreamEvent& event) {
    if (ended_ || gone()) return true;
    frame_.clear();
    append_sse(frame_, event);
    return try_send_frame(ends_body(event));
}

bool ChatEventStream::try_send(const chat_event::Token& piece) {
    if (ended_ || gone()) return true;
    frame_.clear();
    append_sse(frame_, piece);
    return try_send_frame(false);
}

bool ChatEventStream::try_send_frame(bool last) {
    if (write_through(frame_, last)) return true;
    if (!fits(frame_.size())) return false;
    queue(std::move(frame_));
    return true;
}

bool ChatEventStream::write_through(std::string_view frame, bool last) {
    if (handing_ || last) return false;
    const auto offered = outlet_->offer(frame);
    if (offered == listener::StreamOutlet::Offer::Refused) return false;
    sent();
    if (offered == listener::StreamOutlet::Offer::WakeWriter) {
        // The writer writes what the connection did not take (or sees it failed).
        std::string wake;
        (void)frames_.try_send(wake);
    }
    return true;
}

asio::awaitable<void> ChatEventStream::send(const ChatStreamEvent& event) {
    if (ended_ || gone()) co_return;
    std::string frame;
    append_sse(frame, event);
    if (write_through(frame, ends_body(event))) co_return;
    auto self = shared_from_this();
    while (!fits(frame.size())) {
        room_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await room_.async_wait(asio::as_tuple(asio::use_awaitable));
        // A cancelled wait drops the frame, as a cancelled send into the channel did.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
        if (ended_ || gone()) co_return;
    }
    queue(std::move(frame));
}

void ChatEventStream::queue(std::string frame) {
    sent();
    outlet_->hold();
    if (!handing_ && frames_.try_send(std::move(frame))) return;
    if (gone()) return;  // dropped
    held_ += frame;
    if (handing_) return;
    handing_ = true;
    asio::co_spawn(timer_.get_executor(), hand_over(shared_from_this()), asio::detached);
}

asio::awaitable<void> ChatEventStream::hand_over(std::shared_ptr<ChatEventStream> self) {
    while (!self->held_.empty()) {
        std::string frames = std::exchange(self->held_, {});
        self->room_.cancel();
        self->outlet_->hold();
        // false: the client is gone; what is held is dropped with it.
        if (!co_await self->frames_.send(std::move(frames))) self->held_.clear();
    }
    self->handing_ = false;
    self->room_.cancel();
    // The body ends once what it held is in the channel.
    if (self->ended_) self->frames_ = corvane::async::ChannelSender<std::string>{};
}

void ChatEventStream::end() {
    if (ended_) return;
    ended_ = true;
    timer_.cancel();
    // Else hand_over ends it once the held frames are in the channel.
    if (!handing_) frames_ = corvane::async::ChannelSender<std::string>{};
}

namespace {

// "event: <name>\ndata: " of one kind, made at compile time.
template <class E>
struct FrameHead {
    static constexpr std::string_view tag = corvane::config::record_tag<E>();
    static constexpr std::string_view event = "event: ";
    static constexpr std::string_view data = "\ndata: ";
    static constexpr auto chars = corvane::config::join_text<event.size() + tag.size() + data.size()>({event, tag, data});
    static constexpr std::string_view text{chars.data(), chars.size()};
};

template <class E>
void append_frame(std::string& out, const E& e) {
    out.reserve(out.size() + FrameHead<E>::text.size() + corvane::config::text_size_hint(e) + 2);
    out += FrameHead<E>::text;
    corvane::config::append_json(out, e);
    out += "\n\n";
}

}  // namespace

void append_sse(std::string& out, const ChatStreamEvent& event) {
    std::visit([&](const auto& e) { append_frame(out, e); }, event);
}

void append_sse(std::string& out, const chat_event::Token& piece) { append_frame(out, piece); }

listener::HttpResponse sse_response(ChatEventStream& body) {
    listener::HttpResponse res;
    res.status = listener::http::status::ok;
    res.headers.set(listener::http::field::content_type, "text/event-stream");
    res.headers.set(listener::http::field::cache_control, "no-cache");
    res.stream = body.take_receiver();
    res.outlet = body.outlet();
    return res;
}

}  // namespace brenlow::chat
