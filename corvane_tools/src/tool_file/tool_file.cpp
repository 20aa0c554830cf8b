/*
 * Parses a tool file as a plain document, far enough to tell which tool kind it belongs to.
 * parse_tool_file records the top-level kind when that is a string, taken_by compares it with one
 * kind, and taker tries the known kinds in order. A file with a missing or non-string kind counts
 * as kWebFetchKind.
 */
#include "corvane_tools/tool_file/tool_file.hpp"

#include "corvane/config/config_yaml.hpp"
#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::tools {

bool ParsedToolFile::taken_by(std::string_view tool_kind) const {
    if (!kind) return tool_kind == kWebFetchKind;
    return *kind == tool_kind;
}

std::optional<std::string_view> ParsedToolFile::taker() const {
    for (std::string_view k : kToolKinds)
        if (taken_by(k)) return k;
    return std::nullopt;
}

Result<ParsedToolFile, config::ConfigError> parse_tool_file(std::string_view text, std::string_view file) {
    // Only the secrecy of the tool file rules: the first parse keeps the
    // document parse's own texts and positions.
    const config::ReadRules rules{.secret_keys = kSecretToolKeys};
    auto document = config_yaml::parse_document(text, file, rules);
    if (!document) return Err{std::move(document.error())};
    ParsedToolFile out;
    out.document = std::move(*document);
    if (out.document.is_object()) {
        auto it = out.document.find("kind");
        if (it != out.document.end() && it->is_string()) out.kind = it->get<std::string>();
    }
    return out;
}

}  // namespace corvane::tools
