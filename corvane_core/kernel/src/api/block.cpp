#include "corvane/api/block.hpp"

#include "corvane/config/write.hpp"
#include "read_parts.hpp"

namespace corvane::api {

// The tag, then the variant's members by its declaration; all in ascending
// order of their names.
Json Block::serialize() const {
    Json tagged = Json::object();
    tagged[std::string(config::tag_key<Block>())] = std::string(kTags[value.index()]);
    return config::sort_keys(
        std::visit([&](const auto& b) { return config::write_struct(b, {}, std::move(tagged)); }, value));
}

Result<Block, std::string> Block::deserialize(const Json& value) { return detail::read_part<Block>(value); }

Json blocks_to_json(const std::vector<Block>& blocks) {
    Json out = Json::array();
    for (const auto& b : blocks) out.push_back(b.serialize());
    return out;
}

}  // namespace corvane::api
