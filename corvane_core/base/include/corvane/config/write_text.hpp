#pragma once
// Writing records as compact JSON text straight into a buffer, by their
// declaration (describe.hpp): the text of the JSON value that
// write_value.hpp gives for the same record, byte for byte, without
// building that value. The keys' texts are made when the program is
// compiled; values are appended as they are read, nothing else is
// allocated.
//
// A type whose value writer is not one of the declared forms below (a
// writer of its own) is written through its JSON value, so both forms
// always agree.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/write_value.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/json_write.hpp"

namespace corvane::config {

template <class T>
struct TextWriter {
    static void append(std::string& out, const T& value, const WriteOptions& options) {
        util::append_json_value(out, write_value(value, options));
    }
};

template <class T>
void append_json(std::string& out, const T& value, const WriteOptions& options = {}) {
    TextWriter<T>::append(out, value, options);
}

// About how many bytes the text of a value takes, to reserve before writing.
template <class T>
std::size_t text_size_hint(const T& value);

// Whether T's value writer is the one by declaration (not a writer of its own).
template <class T>
constexpr bool writable_by_declaration() {
    if constexpr (requires { ValueWriter<T>::by_declaration; })
        return ValueWriter<T>::by_declaration;
    else
        return false;
}

// The characters of `parts` one after the other, for texts made at compile
// time (N is the sum of their sizes):
//
//     static constexpr auto chars = join_text<a.size() + b.size()>({a, b});
//     static constexpr std::string_view text{chars.data(), chars.size()};
template <std::size_t N>
constexpr std::array<char, N> join_text(std::initializer_list<std::string_view> parts) {
    std::array<char, N> out{};
    std::size_t n = 0;
    for (std::string_view part : parts)
        for (char c : part) out[n++] = c;
    return out;
}

namespace detail {

// ,"key": and "key": of field I of T, made at compile time.
template <class T, std::size_t I>
struct KeyText {
    static constexpr std::string_view key = std::get<I>(Describe<T>::fields).key;
    static constexpr auto chars = join_text<key.size() + 4>({",\"", key, "\":"});
    static constexpr std::string_view after_comma{chars.data(), chars.size()};
    static constexpr std::string_view first{chars.data() + 1, chars.size() - 1};
};

// A generic value whose objects are written with sorted members.
template <class V>
void append_sorted(std::string& out, const V& value, const WriteOptions& options) {
    if constexpr (std::is_same_v<V, Json>) {
        util::append_json_value(out, value, true);
    } else if constexpr (is_optional<V>::value) {
        if (value)
            append_sorted(out, *value, options);
        else
            out += "null";
    } else {
        util::append_json_value(out, write_value(value, options), true);
    }
}

template <class Field, class V>
void append_field_value(std::string& out, const Field& f, const V& value, const WriteOptions& options) {
    if (f.secret() && !options.keep_secrets)
        append_json(out, V{}, options);
    else if (f.sort_keys())
        append_sorted(out, value, options);
    else
        append_json(out, value, options);
}

template <class T, std::size_t I>
void append_field(std::string& out, const T& record, const WriteOptions& options, bool& first) {
    constexpr auto f = std::get<I>(Describe<T>::fields);
    const auto& value = record.*(f.member);
    if constexpr (f.omit_empty())
        if (is_empty_value(value)) return;
    if constexpr (f.not_in_payload())
        if (options.payload) return;
    out.append(first ? KeyText<T, I>::first : KeyText<T, I>::after_comma);
    first = false;
    append_field_value(out, f, value, options);
}

template <class T, std::size_t... I>
bool append_fields(std::string& out, const T& record, const WriteOptions& options, bool first,
                   std::index_sequence<I...>) {
    (append_field<T, I>(out, record, options, first), ...);
    return first;
}

template <class T, std::size_t... I>
std::size_t fields_hint(const T& record, std::index_sequence<I...>) {
    return (std::size_t{2} + ... + (KeyText<T, I>::after_comma.size() +
                                    text_size_hint(record.*(std::get<I>(Describe<T>::fields).member))));
}

}  // namespace detail

// The keys of a record, appended inside an object already open (after the
// members it has, when `first` is false).
template <DescribedStruct T>
void append_struct_fields(std::string& out, const T& record, const WriteOptions& options, bool first = true) {
    static_assert(keys_are_plain<T>(), "record keys are written as they are");
    static_assert(!is_sorted_record<T>() || keys_ascend<T>(), "a sorted record declares its keys in ascending order");
    first = detail::append_fields(out, record, options, first, std::make_index_sequence<field_count<T>()>{});
    if constexpr (SectionedRecord<T>)
        append_sections_text(out, record.*(Describe<T>::sections), Describe<T>::name, options, first);
}

template <DescribedStruct T>
    requires(writable_by_declaration<T>())
struct TextWriter<T> {
    static void append(std::string& out, const T& record, const WriteOptions& options) {
        out.push_back('{');
        append_struct_fields(out, record, options);
        out.push_back('}');
    }
    static std::size_t hint(const T& record) {
        return detail::fields_hint(record, std::make_index_sequence<field_count<T>()>{});
    }
};

template <DescribedWrapper T>
    requires(writable_by_declaration<T>())
struct TextWriter<T> {
    static void append(std::string& out, const T& record, const WriteOptions& options) {
        constexpr auto f = Describe<T>::wraps;
        detail::append_field_value(out, f, record.*(f.member), options);
    }
    static std::size_t hint(const T& record) { return text_size_hint(record.*(Describe<T>::wraps.member)); }
};

template <DescribedEnum E>
    requires(writable_by_declaration<E>())
struct TextWriter<E> {
    static void append(std::string& out, E value, const WriteOptions&) {
        util::append_json_string(out, to_text(value));
    }
};

template <>
struct TextWriter<std::string> {
    static void append(std::string& out, const std::string& value, const WriteOptions&) {
        util::append_json_string(out, std::string_view(value));
    }
    static std::size_t hint(const std::string& value) { return value.size() + 2; }
};

template <>
struct TextWriter<bool> {
    static void append(std::string& out, bool value, const WriteOptions&) { out += value ? "true" : "false"; }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct TextWriter<I> {
    static void append(std::string& out, I value, const WriteOptions&) { util::append_json_integer(out, value); }
};

template <>
struct TextWriter<double> {
    static void append(std::string& out, double value, const WriteOptions&) { util::append_json_number(out, value); }
};

template <>
struct TextWriter<float> {
    static void append(std::string& out, float value, const WriteOptions&) {
        util::append_json_value(out, f32_json(value));
    }
};

template <>
struct TextWriter<Json> {
    static void append(std::string& out, const Json& value, const WriteOptions&) {
        util::append_json_value(out, value);
    }
};

template <class V>
struct TextWriter<std::optional<V>> {
    static void append(std::string& out, const std::optional<V>& value, const WriteOptions& options) {
        if (value)
            append_json(out, *value, options);
        else
            out += "null";
    }
    static std::size_t hint(const std::optional<V>& value) { return value ? text_size_hint(*value) : 4; }
};

template <class V>
struct TextWriter<std::vector<V>> {
    static void append(std::string& out, const std::vector<V>& value, const WriteOptions& options) {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) out.push_back(',');
            first = false;
            append_json(out, item, options);
        }
        out.push_back(']');
    }
    static std::size_t hint(const std::vector<V>& value) {
        std::size_t n = 2;
        for (const auto& item : value) n += text_size_hint(item) + 1;
        return n;
    }
};

