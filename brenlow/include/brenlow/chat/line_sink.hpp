#pragma once
// What a messenger chat (Telegram, VK) sees of one turn: the answer in whole
// lines once enough has gathered, a line per tool call when the channel
// shows them, a tool's result blocks, and the budget, rate-limit and failure
// notices. The channel gives the transport.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/channels/stream_buffer.hpp"
#include "corvane/api/block.hpp"
#include "corvane/config/budget_config.hpp"
#include "corvane/kernel/turn_sink.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {
class ToolCatalog;
}

namespace brenlow::chat {

class LineSink : public corvane::TurnSink {
public:
    struct Settings {
        std::shared_ptr<corvane::ToolCatalog> tools;  // gives the tools' `ui`
        corvane::Pid pid;
        std::optional<corvane::config::BudgetMessagesConfig> budget_messages;
        std::string_view log_target;
    };
    explicit LineSink(Settings settings);

    boost::asio::awaitable<void> take(corvane::TurnEvent event) final;

    // One flush step of the buffered answer text.
    boost::asio::awaitable<void> flush();
    bool buffer_empty() const { return buffer_.empty(); }
    const std::string& buffer() const { return buffer_.text(); }

protected:
    const corvane::Pid& pid() const { return settings_.pid; }

private:
    // Whether a tool's call gets a line (the channel's setting as it is now).
    virtual bool shows_tool_calls() const = 0;
    // The transport: a part of the answer, a line of its own, a tool's blocks.
    virtual boost::asio::awaitable<void> send_answer(std::string markdown) = 0;
    virtual boost::asio::awaitable<void> send_line(std::string text) = 0;
    virtual boost::asio::awaitable<void> send_blocks(const std::string& tool, std::vector<corvane::api::Block> blocks) = 0;

    boost::asio::awaitable<void> show_result(corvane::turn_event::ToolResult result);

    Settings settings_;
    channels::StreamBuffer buffer_;
};

}  // namespace brenlow::chat
