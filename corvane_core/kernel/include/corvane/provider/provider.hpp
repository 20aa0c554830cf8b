#pragma once
// The model provider interface: one inference request in, a stream of answer
// items out. The kernel keeps providers by model configuration name and
// chooses one per process.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/async/mpsc.hpp"
#include "corvane/kernel/context.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/streamed_text.hpp"
#include "corvane/values/tool_definition.hpp"
#include "corvane/values/turn_stats.hpp"

namespace corvane {

// A conversation as a provider sends it (ModelProvider::write_history).
struct WrittenHistory {
    std::string text;
    std::size_t count = 0;  // the messages in it
};

// What one model call asks for.
struct InferenceRequest {
    std::string model;  // empty: the provider's own configured model
    // The conversation: its messages, or, when the provider writes it where
    // it is kept (instead of a copy of every message), `written`.
    std::vector<Message> messages;
    std::optional<WrittenHistory> written;
    std::vector<ToolDefinition> tools;
    std::optional<float> temperature;
    std::uint32_t max_tokens = 0;
    // When set, the call ends by then, every attempt of its own included: an
    // attempt is given at most what is left, and no retry waits past it.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A failure of the provider.
class InferenceError {
public:
    enum class Kind : std::uint8_t { Provider, RateLimited, AuthFailed, ContextTooLong, Timeout, Unknown };

    static InferenceError provider(std::string text) { return {Kind::Provider, std::move(text), 0, 0}; }
    static InferenceError rate_limited() { return {Kind::RateLimited, {}, 0, 0}; }
    static InferenceError auth_failed() { return {Kind::AuthFailed, {}, 0, 0}; }
    static InferenceError context_too_long(std::uint32_t tokens, std::uint32_t max) {
        return {Kind::ContextTooLong, {}, tokens, max};
    }
    static InferenceError timeout() { return {Kind::Timeout, {}, 0, 0}; }
    static InferenceError unknown(std::string text) { return {Kind::Unknown, std::move(text), 0, 0}; }

    // The same error with the wait the service asked for before the next
    // try (its Retry-After).
    InferenceError with_retry_after(std::chrono::milliseconds wait) && {
        retry_after_ = wait;
        return std::move(*this);
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const std::optional<std::chrono::milliseconds>& retry_after() const { return retry_after_; }
    // Whether the turn may try again after this error.
    bool retryable() const { return kind_ != Kind::AuthFailed && kind_ != Kind::ContextTooLong; }
    // "provider error: ...", "rate limited", "authentication failed", ...
    std::string to_string() const;

    friend bool operator==(const InferenceError&, const InferenceError&) = default;

private:
    InferenceError(Kind k, std::string t, std::uint32_t a, std::uint32_t b)
        : kind_(k), text_(std::move(t)), tokens_(a), max_(b) {}
    Kind kind_;
    std::string text_;
    std::uint32_t tokens_;
    std::uint32_t max_;
    std::optional<std::chrono::milliseconds> retry_after_;
};

// How an answer that came to its end ended: whole, or stopped by the
// provider before the model was done.
enum class AnswerEnd : std::uint8_t {
    Whole,
    Length,         // cut at the model's length limit
    ContentFilter,  // stopped by the provider's content filter
};

// The provider's finish reason for an answer that did not end whole:
// "length" or "content_filter" ("stop" for a whole one).
std::string_view answer_end_word(AnswerEnd end);

// One item of an answer stream.
namespace stream_event {
// A piece of the answer's text as the model gave it: the reader sets its
// text and `refusal`, and leaves `final_answer` to the turn.
using Token = StreamedText;
struct ToolCall {
    ToolCallRequest call;
};
// The answer is over: its usage (as the provider reported it, or estimated
// when it reported none) and how it ended.
struct Done {
    AnswerUsage usage;
    AnswerEnd end = AnswerEnd::Whole;
};
}  // namespace stream_event

using StreamEvent = std::variant<stream_event::Token, stream_event::ToolCall, stream_event::Done>;
using StreamItem = std::variant<StreamEvent, InferenceError>;
using StreamSender = async::UnboundedSender<StreamItem>;

// Takes the items of an answer where they are read, while their reader
// waits for the next one (StreamReceiver::recv with a taker): a piece of
// text goes from the model's socket to the client's without its reader
// being woken for it.
class StreamTaker {
public:
    enum class Took : std::uint8_t {
        Yes,      // taken; the next item may come here too
        No,       // not taken: recv gives it, and every item after it
        YesCall,  // taken, and the reader is to come back from recv now
    };
    virtual Took take(StreamItem& item) = 0;

protected:
    ~StreamTaker() = default;
};

// What makes the items of an answer as they are asked for: a response body
// read by the one who waits for the answer, say, rather than by a task of its
// own that hands each item on.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    // The next item; nothing once the answer has ended.
    virtual boost::asio::awaitable<std::optional<StreamItem>> next() = 0;
    // The same, offering the items read while it waits to `taker`; nothing
    // too when the taker called for its reader (Took::YesCall) with no item
    // left to give. A source that reads no items while it waits gives them
    // all here.
    virtual boost::asio::awaitable<std::optional<StreamItem>> next(StreamTaker& taker) {
        (void)taker;
        return next();
    }
};

// The items of one answer, in order: from a channel that some task fills, or
// from a source of their own. Dropping it ends the model call.
class StreamReceiver {
public:
    StreamReceiver() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a channel is the plain form.
    StreamReceiver(async::UnboundedReceiver<StreamItem> items) : items_(std::move(items)) {}
    explicit StreamReceiver(std::unique_ptr<StreamSource> source) : source_(std::move(source)) {}

    // The next item; nothing once the answer has ended.
    boost::asio::awaitable<std::optional<StreamItem>> recv() {
        if (source_) co_return co_await source_->next();
        co_return co_await items_.recv();
    }
    // The next item, while `taker` is offered the items read meanwhile;
    // nothing once the answer has ended, or when the taker called for its
    // reader (the taker knows which).
    boost::asio::awaitable<std::optional<StreamItem>> recv(StreamTaker& taker) {
        if (source_) co_return co_await source_->next(taker);
        co_return co_await items_.recv();
    }

private:
    async::UnboundedReceiver<StreamItem> items_;
    std::unique_ptr<StreamSource> source_;
};

class ModelProvider {
public:
    virtual ~ModelProvider() = default;
    virtual std::string name() const = 0;
    // How long one model call may take in all, its retries and their pauses
    // included; nothing when the provider sets no such limit.
    virtual std::optional<std::chrono::milliseconds> call_limit() const { return std::nullopt; }
    // The conversation `lead` then `history`, written as this provider sends
    // it, for a request's `written`; none for a provider that reads a
    // request's `messages`. Its caller holds the conversation's owner
    // locked meanwhile: it only writes text.
    virtual std::optional<WrittenHistory> write_history(std::span<const Message> lead,
                                                        std::span<const Message> history) const {
        (void)lead;
        (void)history;
        return std::nullopt;
    }
    // The same for the conversation kept in `context`, which keeps what was
    // written of it between requests: a provider that writes its messages
    // one by one writes only those new since. Its caller holds the
    // context's owner locked for changes meanwhile.
    virtual std::optional<WrittenHistory> write_context(std::span<const Message> lead, Context& context) const {
        return write_history(lead, context.messages);
    }
    // Starts one model call. On success the answer streams on the returned receiver,
    // which ends when the answer is complete.
    virtual boost::asio::awaitable<Result<StreamReceiver, InferenceError>> complete(InferenceRequest request) = 0;
};

}  // namespace corvane
