#include "brenlow/chat/stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "corvane/log/log.hpp"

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

asio::awaitable<void> pump(ChatEventStream stream, corvane::async::ChannelSender<std::string> out,
                           std::chrono::milliseconds keep_alive) {
    using namespace asio::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    auto ex = co_await asio::this_coro::executor;
    auto& events = stream.events();
    auto deadline = Clock::now() + keep_alive;
    try {
        for (;;) {
            std::string frame;
            if (Clock::now() >= deadline) {
                frame = std::string(kKeepAliveFrame);
            } else {
                asio::steady_timer timer(ex, deadline);
                auto first = co_await (events.recv() || timer.async_wait(asio::use_awaitable));
                if (first.index() == 1) {
                    frame = std::string(kKeepAliveFrame);
                } else {
                    auto item = std::get<0>(std::move(first));
                    if (!item) break;  // every producer is done
                    frame = chat_event_to_sse(*item);
                }
            }
            deadline = Clock::now() + keep_alive;
            if (!co_await out.send(std::move(frame))) break;  // the client stopped reading
        }
    } catch (const std::exception& e) {
        corvane::log::warn(kLogTarget, "chat event stream ended abnormally", {{"error", e.what()}});
    }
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
        },
        event);
    return {std::move(fields.first), corvane::to_json_text(sorted_json(fields.second))};
}

std::string chat_event_to_sse(const ChatStreamEvent& event) {
    auto [name, data] = chat_event_fields(event);
    return "event: " + name + "\ndata: " + data + "\n\n";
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
