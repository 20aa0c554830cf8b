#pragma once
// One member of a JSON object a tool was handed.
#include <string_view>

#include "corvane/util/json.hpp"

namespace corvane::tools {

// The member `key` of `object`; null when `object` is no object or has no
// such member.
inline const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace corvane::tools
