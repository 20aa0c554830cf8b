#pragma once
// Writing configuration values as JSON, by their declaration (describe.hpp).
// Every key is written, an absent optional as null, structures with their
// keys in declared order; enumerations as their texts. Secret keys are
// written as their empty value unless the caller keeps secrets, which only
// the stored forms that are read back to run a job do.
//
// Three forms: to_json (declared order, for JSON text), json_text (compact
// text) and json_value (a JSON value whose objects list their members in
// ascending key order, as JSON values built at run time do).
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/util/json.hpp"

namespace corvane::config {

struct WriteOptions {
    bool keep_secrets = false;
};

template <class T>
struct ValueWriter;

template <class T>
Json write_value(const T& value, const WriteOptions& options) {
    return ValueWriter<T>::write(value, options);
}

template <DescribedStruct T>
Json write_struct(const T& value, const WriteOptions& options, Json out = Json::object()) {
    for_each_field<T>([&](const auto& f) {
        using V = typename std::decay_t<decltype(f)>::value_type;
        out[std::string(f.key)] = (f.secret() && !options.keep_secrets) ? write_value(V{}, options)
                                                                         : write_value(value.*(f.member), options);
    });
    return out;
}

template <DescribedStruct T>
struct ValueWriter<T> {
    static Json write(const T& value, const WriteOptions& options) { return write_struct(value, options); }
};

template <DescribedEnum E>
struct ValueWriter<E> {
    static Json write(E value, const WriteOptions&) { return std::string(to_text(value)); }
};

template <class T>
    requires(std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, Json>)
struct ValueWriter<T> {
    static Json write(const T& value, const WriteOptions&) { return Json(value); }
};

// A 32-bit float as the number with the fewest digits that reads back to
// the same float (0.1f is 0.1, not 0.10000000149011612); NaN and the
// infinities as null.
Json f32_json(float value);

template <>
struct ValueWriter<float> {
    static Json write(float value, const WriteOptions&) { return f32_json(value); }
};

template <class V>
struct ValueWriter<std::optional<V>> {
    static Json write(const std::optional<V>& value, const WriteOptions& options) {
        return value ? write_value(*value, options) : Json(nullptr);
    }
};

template <class V>
struct ValueWriter<std::vector<V>> {
    static Json write(const std::vector<V>& value, const WriteOptions& options) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(write_value(item, options));
        return out;
    }
};

template <class A, class B>
struct ValueWriter<std::pair<A, B>> {
    static Json write(const std::pair<A, B>& value, const WriteOptions& options) {
        Json out = Json::array();
        out.push_back(write_value(value.first, options));
        out.push_back(write_value(value.second, options));
        return out;
    }
};

template <class V>
struct ValueWriter<std::map<std::string, V>> {
    static Json write(const std::map<std::string, V>& value, const WriteOptions& options) {
        Json out = Json::object();
        for (const auto& [k, v] : value) out[k] = write_value(v, options);
        return out;
    }
};

// The same value with the members of every object in ascending key order.
Json sort_keys(const Json& value);

template <class T>
Json to_json(const T& value, const WriteOptions& options = {}) {
    return write_value(value, options);
}

template <class T>
std::string json_text(const T& value, const WriteOptions& options = {}) {
    return corvane::to_json_text(write_value(value, options));
}

template <class T>
Json json_value(const T& value) {
    return sort_keys(write_value(value, WriteOptions{}));
}

}  // namespace corvane::config
