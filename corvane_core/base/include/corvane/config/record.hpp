#pragma once
// Readers and writers compiled once. A configuration type whose declaration
// (Describe) only one .cpp sees declares its reader and writer in its header:
//
//     namespace corvane::config {
//     CORVANE_CONFIG_RECORD(tools::FetchConfig);
//     }
//
// and that .cpp, after the Describe, defines them:
//
//     CORVANE_CONFIG_RECORD_DEFINE(tools::FetchConfig)
//
// Every other reader or writer that holds the type calls these, so a record
// nested in many others is instantiated in one translation unit only.
#include <string>
#include <type_traits>
#include <variant>

#include "corvane/config/read.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/config/untagged.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

// The reader and writer the declaration implies: a structure, an internally
// tagged or untagged union, or an enumeration.
template <class T>
Status read_described(ReadContext& cx, const Node* node, T& out) {
    if constexpr (DescribedTagged<T>) {
        return read_tagged(cx, node, out);
    } else if constexpr (DescribedUntagged<T>) {
        return read_untagged(cx, node, out);
    } else if constexpr (DescribedEnum<T>) {
        return read_enum(cx, node, out);
    } else {
        return read_struct(cx, node, out);
    }
}

template <class T>
Json write_described(const T& value, const WriteOptions& options) {
    if constexpr (DescribedTagged<T>) {
        Json out = Json::object();
        out[std::string(tag_key<T>())] = std::string(T::kTags[value.value.index()]);
        return std::visit([&](const auto& v) { return write_struct(v, options, std::move(out)); }, value.value);
    } else if constexpr (DescribedUntagged<T>) {
        return std::visit(
            [&](const auto& v) -> Json {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>)
                    if (untagged_secret<T>() && !options.keep_secrets) return std::string();
                return write_value(v, options);
            },
            value.value);
    } else if constexpr (DescribedEnum<T>) {
        return std::string(to_text(value));
    } else {
        return write_struct(value, options);
    }
}

}  // namespace corvane::config

#define CORVANE_CONFIG_RECORD(T)                                                 \
    template <>                                                                  \
    struct ValueReader<T> {                                                      \
        static Status read(ReadContext& cx, const Node* node, T& out);           \
    };                                                                           \
    template <>                                                                  \
    struct ValueWriter<T> {                                                      \
        static Json write(const T& value, const WriteOptions& options);          \
    }

#define CORVANE_CONFIG_RECORD_DEFINE(T)                                               \
    namespace corvane::config {                                                       \
    Status ValueReader<T>::read(ReadContext& cx, const Node* node, T& out) {          \
        return read_described(cx, node, out);                                         \
    }                                                                                 \
    Json ValueWriter<T>::write(const T& value, const WriteOptions& options) {         \
        return write_described(value, options);                                       \
    }                                                                                 \
    }
