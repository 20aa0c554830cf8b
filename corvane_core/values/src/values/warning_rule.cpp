/*
 * Reads warning rules from JSON, either one at a time with an error result or as a lenient list
 * from a document.
 */
#include "corvane/values/warning_rule.hpp"

#include "corvane/config/readers.hpp"
#include "corvane/util/json.hpp"

namespace corvane {

Result<WarningRule, config::ConfigError> WarningRule::from_json_object(const Json& value) {
    if (!value.is_object()) {
        // The value is turned into a document so that the type error can refer to its root.
        auto doc = config::document_from_json(value);
        if (!doc) return Err{std::move(doc.error())};
        config::ReadContext cx(*doc, config::Flavor::Json);
        return Err{cx.invalid_type(doc->root(), "struct WarningRule")};
    }
    return config::read_json_value<WarningRule>(value);
}

Result<WarningRule, config::ConfigError> WarningRule::from_json_value(const Json& value) {
    return config::read_json_value<WarningRule>(value);
}

namespace config {

std::vector<WarningRule> warning_rules_from_document(const Json& document) {
    std::vector<WarningRule> rules;
    if (!document.is_object()) return rules;
    auto it = document.find("warnings");
    if (it == document.end() || !it->is_array()) return rules;
    // Entries that fail to parse are skipped without an error: one bad item among three leaves two
    // rules, in order.
    for (const auto& item : *it)
        if (auto rule = WarningRule::from_json_value(item)) rules.push_back(std::move(*rule));
    return rules;
}

}  // namespace config
}  // namespace corvane
