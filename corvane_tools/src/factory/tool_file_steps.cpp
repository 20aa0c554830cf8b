/*
 * Holds the loading steps that tool kinds share, from reading a file's text to turning a prepared
 * tool into a loaded one. Factories answer with an error, an empty optional for a file they do not
 * take, or the tool.
 */
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/values/warning_rule.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"

namespace corvane::tools {

Result<std::string, std::string> read_tool_text(const std::string& path) {
    auto text = config::read_text_file(path);
    if (!text) return Err{text.error().message};
    return std::move(*text);
}

Result<bool, std::string> file_is_kind(std::string_view text, std::string_view kind, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    return parsed->taken_by(kind);
}

// An unreadable or unparsable file gives an empty list, the same as a file without rules, so
// warning rules cannot make a load fail.
std::vector<WarningRule> parse_warning_rules(const std::string& path) {
    auto text = config::read_text_file(path);
    if (!text) return {};
    return warning_rules_from_text(*text);
}

std::vector<WarningRule> warning_rules_from_text(std::string_view text) {
    auto document = config_yaml::parse_document(text);
    if (!document) return {};
    return config::warning_rules_from_document(*document);
}

LoaderOutcome<LoadedTool> KindFactory::create(const std::string& path) const {
    auto prepared = prepare_(path);
    if (!prepared) return Err{prepared.error()};
    if (!prepared->has_value()) return std::optional<LoadedTool>();
    PreparedTool tool = std::move(**prepared);
    LoadedTool loaded;
    loaded.definition = std::move(tool.definition);
    loaded.handler = std::move(tool.handler);
    // The rules come from a second read of the file, not from what prepare_ returned.
    loaded.warning_rules = parse_warning_rules(path);
    return std::optional<LoadedTool>(std::move(loaded));
}

// Stands in for a kind without a factory. It reports read and parse errors but yields no tool,
// even for a well-formed file of that kind.
std::shared_ptr<const ToolFactory> pending_factory(std::string_view kind) {
    return std::make_shared<KindFactory>(kind, [](const std::string& path) -> PrepareOutcome {
        auto text = read_tool_text(path);
        if (!text) return Err{text.error()};
        auto parsed = parse_tool_file(*text, path);
        if (!parsed) return Err{parsed.error().text()};
        return std::optional<PreparedTool>();
    });
}

}  // namespace corvane::tools
