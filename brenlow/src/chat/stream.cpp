#include "brenlow/chat/stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "corvane/log/log.hpp"
#include "corvane/util/json_write.hpp"

namespace brenlow::server_chat {

namespace asio = boost::asio;
using corvane::Json;

namespace {

// How many encoded frames may wait for the connection.
constexpr std::size_t kFrameQueue = 8;

Json name_body(const std::string& name, const std::string& body) {
    Json out = Json::object();
    out["body"] = body;
    out["name"] = name;
    return out;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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

Json sorted_json(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(sorted_json(v));
        return out;
    }
    if (!value.is_object()) return value;
    std::map<std::string, const Json*> by_name;
    for (auto it = value.begin(); it != value.end(); ++it) by_name[it.key()] = &it.value();
    Json out = Json::object();
    for (const auto& [name, v] : by_name) out[name] = sorted_json(*v);
    return out;
}

std::pair<std::string, std::string> chat_event_fields(const ChatStreamEvent& event) {
    auto fields = std::visit(
        Overloaded{
            [](const chat_event::Token& e) {
                Json data = Json::object();
                data["content"] = e.content;
                data["final"] = e.final;
                return std::pair<std::string, Json>("token", std::move(data));
            },
            [](const chat_event::ToolCall& e) {
                return std::pair<std::string, Json>("tool_call", name_body(e.name, e.body));
            },
            [](const chat_event::ToolProgress& e) {
                return std::pair<std::string, Json>("tool_progress", name_body(e.name, e.body));
            },
            [](const chat_event::ToolResult& e) {
                return std::pair<std::string, Json>("tool_result", name_body(e.name, e.body));
            },
            [](const chat_event::ResultBlocks& e) {
                Json data = Json::object();
                data["blocks"] = corvane::api::blocks_to_json(e.blocks);
                data["name"] = e.name;
                return std::pair<std::string, Json>("result_blocks", std::move(data));
            },
            [](const chat_event::Budget& e) { return std::pair<std::string, Json>("budget", e.value); },
            [](const chat_event::Done&) { return std::pair<std::string, Json>("done", Json::object()); },
            [](const chat_event::Error& e) {
                Json data = Json::object();
                data["error"] = e.message;
                return std::pair<std::string, Json>("error", std::move(data));
            },
        },
        event);
    return {std::move(fields.first), corvane::to_json_text(sorted_json(fields.second))};
}

namespace {

// {"body":...,"name":...}: the members in the order sorting gives.
void append_name_body(std::string& out, const char* event, const std::string& name, const std::string& body) {
    out += "event: ";
    out += event;
    out += "\ndata: {\"body\":";
    corvane::util::append_json_string(out, std::string_view(body));
    out += ",\"name\":";
    corvane::util::append_json_string(out, std::string_view(name));
    out += "}\n\n";
}

}  // namespace

void append_sse(std::string& out, const ChatStreamEvent& event) {
    // The kinds of fixed shape are written directly, their members already
    // in sorted order; the others go through a JSON value.
    if (const auto* token = std::get_if<chat_event::Token>(&event)) {
        out += "event: token\ndata: {\"content\":";
        corvane::util::append_json_string(out, std::string_view(token->content));
        out += token->final ? ",\"final\":true}\n\n" : ",\"final\":false}\n\n";
    } else if (const auto* call = std::get_if<chat_event::ToolCall>(&event)) {
        append_name_body(out, "tool_call", call->name, call->body);
    } else if (const auto* progress = std::get_if<chat_event::ToolProgress>(&event)) {
        append_name_body(out, "tool_progress", progress->name, progress->body);
    } else if (const auto* result = std::get_if<chat_event::ToolResult>(&event)) {
        append_name_body(out, "tool_result", result->name, result->body);
    } else if (std::holds_alternative<chat_event::Done>(event)) {
        out += "event: done\ndata: {}\n\n";
    } else {
        auto [name, data] = chat_event_fields(event);
        out += "event: ";
        out += name;
        out += "\ndata: ";
        out += data;
        out += "\n\n";
    }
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
