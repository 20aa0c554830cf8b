/*
 * Copies a JSON value with object keys in byte order at every depth; arrays keep their item order.
 */
#include "corvane/config/write.hpp"

#include <algorithm>

namespace corvane::config {

Json sort_keys(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sort_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    // Inserting in sorted order fixes the result for a Json that keeps insertion order.
    for (const auto& k : keys) out[k] = sort_keys(value.at(k));
    return out;
}

}  // namespace corvane::config
