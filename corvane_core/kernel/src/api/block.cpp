#include "corvane/api/block.hpp"

#include "corvane/config/write.hpp"
#include "read_parts.hpp"

namespace corvane::api {
namespace {

Json parts(const auto& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.serialize());
    return out;
}

// Members in ascending order of their names.
Json write(const Block::Text& b) {
    Json out = Json::object();
    out["markdown"] = b.markdown;
    out["type"] = "text";
    return out;
}

Json write(const Block::Chart& b) {
    Json out = Json::object();
    out["spec"] = b.spec.serialize();
    out["type"] = "chart";
    return out;
}

Json write(const Block::Table& b) {
    Json out = Json::object();
    out["columns"] = parts(b.columns);
    if (b.continuation) out["continuation"] = b.continuation->serialize();
    if (b.options) out["options"] = b.options->serialize();
    if (b.page_info) out["page_info"] = b.page_info->serialize();
    out["rows"] = config::sort_keys(Json(b.rows));
    if (b.title) out["title"] = *b.title;
    out["type"] = "table";
    return out;
}

Json write(const Block::File& b) {
    Json out = Json::object();
    out["data"] = b.data;
    if (!b.mime.empty()) out["mime"] = b.mime;
    out["name"] = b.name;
    out["type"] = "file";
    return out;
}

}  // namespace

Json Block::serialize() const {
    return std::visit([](const auto& b) { return write(b); }, value);
}

Result<Block, std::string> Block::deserialize(const Json& value) { return detail::read_part<Block>(value); }

Json blocks_to_json(const std::vector<Block>& blocks) {
    Json out = Json::array();
    for (const auto& b : blocks) out.push_back(b.serialize());
    return out;
}

}  // namespace corvane::api
