#pragma once
// What travels from a chat turn to the client: the items of a chat request's
// event channel, the response stream that owns the receiving end (and stops
// the turn when the client goes away), and their server-sent-event encoding.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "brenlow/listener/http_types.hpp"
#include "corvane/api/block.hpp"
#include "corvane/async/mpsc.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/util/json.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn.hpp"

namespace brenlow::server_chat {

inline constexpr std::string_view kLogTarget = "brenlow::server_chat";
inline constexpr std::size_t kEventChannelCapacity = 256;
inline constexpr std::chrono::milliseconds kKeepAliveInterval{15000};
inline constexpr std::string_view kKeepAliveFrame = ":\n\n";

namespace chat_event {
struct Token {
    std::string content;
    bool final = false;
};
struct ToolCall {
    std::string name;
    std::string body;
};
struct ToolProgress {
    std::string name;
    std::string body;
};
struct ToolResult {
    std::string name;
    std::string body;
};
struct ResultBlocks {
    std::string name;
    std::vector<corvane::api::Block> blocks;
};
struct Budget {
    corvane::Json value;
};
struct Done {};
// The turn did not end as its client may rely on (its records could not be
// stored): the stream ends with this instead of `done`.
struct Error {
    std::string message;
};
}  // namespace chat_event

}  // namespace brenlow::server_chat

// The items as server-sent events: the event name is the record's tag, the
// data its compact JSON, every object in it with its members in ascending
// byte order (the keys below are declared so).
namespace corvane::config {

template <>
struct Describe<brenlow::server_chat::chat_event::Token> {
    using E = brenlow::server_chat::chat_event::Token;
    static constexpr std::string_view name = "Token";
    static constexpr std::string_view tag = "token";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("content", &E::content), field("final", &E::final)};
};

template <>
struct Describe<brenlow::server_chat::chat_event::ToolCall> {
    using E = brenlow::server_chat::chat_event::ToolCall;
    static constexpr std::string_view name = "ToolCall";
    static constexpr std::string_view tag = "tool_call";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("body", &E::body), field("name", &E::name)};
};

template <>
struct Describe<brenlow::server_chat::chat_event::ToolProgress> {
    using E = brenlow::server_chat::chat_event::ToolProgress;
    static constexpr std::string_view name = "ToolProgress";
    static constexpr std::string_view tag = "tool_progress";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("body", &E::body), field("name", &E::name)};
};

template <>
struct Describe<brenlow::server_chat::chat_event::ToolResult> {
    using E = brenlow::server_chat::chat_event::ToolResult;
    static constexpr std::string_view name = "ToolResult";
    static constexpr std::string_view tag = "tool_result";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("body", &E::body), field("name", &E::name)};
};

template <>
struct Describe<brenlow::server_chat::chat_event::ResultBlocks> {
    using E = brenlow::server_chat::chat_event::ResultBlocks;
    static constexpr std::string_view name = "ResultBlocks";
    static constexpr std::string_view tag = "result_blocks";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("blocks", &E::blocks, kSortKeys), field("name", &E::name)};
};

// The cost report is sent as it is (its members sorted).
template <>
struct Describe<brenlow::server_chat::chat_event::Budget> {
    using E = brenlow::server_chat::chat_event::Budget;
    static constexpr std::string_view name = "Budget";
    static constexpr std::string_view tag = "budget";
    static constexpr auto wraps = field("value", &E::value, kSortKeys);
};

template <>
struct Describe<brenlow::server_chat::chat_event::Done> {
    static constexpr std::string_view name = "Done";
    static constexpr std::string_view tag = "done";
    static constexpr auto fields = std::tuple<>{};
};

template <>
struct Describe<brenlow::server_chat::chat_event::Error> {
    using E = brenlow::server_chat::chat_event::Error;
    static constexpr std::string_view name = "Error";
    static constexpr std::string_view tag = "error";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("error", &E::message)};
};

}  // namespace corvane::config

namespace brenlow::server_chat {

using ChatStreamEvent = std::variant<chat_event::Token, chat_event::ToolCall, chat_event::ToolProgress,
                                     chat_event::ToolResult, chat_event::ResultBlocks, chat_event::Budget,
                                     chat_event::Done, chat_event::Error>;
using ChatEventSender = corvane::async::ChannelSender<ChatStreamEvent>;
using ChatEventReceiver = corvane::async::ChannelReceiver<ChatStreamEvent>;

// The bounded channel of one chat request.
std::pair<ChatEventSender, ChatEventReceiver> make_event_channel();

// The response stream of one chat request. Destroying it while its turn is
// still running cancels that turn; then the receiver closes, so later sends
// of the turn fail.
class ChatEventStream {
public:
    // The running form: the turn task of `pid` shares `turn_finished`.
    ChatEventStream(ChatEventReceiver events, std::shared_ptr<corvane::Kernel> kernel,
                    std::shared_ptr<std::atomic<bool>> turn_finished, corvane::Pid pid);
    // The finished form, for answers made without a turn: it cancels nothing.
    ChatEventStream(ChatEventReceiver events, std::shared_ptr<corvane::Kernel> kernel);

    ChatEventStream(ChatEventStream&&) = default;
    ChatEventStream& operator=(ChatEventStream&&) = default;

    ChatEventReceiver& events() { return events_; }

private:
    // Declared first so that it is destroyed last: the cancel comes before the close.
    ChatEventReceiver events_;
    std::unique_ptr<corvane::StreamCancelGuard> cancel_;
};

// The event name and the compact JSON data of one item.
std::pair<std::string, std::string> chat_event_fields(const ChatStreamEvent& event);

// One item as a server-sent event: "event: <name>\ndata: <json>\n\n".
std::string chat_event_to_sse(const ChatStreamEvent& event);
// The same, appended to `out`.
void append_sse(std::string& out, const ChatStreamEvent& event);

// The body of the response: one frame per item and a keep-alive comment
// whenever `keep_alive` passes without one. The pump runs on the caller's
// executor; it ends (dropping `stream`) when the channel ends or the client
// stops reading.
boost::asio::awaitable<std::shared_ptr<corvane::async::ChannelReceiver<std::string>>> sse_with_keep_alive(
    ChatEventStream stream, std::chrono::milliseconds keep_alive = kKeepAliveInterval);

// Status 200, "text/event-stream", "no-cache", the body from sse_with_keep_alive.
boost::asio::awaitable<server::HttpResponse> sse_response(ChatEventStream stream,
                                                          std::chrono::milliseconds keep_alive = kKeepAliveInterval);

}  // namespace brenlow::server_chat
