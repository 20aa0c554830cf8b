#include "brenlow/chat/stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string_view>

#include "corvane/log/log.hpp"
#include "corvane/config/write.hpp"

namespace brenlow::server_chat {

namespace asio = boost::asio;
using corvane::Json;

namespace {

// How many encoded frames may wait for the connection.
constexpr std::size_t kFrameQueue = 8;

// The keep-alive clock of one response body. Its timer fires at most once
// per interval of silence (a frame only moves the deadline), so a busy
// stream never touches it; when the deadline passes while the pump waits for
// an item, the timer cuts that wait. Used only on the pump's executor, which
// is a strand (the connection's).
struct KeepAlive {
    using Clock = std::chrono::steady_clock;

    KeepAlive(const asio::any_io_executor& ex, std::chrono::milliseconds interval)
        : timer(ex), interval(interval), deadline(Clock::now() + interval) {}

    asio::steady_timer timer;
    asio::cancellation_signal cut;
    const std::chrono::milliseconds interval;
    Clock::time_point deadline;
    bool parked = false;  // the pump waits for an item
    bool armed = false;   // the timer runs
    bool ended = false;

    bool due() const { return Clock::now() >= deadline; }
    void sent() { deadline = Clock::now() + interval; }

    static void arm(const std::shared_ptr<KeepAlive>& self) {
        if (self->armed || self->ended) return;
        self->armed = true;
        self->timer.expires_at(self->deadline);
        self->timer.async_wait([self](boost::system::error_code ec) {
            self->armed = false;
            if (ec || self->ended) return;
            if (!self->due()) return arm(self);  // frames went out meanwhile
            if (self->parked) self->cut.emit(asio::cancellation_type::terminal);
        });
    }
};

// Frames of several items that are ready together go out as one piece, up to
// about this many bytes.
constexpr std::size_t kFrameBatchBytes = 16 * 1024;

asio::awaitable<void> pump(ChatEventStream stream, corvane::async::ChannelSender<std::string> out,
                           std::chrono::milliseconds keep_alive) {
    auto ex = co_await asio::this_coro::executor;
    auto& events = stream.events();
    auto clock = std::make_shared<KeepAlive>(ex, keep_alive);
    try {
        for (;;) {
            std::string frame;
            bool end = false;
            while (frame.size() < kFrameBatchBytes) {
                auto item = events.try_recv();
                if (!item) break;
                append_sse(frame, *item);
            }
            if (frame.empty()) {
                if (clock->due()) {
                    frame = std::string(kKeepAliveFrame);
                } else {
                    KeepAlive::arm(clock);
                    clock->parked = true;
                    auto [ec, item] = co_await events.async_recv(
                        asio::bind_cancellation_slot(clock->cut.slot(), asio::as_tuple(asio::use_awaitable)));
                    clock->parked = false;
                    clock->cut.slot().clear();
                    if (ec) {
                        frame = std::string(kKeepAliveFrame);  // the interval passed in silence
                    } else if (!item) {
                        end = true;  // every producer is done
                    } else {
                        append_sse(frame, *item);
                        while (frame.size() < kFrameBatchBytes) {
                            auto more = events.try_recv();
                            if (!more) break;
                            append_sse(frame, *more);
                        }
                    }
                }
            }
            if (end) break;
            clock->sent();
            if (!co_await out.send(std::move(frame))) break;  // the client stopped reading
        }
    } catch (const std::exception& e) {
        corvane::log::warn(kLogTarget, "chat event stream ended abnormally", {{"error", e.what()}});
    }
    clock->ended = true;
    clock->timer.cancel();
}

}  // namespace

std::pair<ChatEventSender, ChatEventReceiver> make_event_channel() {
    return corvane::async::make_channel<ChatStreamEvent>(kEventChannelCapacity);
}

ChatEventStream::ChatEventStream(ChatEventReceiver events, std::shared_ptr<corvane::Kernel> kernel,
                                 std::shared_ptr<std::atomic<bool>> turn_finished, corvane::Pid pid)
    : events_(std::move(events)),
      cancel_(std::make_unique<corvane::StreamCancelGuard>(std::move(kernel), std::move(turn_finished), pid)) {}

ChatEventStream::ChatEventStream(ChatEventReceiver events, std::shared_ptr<corvane::Kernel> kernel)
    : ChatEventStream(std::move(events), std::move(kernel), std::make_shared<std::atomic<bool>>(true),
                      corvane::Pid::new_random()) {}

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

}  // namespace

std::pair<std::string, std::string> chat_event_fields(const ChatStreamEvent& event) {
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            return std::pair<std::string, std::string>(std::string(corvane::config::record_tag<E>()),
                                                       corvane::config::json_text(e));
        },
        event);
}

void append_sse(std::string& out, const ChatStreamEvent& event) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            out.reserve(out.size() + FrameHead<E>::text.size() + corvane::config::text_size_hint(e) + 2);
            out += FrameHead<E>::text;
            corvane::config::append_json(out, e);
            out += "\n\n";
        },
        event);
}

std::string chat_event_to_sse(const ChatStreamEvent& event) {
    std::string out;
    append_sse(out, event);
    return out;
}

asio::awaitable<std::shared_ptr<corvane::async::ChannelReceiver<std::string>>> sse_with_keep_alive(
    ChatEventStream stream, std::chrono::milliseconds keep_alive) {
    auto channel = corvane::async::make_channel<std::string>(kFrameQueue);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, pump(std::move(stream), std::move(channel.first), keep_alive), asio::detached);
    co_return std::make_shared<corvane::async::ChannelReceiver<std::string>>(std::move(channel.second));
}

asio::awaitable<server::HttpResponse> sse_response(ChatEventStream stream, std::chrono::milliseconds keep_alive) {
    server::HttpResponse res;
    res.status = server::http::status::ok;
    res.headers.set(server::http::field::content_type, "text/event-stream");
    res.headers.set(server::http::field::cache_control, "no-cache");
    res.stream = co_await sse_with_keep_alive(std::move(stream), keep_alive);
    co_return res;
}

}  // namespace brenlow::server_chat
