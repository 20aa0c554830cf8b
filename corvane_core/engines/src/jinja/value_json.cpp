// Conversions between values and JSON.
#include <algorithm>

#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/object.hpp"
#include "corvane/jinja/value.hpp"
#include "numbers.hpp"

namespace corvane::jinja {

namespace {

// Recurses through arrays and objects and stops at the first error. Json kinds without a template
// counterpart, such as binary, become none.
Result<Value, Error> convert(const Json& j, std::size_t depth) {
    switch (j.type()) {
        case Json::value_t::null: return Value::none();
        case Json::value_t::boolean: return Value(j.get<bool>());
        case Json::value_t::number_integer: return Value(static_cast<Int>(j.get<std::int64_t>()));
        // Read as unsigned first, because values above the signed 64-bit maximum would change if
        // read as int64.
        case Json::value_t::number_unsigned: return Value(static_cast<Int>(j.get<std::uint64_t>()));
        case Json::value_t::number_float: return Value(j.get<double>());
        case Json::value_t::string: return Value(j.get_ref<const std::string&>());
        case Json::value_t::array:
        case Json::value_t::object: break;
        default: return Value::none();
    }
    // Scalars have returned already, so only containers count towards the limit. If it were 3,
    // [[[1]]] would convert, while a fourth array inside would fail.
    if (depth >= kMaxNesting)
        return Err{make_error(ErrorKind::RecursionLimit, "JSON value nested more than " +
                                                             std::to_string(kMaxNesting) + " levels deep")};
    if (j.is_array()) {
        std::vector<Value> items;
        items.reserve(j.size());
        for (const auto& item : j) {
            auto v = convert(item, depth + 1);
            if (!v) return v;
            items.push_back(std::move(*v));
        }
        return Value::list(std::move(items));
    }
    std::vector<std::pair<Value, Value>> members;
    members.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = convert(it.value(), depth + 1);
        if (!v) return v;
        members.emplace_back(Value(it.key()), std::move(*v));
    }
    // Ascending keys let Value::map set sorted_text_keys, so lookups in converted objects use
    // binary search, whatever order Json iterates in.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first.as_string() < b.first.as_string(); });
    return Value::map(std::move(members));
}

}  // namespace

Result<Value, Error> Value::from_json(const Json& json) { return convert(json, 0); }

// Undefined and none both become null, so the difference is lost on the way back through
// from_json.
std::optional<Json> Value::to_json() const {
    switch (kind_) {
        case Kind::Undefined:
        case Kind::None: return Json(nullptr);
        case Kind::Bool: return Json(s_.b);
        case Kind::Int:
            // Tries the signed form first, then the unsigned one for values up to
            // 18446744073709551615. Integers outside both ranges become a double and may lose
            // digits.
            if (detail::fits_i64(s_.i)) return Json(static_cast<std::int64_t>(s_.i));
            if (detail::fits_u64(s_.i)) return Json(static_cast<std::uint64_t>(s_.i));
            return Json(static_cast<double>(s_.i));
        case Kind::Float: return Json(s_.f);
        case Kind::String: return Json(as_string());
        case Kind::List: {
            Json arr = Json::array();
            for (const auto& item : as_list().items) {
                auto j = item.to_json();
                // One item without a JSON form makes the whole conversion empty; no partial array
                // is returned.
                if (!j) return std::nullopt;
                arr.push_back(std::move(*j));
            }
            return arr;
        }
        case Kind::Map: {
            Json obj = Json::object();
            for (const auto& [k, v] : as_map().items) {
                auto j = v.to_json();
                if (!j) return std::nullopt;
                // Keys that are not strings use their display text, so the keys 1 and "1" share
                // one member and the later item wins.
                obj[k.is_string() ? k.as_string() : k.to_display()] = std::move(*j);
            }
            return obj;
        }
        // The object decides whether it has a JSON form, and its answer is passed on unchanged.
        case Kind::Object: return as_object().to_json();
    }
    return std::nullopt;
}

}  // namespace corvane::jinja
