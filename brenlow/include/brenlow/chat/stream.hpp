#pragma once
// What travels from a chat turn to the client: the items a turn shows, their
// server-sent-event encoding, and the response body they are written into
// (which stops the turn when the client goes away).
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "brenlow/chat/log_target.hpp"
#include "brenlow/listener/http_types.hpp"
#include "corvane/api/block.hpp"
#include "corvane/async/mpsc.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/util/json.hpp"
#include "corvane/kernel/running_turn.hpp"
#include "corvane/values/streamed_text.hpp"

namespace brenlow::chat {

// How many texts of frames may wait in the channel the connection writes
// from: a frame, or the frames that came meanwhile, joined.
inline constexpr std::size_t kFrameChannelCapacity = 1;
// The frames the body holds for the connection beside that channel: once
// this much waits (or one frame that is larger), the turn waits for room. A
// body holds at most three such texts (one in the channel, one on its way
// there, one gathering), so a client that stops reading costs at most
// 3 x kFrameWindowBytes of frames.
inline constexpr std::size_t kFrameWindowBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kKeepAliveInterval{15000};
inline constexpr std::string_view kKeepAliveFrame = ":\n\n";

namespace chat_event {
// A piece of the answer, or a text the server shows as one.
using Token = corvane::StreamedText;
// A tool's call, progress notice or result: its name and the text shown.
enum class ToolStep { Call, Progress, Result };
template <ToolStep Step>
struct ToolNote {
    std::string name;
    std::string body;
};
using ToolCall = ToolNote<ToolStep::Call>;
using ToolProgress = ToolNote<ToolStep::Progress>;
using ToolResult = ToolNote<ToolStep::Result>;
struct ResultBlocks {
    std::string name;
    std::vector<corvane::api::Block> blocks;
};
struct Budget {
    corvane::Json value;
};
struct Done {};
// The turn did not end as its client may rely on (its records could not be
// stored, or the stopping server interrupted it): the
// stream ends with this instead of `done`.
struct Error {
    std::string message;
};
}  // namespace chat_event

}  // namespace brenlow::chat

// The items as server-sent events: the event name is the record's tag, the
// data its compact JSON, every object in it with its members in ascending
// byte order (the keys below are declared so).
namespace corvane::config {

// A piece's frame: its text under "content", final_answer under "final".
template <>
struct Describe<corvane::StreamedText> {
    using T = corvane::StreamedText;
    static constexpr std::string_view name = "Token";
    static constexpr std::string_view tag = "token";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("content", &T::text), field("final", &T::final_answer)};
};

template <brenlow::chat::chat_event::ToolStep Step>
struct Describe<brenlow::chat::chat_event::ToolNote<Step>> {
    using T = brenlow::chat::chat_event::ToolNote<Step>;
    static constexpr std::string_view name = "ToolNote";
    static constexpr std::string_view tag = std::array<std::string_view, 3>{"tool_call", "tool_progress",
                                                                             "tool_result"}[static_cast<int>(Step)];
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(body), CORVANE_FIELD(name)};
};

template <>
struct Describe<brenlow::chat::chat_event::ResultBlocks> {
    using T = brenlow::chat::chat_event::ResultBlocks;
    static constexpr std::string_view name = "ResultBlocks";
    static constexpr std::string_view tag = "result_blocks";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(blocks, kSortKeys), CORVANE_FIELD(name)};
};

// The cost report is sent as it is (its members sorted).
template <>
struct Describe<brenlow::chat::chat_event::Budget> {
    using T = brenlow::chat::chat_event::Budget;
    static constexpr std::string_view name = "Budget";
    static constexpr std::string_view tag = "budget";
    static constexpr auto wraps = CORVANE_FIELD(value, kSortKeys);
};

template <>
struct Describe<brenlow::chat::chat_event::Done> {
    static constexpr std::string_view name = "Done";
    static constexpr std::string_view tag = "done";
    static constexpr auto fields = std::tuple<>{};
};

template <>
struct Describe<brenlow::chat::chat_event::Error> {
    using T = brenlow::chat::chat_event::Error;
    static constexpr std::string_view name = "Error";
    static constexpr std::string_view tag = "error";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{field("error", &T::message)};
};

}  // namespace corvane::config

