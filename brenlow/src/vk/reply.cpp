/*
 * Turns the blocks of an answer into VK messages. blocks_to_outgoing converts the whole list into
 * text, photo and document items, and send_vk_reply then sends these one after another, so they
 * leave in block order. Text goes straight out. A photo or document first passes three steps: ask
 * VK for an upload address, POST the bytes there, and save the upload, which yields the attachment
 * reference that the message carries. An error in one of these steps ends as a warning in
 * send_outgoing, and the items after it are still sent.
 */
#include "brenlow/vk/reply.hpp"

#include <utility>

#include "brenlow/vk/api.hpp"
#include "brenlow/vk/markdown.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/base64.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "vk/log_target.hpp"

namespace brenlow::vk {
namespace {

using corvane::Json;
using corvane::api::Block;

constexpr std::string_view kNoValue = "\u2014";
constexpr std::uint32_t kChartWidth = 800;
constexpr std::uint32_t kChartHeight = 500;

using Reference = corvane::Result<std::string, std::string>;

// The `upload_url` of an upload-server reply.
corvane::Result<std::string, std::string> upload_url(const Json& reply, std::string_view method) {
    // A reply that is no object, lacks the key or holds something other than a string ends in the
    // same error, which starts with the method's name so that the log shows which call it came
    // from.
    if (reply.is_object())
        if (auto it = reply.find("upload_url"); it != reply.end() && it->is_string()) return it->get<std::string>();
    return corvane::Err{std::string(method) + ": no upload_url"};
}

// POSTs one multipart part to an upload address; the reply read as JSON.
boost::asio::awaitable<corvane::Result<Json, std::string>> upload(const VkBot& bot, std::string url,
                                                                  corvane::http::MultipartPart part) {
    corvane::http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.multipart = std::vector<corvane::http::MultipartPart>{std::move(part)};
    // A file transfer has its own time limit, taken from the bot's settings.
    request.timeout = bot.settings.upload_timeout;
    auto response = co_await bot.client.send(std::move(request));
    if (!response) co_return corvane::Err{std::move(response.error())};
    auto body = co_await response->read_body();
    if (!body) co_return corvane::Err{std::move(body.error())};
    auto value = corvane::read_json(*body);
    if (!value) co_return corvane::Err{std::string("upload reply is not JSON")};
    co_return std::move(*value);
}

// "<kind><owner>_<id>" from the first element of a save call's reply. The
// current API version answers docs.save with one object naming its kind
// ({"type":"doc","doc":{...}}) instead of a list; that record counts as the
// first element.
Reference attachment(const Json& saved, std::string_view kind, std::string_view method) {
    if (saved.is_object()) {
        auto type = saved.find("type");
        // The value of "type" is itself the key under which the record lies. The record is wrapped
        // in a one-element array, and since an array skips this branch, the recursion goes one
        // level deep at most.
        if (type != saved.end() && type->is_string())
            if (auto record = saved.find(type->get<std::string>()); record != saved.end() && record->is_object())
                return attachment(Json::array({*record}), kind, method);
    }
    // An object in which no record was found above also lands here, because it is not an array.
    if (!saved.is_array() || saved.empty()) return corvane::Err{std::string(method) + ": empty response"};
    const Json& first = saved.front();
    // With kind "photo", owner_id -12 and id 34 the result is "photo-12_34"; a negative owner
    // keeps its sign.
    const std::int64_t owner = int64_member(first, "owner_id");
    const std::int64_t id = int64_member(first, "id");
    return std::string(kind) + std::to_string(owner) + "_" + std::to_string(id);
}

}  // namespace

// Strings are returned raw, since JSON text would put quotes around them. Numbers, arrays and
// objects have no special form and appear as JSON text, so 12 becomes "12".
std::string cell_text(const Json& value) {
    if (value.is_null()) return std::string(kNoValue);
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_string()) return value.get<std::string>();
    return corvane::to_json_text(value);
}

