#include "corvane/config/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvane::config {

Json f32_json(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    // The shortest digits of the float, read as a double: the double's own
    // shortest form is then those same digits.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return Json(static_cast<double>(value));
    double d = 0.0;
    std::from_chars(buf, end, d);
    return Json(d);
}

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
    for (const auto& k : keys) out[k] = sort_keys(value.at(k));
    return out;
}

}  // namespace corvane::config
