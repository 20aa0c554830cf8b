#pragma once
// A tool result's blocks in a VK conversation: text and tables as plain
// text, charts uploaded as photos, files uploaded as documents.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brenlow/vk/bot.hpp"
#include "corvane/api/block.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::vk {

struct VkOutgoing {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Photo {
        std::string png;
        friend bool operator==(const Photo&, const Photo&) = default;
    };
    struct Document {
        std::string bytes;
        std::string name;
        friend bool operator==(const Document&, const Document&) = default;
    };
    std::variant<Text, Photo, Document> value;
    friend bool operator==(const VkOutgoing&, const VkOutgoing&) = default;
};

// At most one item per block, in order; charts drawn and files decoded here.
std::vector<VkOutgoing> blocks_to_outgoing(const VkBot& bot, std::vector<corvane::api::Block> blocks);

// The table as lines: its title, the column labels, one line per row, cells
// joined with " | "; no trailing white space.
std::string table_to_text(const corvane::api::Block::Table& table);
// "—" for null, true/false, a string as it is, anything else as compact JSON.
std::string cell_text(const corvane::Json& value);
// A member as text: "" when absent, a string as it is, else compact JSON.
std::string json_field_text(const corvane::Json& value, std::string_view key);

// The photo's attachment reference ("photo<owner>_<id>"), or an error text.
boost::asio::awaitable<corvane::Result<std::string, std::string>> upload_photo(const VkBot& bot, std::int64_t peer,
                                                                               std::string png);
// The document's attachment reference ("doc<owner>_<id>"), or an error text.
boost::asio::awaitable<corvane::Result<std::string, std::string>> upload_doc(const VkBot& bot, std::int64_t peer,
                                                                             std::string bytes, std::string name);

// One item; an upload failure is logged and the item skipped.
boost::asio::awaitable<void> send_outgoing(const VkBot& bot, std::int64_t peer, VkOutgoing item);
// Every block of one tool result, each item awaited before the next.
boost::asio::awaitable<void> send_vk_reply(const VkBot& bot, std::int64_t peer, std::vector<corvane::api::Block> blocks);

}  // namespace brenlow::vk