// Makes one field of an upload reply usable as a call parameter, whatever its JSON type: the
// number 123 becomes "123" and a string passes unchanged. A missing field gives an empty string
// and no error, so the save call is still made with it.
std::string json_field_text(const Json& value, std::string_view key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    if (it == value.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    return corvane::to_json_text(*it);
}

// Writes the title, a header line and one line per row. A title "T", the columns a (titled "A")
// and b (untitled) and the single row {"a":1} give the lines "T", "A | b" and "1 | —".
std::string table_to_text(const Block::Table& table) {
    std::string out;
    if (table.title && !table.title->empty()) out += *table.title + "\n";
    if (!table.columns.empty()) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i) out += " | ";
            const auto& column = table.columns[i];
            out += column.title ? *column.title : column.key;
        }
        out += "\n";
    }
    for (const Json& row : table.rows) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i) out += " | ";
            const auto& key = table.columns[i].key;
            // A row that is not an object has no keys to look up, so each of its cells becomes a
            // dash and the row still takes up a line.
            auto cell = row.is_object() ? row.find(key) : row.end();
            if (row.is_object() && cell != row.end()) {
                out += cell_text(*cell);
            } else {
                out += kNoValue;
            }
        }
        out += "\n";
    }
    // Cuts the last newline together with other trailing white space. A table with rows but
    // neither title nor columns has collected only newlines by now, so it ends up empty and
    // blocks_to_outgoing drops it.
    out.resize(corvane::util::trim_end_unicode(out).size());
    return out;
}

// Each block adds one item at most, so the reserved size is enough and the order of the blocks is
// kept. A block that cannot be shown in its own form falls back to text where there is some.
std::vector<VkOutgoing> blocks_to_outgoing(const VkBot& bot, std::vector<Block> blocks) {
    std::vector<VkOutgoing> out;
    out.reserve(blocks.size());
    for (Block& block : blocks) {
        if (auto* text = std::get_if<Block::Text>(&block.value)) {
            std::string plain = markdown_to_plain_text(text->markdown);
            // Markdown can come down to nothing once its marks are removed; no empty message is
            // queued for it.
            if (!plain.empty()) out.push_back({VkOutgoing::Text{std::move(plain)}});
        } else if (auto* chart = std::get_if<Block::Chart>(&block.value)) {
            auto png = bot.render_chart(chart->spec, kChartWidth, kChartHeight);
            if (png) {
                out.push_back({VkOutgoing::Photo{std::move(*png)}});
            } else {
                corvane::log::warn(kTarget, "chart render failed — falling back to caption", {{"error", png.error()}});
                // A chart without a title has no caption to fall back to and leaves only the
                // warning.
                if (chart->spec.title) out.push_back({VkOutgoing::Text{std::move(*chart->spec.title)}});
            }
        } else if (auto* table = std::get_if<Block::Table>(&block.value)) {
            std::string text = table_to_text(*table);
            if (!text.empty()) out.push_back({VkOutgoing::Text{std::move(text)}});
        } else if (auto* file = std::get_if<Block::File>(&block.value)) {
            auto bytes = corvane::util::base64_decode(file->data);
            if (bytes) {
                out.push_back({VkOutgoing::Document{std::move(*bytes), std::move(file->name)}});
            } else {
                corvane::log::warn(kTarget, "file block base64 decode failed — falling back to text",
                                   {{"error", bytes.error()}, {"name", file->name}});
                // The name was not moved on this path, so the chat at least learns which file was
                // meant.
                out.push_back({VkOutgoing::Text{"\U0001F4C4 " + file->name}});
            }
        }
    }
    return out;
}

