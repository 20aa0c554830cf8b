#pragma once
// JSON-first reading: some values are first turned into a JSON value (by
// the reader's own rules: YAML typing of plain scalars, keys as text, a
// later repeated key winning, objects in ascending key order) and only then
// read, with JSON's kinds, by a reader that works on that value. A failure
// of the second step carries the key path of the value in the document
// before its own, and the value's position.
#include <utility>

#include "corvane/config/json_document.hpp"
#include "corvane/config/read.hpp"
#include "corvane/util/json.hpp"

namespace corvane::config {

// The path of a failure inside a value, after the path of the value.
ConfigError nest_error(const ReadContext& cx, const Node* at, ConfigError inner);

// Turns the node into a JSON value and hands it to `read`, which returns a
// Status whose failure is relative to the value.
template <class F>
Status read_json_first(ReadContext& cx, const Node* node, F&& read) {
    Json value;
    if (auto st = read_json(cx, node, value); !st) return st;
    Status st = std::forward<F>(read)(value);
    if (!st) return Err{nest_error(cx, node, std::move(st.error()))};
    return {};
}

// Reads T from a JSON value by the Json flavour's rules.
template <class T>
Status read_from_json(const Json& value, T& out) {
    auto doc = document_from_json(value);
    if (!doc) return Err{std::move(doc.error())};
    ReadContext cx(*doc, Flavor::Json);
    return read_value(cx, doc->root(), out);
}

}  // namespace corvane::config
