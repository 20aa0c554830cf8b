#pragma once
// Writing records by their declaration (describe.hpp): the JSON value
// (write_value.hpp) and the compact JSON text (write_text.hpp), which is
// that value's text byte for byte.
//
// Three forms: to_json (a JSON value, keys in declared order), json_text
// (compact text, written straight into the text) and json_value (a JSON
// value whose objects list their members in ascending key order, as JSON
// values built at run time do).
#include <string>

#include "corvane/config/write_text.hpp"
#include "corvane/config/write_value.hpp"

namespace corvane::config {

template <class T>
Json to_json(const T& value, const WriteOptions& options = {}) {
    return write_value(value, options);
}

template <class T>
std::string json_text(const T& value, const WriteOptions& options = {}) {
    std::string out;
    out.reserve(text_size_hint(value));
    append_json(out, value, options);
    return out;
}

template <class T>
Json json_value(const T& value) {
    return sort_keys(write_value(value, WriteOptions{}));
}

}  // namespace corvane::config
