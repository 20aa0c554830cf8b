#pragma once
// A tool result's blocks in a chat: tables as Markdown (with the load-more
// button when they go on), charts as photos, files as documents.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/channels/tool_result.hpp"
#include "brenlow/telegram/bot.hpp"
#include "corvane/api/block.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/pid.hpp"

namespace brenlow::telegram {

struct TgOutgoing {
    struct Text {
        std::string text;  // Markdown
        std::optional<std::string> load_more;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Photo {
        std::string png;
        std::string caption;
        friend bool operator==(const Photo&, const Photo&) = default;
    };
    struct Document {
        std::string bytes;
        std::string name;
        friend bool operator==(const Document&, const Document&) = default;
    };
    std::variant<Text, Photo, Document> value;
    friend bool operator==(const TgOutgoing&, const TgOutgoing&) = default;
};

using channels::result_has_blocks;
using channels::tool_ui;

// Tables whose continuation has `args`: the call goes into the bot's store
// and the continuation keeps only the new token as its `id`.
void register_continuations(const TelegramBot& bot, const std::string& tool, const corvane::Pid& pid,
                            std::vector<corvane::api::Block>& blocks);

// One item per block, in order; charts drawn and files decoded here.
std::vector<TgOutgoing> blocks_to_outgoing(const TelegramBot& bot, std::vector<corvane::api::Block> blocks);

std::string table_to_markdown(const corvane::api::Block::Table& table);
std::string cell_text(const corvane::Json& value);

boost::asio::awaitable<void> send_outgoing(BotRef bot, std::int64_t chat, TgOutgoing item);
boost::asio::awaitable<void> send_result_blocks(BotRef bot, std::int64_t chat, std::vector<corvane::api::Block> blocks);

}  // namespace brenlow::telegram
