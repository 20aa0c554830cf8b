#pragma once
// Writing records as JSON values, by their declaration (describe.hpp).
// Every key is written, an absent optional as null, structures with their
// keys in declared order; enumerations as their texts; a 64-bit float that
// is not finite as null. A key flagged kOmitEmpty is left out when its value
// is empty; a value flagged kSortKeys is written with the members of its
// objects in ascending key order. Secret keys are written as their empty
// value unless the caller keeps secrets, which only the stored forms that
// are read back to run a job do. The payload form leaves out the keys
// flagged kNotInPayload.
//
// The entry points are in write.hpp; the text written straight into a
// buffer, which these values give when written out, in write_text.hpp.
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/sections.hpp"
#include "corvane/util/json.hpp"

namespace corvane::config {

struct WriteOptions {
    bool keep_secrets = false;
    bool payload = false;
};

template <class T>
struct ValueWriter;

template <class T>
Json write_value(const T& value, const WriteOptions& options) {
    return ValueWriter<T>::write(value, options);
}

// The same value with the members of every object in ascending key order.
Json sort_keys(const Json& value);

template <class V>
struct is_vector : std::false_type {};
template <class V>
struct is_vector<std::vector<V>> : std::true_type {};

template <class V>
struct is_string_map : std::false_type {};
template <class V>
struct is_string_map<std::map<std::string, V>> : std::true_type {};

// Whether a value is what a kOmitEmpty key leaves out.
template <class V>
bool is_empty_value(const V& value) {
    if constexpr (requires { value.has_value(); })
        return !value.has_value();
    else if constexpr (std::is_same_v<V, bool>)
        return !value;
    else if constexpr (std::is_same_v<V, std::string> || is_vector<V>::value || is_string_map<V>::value)
        return value.empty();
    else if constexpr (std::is_same_v<V, Json>)
        return value.is_null();
    else
        return false;
}

template <class Field, class V>
Json write_field(const Field& f, const V& value, const WriteOptions& options) {
    if (f.secret() && !options.keep_secrets) return write_value(V{}, options);
    if (f.sort_keys()) return sort_keys(write_value(value, options));
    return write_value(value, options);
}

// The keys of a record, appended to `out` (after the members it already has).
template <DescribedStruct T>
Json write_struct(const T& value, const WriteOptions& options, Json out = Json::object()) {
    static_assert(!is_sorted_record<T>() || keys_ascend<T>(), "a sorted record declares its keys in ascending order");
    for_each_field<T>([&](const auto& f) {
        const auto& v = value.*(f.member);
        if ((f.omit_empty() && is_empty_value(v)) || (f.not_in_payload() && options.payload)) return;
        out[std::string(f.key)] = write_field(f, v, options);
    });
    if constexpr (SectionedRecord<T>) write_sections(value.*(Describe<T>::sections), Describe<T>::name, options, out);
    return out;
}

// Marked as the writer by declaration: the text writer follows the same
// declaration only where the value writer does.
template <DescribedStruct T>
struct ValueWriter<T> {
    static constexpr bool by_declaration = true;
    static Json write(const T& value, const WriteOptions& options) { return write_struct(value, options); }
};

template <DescribedWrapper T>
struct ValueWriter<T> {
    static constexpr bool by_declaration = true;
    static Json write(const T& value, const WriteOptions& options) {
        constexpr auto f = Describe<T>::wraps;
        return write_field(f, value.*(f.member), options);
    }
};

// A record in its tagged form: the tag under `key` first, then its own keys.
template <TaggedRecord T>
Json write_tagged_record(std::string_view key, const T& value, const WriteOptions& options = {}) {
    Json out = Json::object();
    out[std::string(key)] = std::string(record_tag<T>());
    return write_struct(value, options, std::move(out));
}

template <DescribedEnum E>
struct ValueWriter<E> {
    static constexpr bool by_declaration = true;
    static Json write(E value, const WriteOptions&) { return std::string(to_text(value)); }
};

template <class T>
    requires(std::is_integral_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, Json>)
struct ValueWriter<T> {
    static Json write(const T& value, const WriteOptions&) { return Json(value); }
};

template <>
struct ValueWriter<double> {
    static Json write(double value, const WriteOptions&) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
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

}  // namespace corvane::config
