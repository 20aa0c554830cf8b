#include "corvane_tools/tool_file/tool_config.hpp"

#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools {

std::optional<Result<ToolConfig, config::ConfigError>> read_tool_config(std::string_view kind, std::string_view text,
                                                                       std::string_view file) {
    const ToolKind* found = find_tool_kind(kind);
    if (!found) return std::nullopt;
    return found->read(text, file);
}

Result<std::optional<ToolFile>, config::ConfigError> read_tool_file(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{std::move(parsed.error())};
    const auto kind = parsed->taker();
    if (!kind) return std::optional<ToolFile>{};
    auto config = *read_tool_config(*kind, text, file);
    if (!config) return Err{std::move(config.error())};
    return std::optional<ToolFile>(ToolFile{std::move(parsed->document), std::move(*config)});
}

Json tool_config_json(const ToolConfig& config, const config::WriteOptions& options) { return config.json(options); }

}  // namespace corvane::tools
