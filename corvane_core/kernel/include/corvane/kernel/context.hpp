#pragma once
// The message context of a process: its conversation, kept under a token
// limit by a size estimate and a trim strategy, with a summary of the
// messages folded out of it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/values/message.hpp"

namespace corvane {

struct TrimStrategy {
    struct DropOldest {};
    struct Summarize {
        std::size_t keep_recent = 8;
    };
    struct SlidingWindow {
        std::size_t max_messages = 0;
    };
    std::variant<DropOldest, Summarize, SlidingWindow> v = Summarize{};
};

struct ContextSummary {
    std::string text;  // every folded content followed by a line feed
    std::size_t folded_count = 0;
};

// Estimated tokens of one message: content bytes / 4, at least 1.
std::uint32_t estimate_message_tokens(const Message& m);

class Context {
public:
    TrimStrategy strategy;
    std::vector<Message> messages;
    std::optional<ContextSummary> summary;
    std::uint32_t max_tokens = 0;

    Context() = default;
    Context(TrimStrategy s, std::uint32_t max) : strategy(s), max_tokens(max) {}

    // Appends `m` and trims.
    void push(Message m);
    // Makes room by strategy, then drops tool results that answer no call in the context.
    void trim();
    // Sum of the per-message estimates (wrapping 32-bit arithmetic).
    std::uint32_t estimated_tokens() const;

    // Every pushed message gets the next number of a running sequence. A turn
    // remembers next_seq() when it starts; remove_from_seq() then takes back
    // exactly the messages pushed since, wherever trimming has moved them.
    std::uint64_t next_seq() const { return next_seq_; }
    void remove_from_seq(std::uint64_t seq);
    // The number of messages[i]; nothing while the numbers are out of step
    // with messages assigned directly.
    std::optional<std::uint64_t> seq_at(std::size_t i) const;

    // One message as a provider writes it into a request (appended to the text).
    using MessageWriter = std::function<void(std::string&, const Message&)>;
    // The messages as `write` writes them, one after another with a comma
    // between each two. The written form is kept with the context, so a
    // request writes only the messages pushed since the last one (and those
    // changed or moved since): a conversation goes out with every request,
    // and grows with every turn. `format` names the writer; another one
    // starts afresh.
    std::string_view written_messages(const void* format, const MessageWriter& write);
    // Lets the written form go (a terminated process sends no more
    // requests): the next written_messages writes every message afresh.
    void forget_written();
    // The bytes of the written form kept.
    std::size_t written_size() const { return written_text_.size(); }

private:
    void sweep_unpaired_tool_results();
    void sync_seq();
    void erase_front();
    // Removes, in place and in order, the messages for which `drop` answers true.
    void remove_where(const std::function<bool(const Message&, std::uint64_t)>& drop);

    std::vector<std::uint64_t> seq_;  // one per message, in step with `messages`
    std::uint64_t next_seq_ = 0;

    // What written_messages wrote: for each message (by its number) where
    // its form ends in `written_text_`, and the shape it was written from,
    // by which a message changed since is told apart.
    struct Written {
        std::uint64_t seq = 0;
        std::size_t end = 0;
        std::size_t content_size = 0;
        Role role = Role::User;
        std::size_t calls = 0;
        bool answers_call = false;
    };
    const void* written_format_ = nullptr;
    std::string written_text_;
    std::vector<Written> written_;
};

}  // namespace corvane
