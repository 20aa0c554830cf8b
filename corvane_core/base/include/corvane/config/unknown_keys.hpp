#pragma once
// The keys of a document that its structure does not declare. The readers
// skip such a key with its value, so a misspelt key silently leaves its
// setting at the default (an `auth` section written `auht` leaves the admin
// API open, an agent file's `instructons:` makes the file give no template);
// this walk names each one: "unknown key 'auht' at line 12 — ignored", with
// the key path of the mapping that holds it and the file.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/config/node.hpp"
#include "corvane/config/sections.hpp"

namespace corvane::config {
namespace unknown_keys_detail {

inline const Node* resolved(const Node* n) {
    while (n && n->kind == NodeKind::Alias) n = n->target;
    return n;
}

template <class T>
struct MapOfStructs : std::false_type {};
template <class V>
struct MapOfStructs<std::map<std::string, V>> : std::bool_constant<DescribedStruct<V>> {
    using mapped = V;
};

template <class T>
struct ListOfStructs : std::false_type {};
template <class V>
struct ListOfStructs<std::vector<V>> : std::bool_constant<DescribedStruct<V>> {
    using item = V;
};

template <class T>
struct OptionalStruct : std::false_type {};
template <class V>
struct OptionalStruct<std::optional<V>> : std::bool_constant<DescribedStruct<V>> {
    using inner = V;
};

template <DescribedStruct T>
void walk(const Node* node, const std::string& path, std::string_view file, std::vector<ConfigError>& out);

// Looks into a value whose type declares its keys (directly, or as the
// values of a map, the items of a list or an optional value).
template <class V>
void walk_value(const Node* node, const std::string& path, std::string_view file, std::vector<ConfigError>& out) {
    if constexpr (DescribedStruct<V>) {
        walk<V>(node, path, file, out);
    } else if constexpr (OptionalStruct<V>::value) {
        walk<typename OptionalStruct<V>::inner>(node, path, file, out);
    } else if constexpr (MapOfStructs<V>::value) {
        node = resolved(node);
        if (!node || node->kind != NodeKind::Map) return;
        for (const auto& entry : node->entries) {
            // Not a structured binding: the lambda below uses the value, and
            // clang before 16 cannot capture a binding.
            const auto& value = entry.second;
            const Node* kn = resolved(entry.first);
            if (kn && kn->yaml_scalar)
                walk<typename MapOfStructs<V>::mapped>(value, path + "." + kn->raw, file, out);
        }
    } else if constexpr (ListOfStructs<V>::value) {
        node = resolved(node);
        if (!node || node->kind != NodeKind::Seq) return;
        for (std::size_t i = 0; i < node->items.size(); ++i)
            walk<typename ListOfStructs<V>::item>(node->items[i], path + "[" + std::to_string(i) + "]", file, out);
    }
}

template <DescribedStruct T>
void walk(const Node* node, const std::string& path, std::string_view file, std::vector<ConfigError>& out) {
    if constexpr (is_positional<T>() || is_strict<T>()) {
        return;  // no key to skip: a positional record has none, a strict one refuses them
    } else {
        node = resolved(node);
        if (!node || node->kind != NodeKind::Map) return;
        for (const auto& entry : node->entries) {
            // Not a structured binding: the lambda below uses the value, and
            // clang before 16 cannot capture a binding.
            const auto& value = entry.second;
            const Node* kn = resolved(entry.first);
            if (!kn || !kn->yaml_scalar) continue;
            bool known = false;
            for_each_field<T>([&](const auto& fs) {
                if (known || fs.key != kn->raw) return;
                known = true;
                using Value = typename std::decay_t<decltype(fs)>::value_type;
                walk_value<Value>(value, path.empty() ? std::string(fs.key) : path + "." + std::string(fs.key), file,
                                  out);
            });
            if (known) continue;
            if constexpr (SectionedRecord<T>)
                if (section_unknown_keys(Describe<T>::name, kn->raw, value, path, file, out)) continue;
            ConfigError w;
            w.message = "unknown key '" + kn->raw + "' at line " + std::to_string(kn->mark.line) + " — ignored";
            w.path = path;
            w.file = std::string(file);
            out.push_back(std::move(w));
        }
    }
}

}  // namespace unknown_keys_detail

// Every key under `root` (a document read as T) that T, or a structure
// nested in it, does not declare, in document order.
template <DescribedStruct T>
std::vector<ConfigError> unknown_keys(const Node* root, std::string_view file = {}) {
    std::vector<ConfigError> out;
    unknown_keys_detail::walk<T>(root, "", file, out);
    return out;
}

}  // namespace corvane::config
