#pragma once
// The JSON value type of the whole system: member order is kept as written.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "corvane/util/json_fwd.hpp"

namespace corvane {

static_assert(std::is_same_v<Json, nlohmann::ordered_json>, "corvane/util/json_fwd.hpp names another type");

// Compact JSON text. Only the quotation mark, the backslash and control
// characters are escaped; other characters stay as UTF-8 (invalid bytes are
// replaced by U+FFFD instead of failing). Arrays and objects of any depth
// are written without recursion.
std::string to_json_text(const Json& value);

// The value, or JSON null when it is absent.
template <class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace corvane