namespace brenlow::chat {

using ChatStreamEvent = std::variant<chat_event::Token, chat_event::ToolCall, chat_event::ToolProgress,
                                     chat_event::ToolResult, chat_event::ResultBlocks, chat_event::Budget,
                                     chat_event::Done, chat_event::Error>;

// The frames of one response body, as the connection writes them.
using SseFrameReceiver = corvane::async::ChannelReceiver<std::string>;

// The body of one chat response. Each item becomes its server-sent-event
// frame at once. While the connection's writer waits for the body and
// nothing is queued for it, the frame is written on the connection there and
// then (listener::StreamOutlet), framed in a buffer the body keeps; else it
// goes into the channel that the connection writes the body from when that
// has room; frames that come while it has none are joined and handed over
// together as soon as it has (at most kFrameWindowBytes of them wait so).
// The body's last frame (`done` or `error`) always goes through the channel,
// so that it leaves in one write with the body's end. A keep-alive comment
// goes out whenever the interval passes without a frame. Used on one serial executor (the connection's), the one it
// is made with.
class ChatEventStream : public std::enable_shared_from_this<ChatEventStream> {
public:
    static std::shared_ptr<ChatEventStream> make(const boost::asio::any_io_executor& ex,
                                         std::chrono::milliseconds keep_alive = kKeepAliveInterval);
    ~ChatEventStream();
    ChatEventStream(const ChatEventStream&) = delete;
    ChatEventStream& operator=(const ChatEventStream&) = delete;

    // The receiving end, for the response (there is one).
    std::shared_ptr<SseFrameReceiver> take_receiver();
    // The connection's way past the channel, for the response.
    const std::shared_ptr<listener::StreamOutlet>& outlet() const { return outlet_; }
    // When the connection lets the receiving end go (the client left, or
    // stopped reading) before `turn` has ended, the turn is stopped ("client
    // gone"); then the receiver closes, so later frames are dropped. Called
    // before take_receiver.
    void cancel_when_dropped(std::weak_ptr<corvane::Turn> turn);

    // Queues the item's frame when there is room: false when the body is
    // full (the caller awaits send instead); true when queued, or dropped
    // because the client is gone.
    bool try_send(const ChatStreamEvent& event);
    // The same for a piece, framed where it is.
    bool try_send(const chat_event::Token& piece);
    // Queues the item's frame, waiting for room; dropped when the client is gone.
    boost::asio::awaitable<void> send(const ChatStreamEvent& event);
    // The client is gone: frames are dropped.
    bool gone() const { return frames_.is_closed(); }
    // No more frames: the body ends once the connection has written the
    // queued ones. Later sends are dropped.
    void end();

private:
    ChatEventStream(const boost::asio::any_io_executor& ex, std::chrono::milliseconds keep_alive);
    static void arm(const std::shared_ptr<ChatEventStream>& self);
    void sent() { deadline_ = std::chrono::steady_clock::now() + keep_alive_; }
    // Queues a frame that finds room: straight into the channel when nothing
    // waits before it, else behind the held frames.
    void queue(std::string frame);
    bool fits(std::size_t bytes) const { return held_.empty() || held_.size() + bytes <= kFrameWindowBytes; }
    // Queues the frame made in frame_ when there is room, as try_send says;
    // `last`: it is the body's last frame (`done` or `error`).
    bool try_send_frame(bool last);
    // Writes the frame on the connection when its writer waits and nothing
    // is on its way to it, unless it is the body's last: false when it must
    // be queued.
    bool write_through(std::string_view frame, bool last);
    // Hands the held frames to the channel as it takes them.
    static boost::asio::awaitable<void> hand_over(std::shared_ptr<ChatEventStream> self);

    // The receiving end with what its release does: the turn is stopped before the receiver closes.
    struct Receiving {
        SseFrameReceiver frames;
        std::weak_ptr<corvane::Turn> turn;
        ~Receiving();
    };

    corvane::async::ChannelSender<std::string> frames_;
    std::shared_ptr<Receiving> receiving_;
    const std::shared_ptr<listener::StreamOutlet> outlet_;
    // Where a frame is made; kept from one to the next.
    std::string frame_;
    // Frames that came while the channel had no room, joined.
    std::string held_;
    // hand_over runs: frames are on their way to the channel.
    bool handing_ = false;
    // Cancelled when hand_over takes the held frames: a send that waits for
    // room waits on it.
    boost::asio::steady_timer room_;
    boost::asio::steady_timer timer_;
    const std::chrono::milliseconds keep_alive_;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool ended_ = false;
};

// One item as a server-sent event, "event: <name>\ndata: <json>\n\n", appended to `out`.
void append_sse(std::string& out, const ChatStreamEvent& event);
void append_sse(std::string& out, const chat_event::Token& piece);

// Status 200, "text/event-stream", "no-cache", the body's frames as the body.
listener::HttpResponse sse_response(ChatEventStream& body);

}  // namespace brenlow::chat
