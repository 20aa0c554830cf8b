#include "corvane_tools/util/sorted_json.hpp"

#include <algorithm>
#include <vector>

namespace corvane::tools {

Json sorted_json(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sorted_json(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<const std::string*> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const auto* key : keys) out[*key] = sorted_json(value.at(*key));
    return out;
}

}  // namespace corvane::tools