template <class A, class B>
struct TextWriter<std::pair<A, B>> {
    static void append(std::string& out, const std::pair<A, B>& value, const WriteOptions& options) {
        out.push_back('[');
        append_json(out, value.first, options);
        out.push_back(',');
        append_json(out, value.second, options);
        out.push_back(']');
    }
};

namespace detail {

// A map as a JSON object, its members in the map's order, each value
// written by `write`.
template <class V, class Write>
void append_map_object(std::string& out, const std::map<std::string, V>& value, Write&& write) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : value) {
        if (!first) out.push_back(',');
        first = false;
        util::append_json_string(out, std::string_view(k));
        out.push_back(':');
        write(v);
    }
    out.push_back('}');
}

}  // namespace detail

template <class V>
struct TextWriter<std::map<std::string, V>> {
    static void append(std::string& out, const std::map<std::string, V>& value, const WriteOptions& options) {
        detail::append_map_object(out, value, [&](const V& v) { append_json(out, v, options); });
    }
    static std::size_t hint(const std::map<std::string, V>& value) {
        std::size_t n = 2;
        for (const auto& [k, v] : value) n += k.size() + 4 + text_size_hint(v);
        return n;
    }
};

template <class T>
std::size_t text_size_hint(const T& value) {
    if constexpr (requires { TextWriter<T>::hint(value); })
        return TextWriter<T>::hint(value);
    else
        return 24;
}

}  // namespace corvane::config
