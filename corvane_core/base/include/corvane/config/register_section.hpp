/*
 * Links the type-erased SectionValue pointers a record holds to the typed readers, writers and
 * walkers of V. The Section constructor stores the addresses of these static functions in its
 * SectionKind, so a caller needs no knowledge of V. Those that take a held value go through
 * value_of, where null stands for a default V.
 */
#pragma once
// The reading and writing functions of a section handle (section_handle.hpp):
// included by the source that instantiates a handle's type, or by one that
// declares a handle of its own.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/read.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/config/sections.hpp"
#include "corvane/config/unknown_keys.hpp"
#include "corvane/config/write_text.hpp"
#include "corvane/config/write_value.hpp"

namespace corvane::config {

template <SectionedRecord Owner, class V, SectionCheck<V> Check>
Result<void, ConfigError> Section<Owner, V, Check>::read(ReadContext& cx, const Node* node,
                                                         std::unique_ptr<SectionValue>& out) {
    // Reads into a new holder and hands it over only on success, so a failure leaves out as it
    // was.
    auto fresh = std::make_unique<SectionOf<V>>();
    if (auto st = read_value(cx, node, fresh->value); !st) return st;
    out = std::move(fresh);
    return {};
}

template <SectionedRecord Owner, class V, SectionCheck<V> Check>
Json Section<Owner, V, Check>::write(const SectionValue* held, const WriteOptions& options) {
    return write_value(value_of(held), options);
}

template <SectionedRecord Owner, class V, SectionCheck<V> Check>
void Section<Owner, V, Check>::append(std::string& out, const SectionValue* held, const WriteOptions& options) {
    append_json(out, value_of(held), options);
}

template <SectionedRecord Owner, class V, SectionCheck<V> Check>
bool Section<Owner, V, Check>::equal(const SectionValue* a, const SectionValue* b) {
    // An absent section equals a held default: with an optional V, null and a held nullopt compare
    // equal.
    return value_of(a) == value_of(b);
}

template <SectionedRecord Owner, class V, SectionCheck<V> Check>
void Section<Owner, V, Check>::unknown(const Node* node, const std::string& path, std::string_view file,
                                       std::vector<ConfigError>& out) {
    // Walks the node, since the value read keeps no trace of skipped keys.
    unknown_keys_detail::walk_value<V>(node, path, file, out);
}

template <SectionedRecord Owner, class V, SectionCheck<V> Check>
void Section<Owner, V, Check>::warnings(const SectionValue* held, const Node* node, const std::string& path,
                                        std::string_view file, std::vector<ConfigError>& out) {
    Check(value_of(held), node, path, file, out);
}

}  // namespace corvane::config
