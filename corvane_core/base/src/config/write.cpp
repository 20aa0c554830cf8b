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
    // The members by key, then written as they stand: a key is in an object
    // once, and neither step looks through the other members.
    using Member = Json::object_t::value_type;
    std::vector<const Member*> members;
    members.reserve(value.size());
    for (const Member& m : value.get_ref<const Json::object_t&>()) members.push_back(&m);
    std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
    Json::object_t sorted;
    auto& list = static_cast<Json::object_t::Container&>(sorted);
    list.reserve(members.size());
    for (const Member* m : members) list.emplace_back(m->first, sort_keys(m->second));
    return Json(std::move(sorted));
}

}  // namespace corvane::config
