#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/shell/shell_tool.hpp"

namespace corvane::tools::shell_tool {

Result<std::optional<ShellToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto taken = file_is_kind(text, "shell_tool", file);
    if (!taken) return Err{taken.error()};
    if (!*taken) return std::optional<ShellToolConfig>();
    auto config = read_shell_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("shell_tool requires a non-empty 'name'")};
    if (util::is_blank(config->command))
        return Err{"shell_tool '" + config->name + "' requires a 'command'"};
    if (config->capture != "stdout" && config->capture != "stderr" && config->capture != "both")
        return Err{"shell_tool '" + config->name + "': unknown capture '" + config->capture +
                   "' (stdout | stderr | both)"};
    return std::optional<ShellToolConfig>(std::move(*config));
}

Result<std::optional<ShellToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const ShellToolConfig& config) {
    return {config.name, config.description, config.parameters, config.ui};
}

}  // namespace corvane::tools::shell_tool
