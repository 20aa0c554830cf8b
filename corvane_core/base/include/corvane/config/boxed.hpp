#pragma once
// What a config::Boxed (boxed_value.hpp) does with the value it holds, and
// how a box is read and written: as the value it holds, an empty box as an
// absent optional is (null, or left out by kOmitEmpty).
#include <cstddef>
#include <string>
#include <utility>

#include "corvane/config/boxed_value.hpp"
#include "corvane/config/read.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

template <class T>
T* Boxed<T>::copy(const T& value) {
    return new T(value);
}

template <class T>
bool Boxed<T>::equal(const T& a, const T& b) {
    return a == b;
}

template <class T>
void Boxed<T>::destroy(T* value) noexcept {
    delete value;
}

// The value a box holds, or null for an empty box (as it is written).
inline const Json& value_or_null(const Boxed<Json>& box) {
    static const Json null_value;
    return box ? *box : null_value;
}
inline Json value_or_null(Boxed<Json>&& box) {
    return box ? std::move(*box) : Json(nullptr);
}

template <class T>
struct ValueReader<Boxed<T>> {
    static Status read(ReadContext& cx, const Node* node, Boxed<T>& out) {
        // A JSON null is what an empty box is written as: it reads back as
        // one, as an absent optional does.
        if constexpr (std::same_as<T, Json>) {
            auto absent = read_absent(cx, node);
            if (!absent) return Err{std::move(absent.error())};
            if (*absent) {
                out.reset();
                return {};
            }
        }
        T value{};
        if (auto st = read_value(cx, node, value); !st) return st;
        out = Boxed<T>(std::move(value));
        return {};
    }
};

template <class T>
struct ValueWriter<Boxed<T>> {
    static Json write(const Boxed<T>& value, const WriteOptions& options) {
        return value.has_value() ? write_value(*value, options) : Json(nullptr);
    }
};

template <class T>
struct TextWriter<Boxed<T>> {
    static void append(std::string& out, const Boxed<T>& value, const WriteOptions& options) {
        if (value)
            append_json(out, *value, options);
        else
            out += "null";
    }
    static std::size_t hint(const Boxed<T>& value) { return value ? text_size_hint(*value) : 4; }
};

}  // namespace corvane::config
