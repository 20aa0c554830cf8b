#include "brenlow/chat/stream.hpp"

#include <map>

#include "corvane/log/log.hpp"
#include "corvane/util/json_write.hpp"

namespace brenlow::server_chat {

namespace asio = boost::asio;
using corvane::Json;

namespace {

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

}  // namespace

ChatEventStream::ChatEventStream(const asio::any_io_executor& ex, std::chrono::milliseconds keep_alive)
    : timer_(ex), keep_alive_(keep_alive), deadline_(std::chrono::steady_clock::now() + keep_alive) {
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

void ChatEventStream::cancel_when_dropped(std::shared_ptr<corvane::Kernel> kernel, std::shared_ptr<std::atomic<bool>> finished,
                                  corvane::Pid pid) {
    if (receiving_)
        receiving_->cancel =
            std::make_unique<corvane::StreamCancelGuard>(std::move(kernel), std::move(finished), pid);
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
            if (!body->frames_.try_send(std::string(kKeepAliveFrame)) && body->gone()) return;
            body->sent();
        }
        arm(body);
    });
}

bool ChatEventStream::try_send(const ChatStreamEvent& event) {
    if (ended_) return true;
    std::string frame;
    append_sse(frame, event);
    if (!frames_.try_send(std::move(frame))) return gone();
    sent();
    return true;
}

asio::awaitable<void> ChatEventStream::send(const ChatStreamEvent& event) {
    if (ended_) co_return;
    std::string frame;
    append_sse(frame, event);
    // false: the client is gone; the frame is dropped.
    if (co_await frames_.send(std::move(frame))) sent();
}

void ChatEventStream::end() {
    if (ended_) return;
    ended_ = true;
    frames_ = corvane::async::ChannelSender<std::string>{};
    timer_.cancel();
}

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

server::HttpResponse sse_response(ChatEventStream& body) {
    server::HttpResponse res;
    res.status = server::http::status::ok;
    res.headers.set(server::http::field::content_type, "text/event-stream");
    res.headers.set(server::http::field::cache_control, "no-cache");
    res.stream = body.take_receiver();
    return res;
}

}  // namespace brenlow::server_chat
