// Result blocks as Telegram messages, photos and documents.
#include "brenlow/telegram/blocks.hpp"

#include <utility>

#include "brenlow/telegram/send.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/base64.hpp"
#include "telegram/log_target.hpp"

namespace brenlow::telegram {
namespace {

// An em dash, shown both for a JSON null and for a column that the row does not have.
constexpr std::string_view kNoValue = "\u2014";
constexpr std::uint32_t kChartWidth = 800;
constexpr std::uint32_t kChartHeight = 500;

using corvane::Json;
using corvane::api::Block;

}  // namespace

// Ties the blocks' continuations to the process and tool they came from, replacing the vector with
// the registered blocks. Call it before send_result_blocks: the continuation ids that end up on
// load-more buttons are looked up in this same bot.continuations when pressed. Without a process
// table the hold is made from the pid alone.
void register_continuations(const TelegramBot& bot, const std::string& tool, const corvane::Pid& pid,
                            std::vector<Block>& blocks) {
    auto process = bot.parts.processes ? bot.parts.processes->hold(pid) : corvane::ProcessHold(pid);
    blocks = chat::register_blocks(std::move(blocks), *bot.continuations, process, tool);
}

// Strings are returned as they are, because the JSON text of a string would carry quotes: the
// value abc shows as abc. Numbers, arrays and objects fall through to their JSON text.
std::string cell_text(const Json& value) {
    if (value.is_null()) return std::string(kNoValue);
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_string()) return value.get<std::string>();
    return corvane::to_json_text(value);
}

// Columns name and qty, the second titled Qty, with a row that holds only name = A, give "| name |
// Qty |", then "|---|---|", then "| A | — |". An absent or empty title adds no line.
std::string table_to_markdown(const Block::Table& table) {
    std::string out;
    if (table.title && !table.title->empty()) out += "**" + *table.title + "**\n";
    if (!table.columns.empty()) {
        out += "| ";
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const auto& column = table.columns[i];
            if (i) out += " | ";
            out += column.title ? *column.title : column.key;
        }
        out += " |\n|";
        // The opening bar of this line was already written with the header, so the first column
        // adds only dashes.
        for (std::size_t i = 0; i < table.columns.size(); ++i) out += i ? "|---" : "---";
        out += "|\n";
    }
    for (const Json& row : table.rows) {
        out += "| ";
        // Driven by the columns, not by the row's own fields: cells keep the header's order, and
        // fields without a column are left out. A row that is not an object gets a dash in each
        // column.
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i) out += " | ";
            const auto& key = table.columns[i].key;
            if (row.is_object() && row.contains(key)) {
                out += cell_text(row[key]);
            } else {
                out += kNoValue;
            }
        }
        out += " |\n";
    }
    return out;
}

// Keeps the order of the blocks and yields one item for each text, chart, table or file; a block
// of another kind adds nothing. Taking the vector by value lets the strings be moved out.
std::vector<TgOutgoing> blocks_to_outgoing(const TelegramBot& bot, std::vector<Block> blocks) {
    std::vector<TgOutgoing> out;
    out.reserve(blocks.size());
    for (Block& block : blocks) {
        if (auto* text = std::get_if<Block::Text>(&block.value)) {
            out.push_back({TgOutgoing::Text{std::move(text->markdown), std::nullopt}});
        } else if (auto* chart = std::get_if<Block::Chart>(&block.value)) {
            // Taken before rendering because both outcomes use it: as the photo's caption or, if
            // rendering fails, as the whole message.
            std::string caption = chart->spec.title.value_or("");
            auto png = bot.render_chart(chart->spec, kChartWidth, kChartHeight);
            if (png) {
                out.push_back({TgOutgoing::Photo{std::move(*png), std::move(caption)}});
            } else {
                corvane::log::warn(kTarget, "chart render failed — falling back to caption", {{"error", png.error()}});
                out.push_back({TgOutgoing::Text{std::move(caption), std::nullopt}});
            }
        } else if (auto* table = std::get_if<Block::Table>(&block.value)) {
            // Only a table with a continuation gets a token, and that token is what later selects
            // the load-more form in send_outgoing.
            std::optional<std::string> token;
            if (table->continuation) token = table->continuation->id;
            out.push_back({TgOutgoing::Text{table_to_markdown(*table), std::move(token)}});
        } else if (auto* file = std::get_if<Block::File>(&block.value)) {
            auto bytes = corvane::util::base64_decode(file->data);
            if (bytes) {
                out.push_back({TgOutgoing::Document{std::move(*bytes), std::move(file->name)}});
            } else {
                corvane::log::warn(kTarget, "file block base64 decode failed — falling back to text",
                                   {{"error", bytes.error()}, {"name", file->name}});
                out.push_back({TgOutgoing::Text{"\U0001F4C4 " + file->name, std::nullopt}});
            }
        }
    }
    return out;
}

// The parameters are values because a coroutine can be suspended while sending, when references to
// a caller's temporaries might no longer hold.
boost::asio::awaitable<void> send_outgoing(BotRef bot, std::int64_t chat, TgOutgoing item) {
    if (auto* text = std::get_if<TgOutgoing::Text>(&item.value)) {
        if (text->load_more) {
            co_await send_html_with_load_more(std::move(bot), chat, std::move(text->text), std::move(*text->load_more));
        } else {
            co_await send_html(std::move(bot), chat, std::move(text->text));
        }
    } else if (auto* photo = std::get_if<TgOutgoing::Photo>(&item.value)) {
        co_await send_photo(std::move(bot), chat, std::move(photo->png), std::move(photo->caption));
    } else if (auto* document = std::get_if<TgOutgoing::Document>(&item.value)) {
        co_await send_document(std::move(bot), chat, std::move(document->bytes), std::move(document->name));
    }
}

boost::asio::awaitable<void> send_result_blocks(BotRef bot, std::int64_t chat, std::vector<Block> blocks) {
    // Each send is awaited before the next begins, so messages go out in block order. The bot
    // handle is copied, not moved, since the next round needs it.
    for (TgOutgoing& item : blocks_to_outgoing(*bot, std::move(blocks))) co_await send_outgoing(bot, chat, std::move(item));
}

}  // namespace brenlow::telegram