// Returns the reference of a saved photo, such as "photo1_2", or the error of the first step that
// failed. The steps depend on each other: the address comes from the first reply, and the save
// call needs the values that the upload server answered with.
boost::asio::awaitable<Reference> upload_photo(const VkBot& bot, std::int64_t peer, std::string png) {
    constexpr std::string_view kServer = "photos.getMessagesUploadServer";
    Params ask{{"peer_id", std::to_string(peer)}};
    auto server = co_await vk_api_call_paced(bot, std::string(kServer), std::move(ask));
    if (!server) co_return corvane::Err{std::move(server.error())};
    auto url = upload_url(*server, kServer);
    if (!url) co_return corvane::Err{std::move(url.error())};
    // VK's upload server looks for a message photo in the form field named "photo". File name and
    // type can be fixed, because blocks_to_outgoing puts nothing but rendered PNG charts into
    // photo items.
    corvane::http::MultipartPart part{"photo", std::move(png), std::string("chart.png"), std::string("image/png")};
    auto uploaded = co_await upload(bot, std::move(*url), std::move(part));
    if (!uploaded) co_return corvane::Err{std::move(uploaded.error())};
    Params save{{"server", json_field_text(*uploaded, "server")},
                {"photo", json_field_text(*uploaded, "photo")},
                {"hash", json_field_text(*uploaded, "hash")}};
    auto saved = co_await vk_api_call_paced(bot, "photos.saveMessagesPhoto", std::move(save));
    if (!saved) co_return corvane::Err{std::move(saved.error())};
    co_return attachment(*saved, "photo", "photos.saveMessagesPhoto");
}

// Follows the same three steps as upload_photo, but the upload server answers with a single "file"
// value, and the save call also takes the title under which the document is shown.
boost::asio::awaitable<Reference> upload_doc(const VkBot& bot, std::int64_t peer, std::string bytes,
                                             std::string name) {
    constexpr std::string_view kServer = "docs.getMessagesUploadServer";
    Params ask{{"peer_id", std::to_string(peer)}, {"type", "doc"}};
    auto server = co_await vk_api_call_paced(bot, std::string(kServer), std::move(ask));
    if (!server) co_return corvane::Err{std::move(server.error())};
    auto url = upload_url(*server, kServer);
    if (!url) co_return corvane::Err{std::move(url.error())};
    // The name is copied here, as it is needed once more for the title below, where it is moved.
    corvane::http::MultipartPart part{"file", std::move(bytes), name, std::nullopt};
    auto uploaded = co_await upload(bot, std::move(*url), std::move(part));
    if (!uploaded) co_return corvane::Err{std::move(uploaded.error())};
    Params save{{"file", json_field_text(*uploaded, "file")}, {"title", std::move(name)}};
    auto saved = co_await vk_api_call_paced(bot, "docs.save", std::move(save));
    if (!saved) co_return corvane::Err{std::move(saved.error())};
    co_return attachment(*saved, "doc", "docs.save");
}

// The item is taken by value, so the coroutine owns its bytes and strings for as long as the
// uploads suspend it. A failed upload is logged and ends this item without a message.
boost::asio::awaitable<void> send_outgoing(const VkBot& bot, std::int64_t peer, VkOutgoing item) {
    if (auto* text = std::get_if<VkOutgoing::Text>(&item.value)) {
        co_await send_vk_text(bot, std::move(text->text), peer);
    } else if (auto* photo = std::get_if<VkOutgoing::Photo>(&item.value)) {
        auto reference = co_await upload_photo(bot, peer, std::move(photo->png));
        if (!reference) {
            corvane::log::warn(kTarget, "photo upload failed", {{"peer", peer}, {"error", reference.error()}});
            co_return;
        }
        // The message text stays empty; the photo is the whole message.
        co_await send_vk_message(bot, std::string(), peer, std::move(*reference));
    } else if (auto* document = std::get_if<VkOutgoing::Document>(&item.value)) {
        // Copied first, because the document's own name is moved into upload_doc and the message
        // text still needs it after the upload.
        std::string name = document->name;
        auto reference = co_await upload_doc(bot, peer, std::move(document->bytes), std::move(document->name));
        if (!reference) {
            corvane::log::warn(kTarget, "doc upload failed", {{"peer", peer}, {"error", reference.error()}});
            co_return;
        }
        co_await send_vk_message(bot, std::move(name), peer, std::move(*reference));
    }
}

// The converted list lives until the loop ends, so its items can be moved out one by one. All
// charts are rendered and all files decoded before the first message is sent.
boost::asio::awaitable<void> send_vk_reply(const VkBot& bot, std::int64_t peer, std::vector<Block> blocks) {
    for (VkOutgoing& item : blocks_to_outgoing(bot, std::move(blocks))) co_await send_outgoing(bot, peer, std::move(item));
}

}  // namespace brenlow::vk
