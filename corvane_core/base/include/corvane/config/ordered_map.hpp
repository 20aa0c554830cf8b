#pragma once
// A map from text that keeps its keys in the order the document first wrote
// them: request headers, query parameters and form fields go out in that
// order. A key written twice keeps its first place and its later value.
// Written as a JSON object in the same order.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/config/read.hpp"
#include "corvane/config/write.hpp"

namespace corvane::config {

template <class V>
struct OrderedMap {
    std::vector<std::pair<std::string, V>> entries;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<std::pair<std::string, V>> list) {
        for (const auto& [k, v] : list) set(k, v);
    }

    const V* find(std::string_view key) const {
        for (const auto& [k, v] : entries)
            if (k == key) return &v;
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets the value of a key: in place when the key is there, at the end otherwise.
    void set(std::string key, V value) {
        for (auto& [k, v] : entries) {
            if (k == key) {
                v = std::move(value);
                return;
            }
        }
        entries.emplace_back(std::move(key), std::move(value));
    }
    bool empty() const { return entries.empty(); }
    std::size_t size() const { return entries.size(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

    friend bool operator==(const OrderedMap&, const OrderedMap&) = default;
};

template <class V>
struct ValueReader<OrderedMap<V>> {
    static Status read(ReadContext& cx, const Node* node, OrderedMap<V>& out) {
        auto shape = expect_map(cx, node, "a map");
        if (!shape) return Err{std::move(shape.error())};
        out.entries.clear();
        const Node* n = shape->node;
        if (!n) return {};
        if (auto st = cx.enter(n); !st) return st;
        for (const auto& [key, value] : n->entries) {
            std::string name;
            if (auto st = read_text(cx, key, name); !st) return st;
            cx.push(name);
            V item{};
            if (auto st = read_value(cx, value, item); !st) return st;
            out.set(std::move(name), std::move(item));
            cx.pop();
        }
        cx.leave();
        return {};
    }
};

template <class V>
struct ValueWriter<OrderedMap<V>> {
    static Json write(const OrderedMap<V>& value, const WriteOptions& options) {
        Json out = Json::object();
        for (const auto& [k, v] : value) out[k] = write_value(v, options);
        return out;
    }
};

}  // namespace corvane::config
