#pragma once
// A record's payload form (WriteOptions::payload: the summary a store
// keeps) as canonical JSON text, written straight into a buffer: the members
// of every object in ascending byte order of their names, at every depth,
// the keys left out of the payload form left out. It is the text of
// write_value's JSON value for the same record, written with sorted keys,
// byte for byte, without building that value.
//
// Only for records whose payload holds texts, integers, booleans, declared
// enumerations and records, and lists, maps and optionals of them:
// payload_text_writable<T>() says which. A number with a fraction or a JSON
// value has more than one canonical writer, and a value of a writer of its
// own (a process id) is written through its JSON value; such a record takes
// the way through its JSON value.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/write_text.hpp"
#include "corvane/config/write_value.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::config {

template <class V>
constexpr bool payload_text_writable();

namespace detail {

template <class T, std::size_t... I>
constexpr bool payload_fields_writable(std::index_sequence<I...>) {
    return ((std::get<I>(Describe<T>::fields).not_in_payload() ||
             payload_text_writable<typename std::decay_t<decltype(std::get<I>(Describe<T>::fields))>::value_type>()) &&
            ...);
}

// The indexes of T's fields in ascending byte order of their keys.
template <class T>
constexpr auto sorted_field_order() {
    const auto names = field_names<T>();
    std::array<std::size_t, field_count<T>()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = 1; i < order.size(); ++i)
        for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    return order;
}

template <class T>
inline constexpr auto kSortedFieldOrder = sorted_field_order<T>();

template <class V>
void append_payload_value(std::string& out, const V& value);

template <class T, std::size_t I>
void append_payload_field(std::string& out, const T& record, bool& first) {
    constexpr auto f = std::get<I>(Describe<T>::fields);
    if constexpr (!f.not_in_payload()) {
        using V = typename decltype(f)::value_type;
        const V& value = record.*(f.member);
        if constexpr (f.omit_empty())
            if (is_empty_value(value)) return;
        out.append(first ? KeyText<T, I>::first : KeyText<T, I>::after_comma);
        first = false;
        if constexpr (f.secret())
            append_payload_value(out, V{});
        else
            append_payload_value(out, value);
    }
}

template <class T, std::size_t... J>
void append_payload_fields(std::string& out, const T& record, std::index_sequence<J...>) {
    bool first = true;
    (append_payload_field<T, kSortedFieldOrder<T>[J]>(out, record, first), ...);
}

template <class V>
void append_payload_value(std::string& out, const V& value) {
    if constexpr (std::is_same_v<V, std::string>) {
        util::append_json_string(out, std::string_view(value));
    } else if constexpr (std::is_same_v<V, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<V>) {
        util::append_json_integer(out, value);
    } else if constexpr (DescribedEnum<V>) {
        util::append_json_string(out, to_text(value));
    } else if constexpr (is_optional<V>::value) {
        if (value)
            append_payload_value(out, *value);
        else
            out += "null";
    } else if constexpr (is_vector<V>::value) {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out.push_back(',');
            append_payload_value(out, value[i]);
        }
        out.push_back(']');
    } else if constexpr (is_string_map<V>::value) {
        // A map's keys are in ascending byte order already.
        append_map_object(out, value, [&](const auto& v) { append_payload_value(out, v); });
    } else if constexpr (DescribedWrapper<V>) {
        constexpr auto f = Describe<V>::wraps;
        if constexpr (f.secret())
            append_payload_value(out, typename decltype(f)::value_type{});
        else
            append_payload_value(out, value.*(f.member));
    } else {
        static_assert(DescribedStruct<V>, "payload_text_writable says which values are written here");
        out.push_back('{');
        append_payload_fields(out, value, std::make_index_sequence<field_count<V>()>{});
        out.push_back('}');
    }
}

}  // namespace detail

template <class V>
constexpr bool payload_text_writable() {
    if constexpr (std::is_same_v<V, std::string> || std::is_integral_v<V>) {
        return true;
    } else if constexpr (DescribedEnum<V>) {
        return writable_by_declaration<V>();
    } else if constexpr (is_optional<V>::value || is_vector<V>::value) {
        return payload_text_writable<typename V::value_type>();
    } else if constexpr (is_string_map<V>::value) {
        return payload_text_writable<typename V::mapped_type>();
    } else if constexpr (DescribedWrapper<V>) {
        return writable_by_declaration<V>() &&
               payload_text_writable<typename std::decay_t<decltype(Describe<V>::wraps)>::value_type>();
    } else if constexpr (DescribedStruct<V>) {
        if constexpr (!writable_by_declaration<V>() || SectionedRecord<V>)
            return false;
        else
            return keys_are_plain<V>() &&
                   detail::payload_fields_writable<V>(std::make_index_sequence<field_count<V>()>{});
    } else {
        return false;
    }
}

// Appends the payload form of `record` as canonical JSON text.
template <DescribedStruct T>
    requires(payload_text_writable<T>())
void append_payload_text(std::string& out, const T& record) {
    detail::append_payload_value(out, record);
}

}  // namespace corvane::config
