#pragma once
// The front doors of the typed reader: a configuration type from YAML text,
// JSON text, a JSON value or a script value.
#include <string>
#include <string_view>

#include "corvane/config/json_document.hpp"
#include "corvane/config/read.hpp"
#include "corvane/config/script_document.hpp"
#include "corvane/config/yaml_document.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/script/value.hpp"

namespace corvane::config {

namespace detail {
template <class T>
Result<T, ConfigError> read_parsed(Result<Document, ConfigError> doc, Flavor flavor, std::string_view file,
                                   const ReadRules& rules = {}) {
    if (!doc) {
        doc.error().file = std::string(file);
        return Err{std::move(doc.error())};
    }
    auto out = read_document<T>(*doc, flavor, rules);
    if (!out) out.error().file = std::string(file);
    return out;
}
}  // namespace detail

// The typed read of a YAML text: its one document read as T. `file`, when
// given, names the file in a failure; `rules` are those of the document's family.
template <class T>
Result<T, ConfigError> read_yaml_text(std::string_view text, std::string_view file = {}, const ReadRules& rules = {}) {
    return detail::read_parsed<T>(parse_yaml(text), Flavor::Yaml, file, rules);
}

// A JSON text read as T; members are taken in the order written.
template <class T>
Result<T, ConfigError> read_json_text(std::string_view text, std::string_view file = {}) {
    return detail::read_parsed<T>(parse_json_text(text), Flavor::Json, file);
}

// A JSON value read as T; members are taken in ascending key order.
template <class T>
Result<T, ConfigError> read_json_value(const Json& value) {
    return detail::read_parsed<T>(document_from_json(value), Flavor::Json, {});
}

// A script value read as T: maps only, entries in ascending key order.
template <class T>
Result<T, ConfigError> from_dynamic(const script::Value& value) {
    return detail::read_parsed<T>(document_from_script(value), Flavor::Script, {});
}

}  // namespace corvane::config
