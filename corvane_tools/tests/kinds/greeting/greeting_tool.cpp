/*
 * Reads a greeting tool's file, describes the tool and answers its calls. load_config takes the
 * text through a kind check and then the typed reader, which follows the field table; the record
 * it returns feeds both the definition and the handler.
 */
#include "kinds/greeting/greeting_tool_kind.hpp"

#include "corvane_tools/tool_file/read_tool_yaml.hpp"

namespace corvane::config {

template <>
struct Describe<tools::greeting_tool::GreetingToolConfig> {
    using T = tools::greeting_tool::GreetingToolConfig;
    static constexpr std::string_view name = "GreetingToolConfig";
    // Only `name` is marked required, so a file without it is refused.
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(kind),
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(greeting),
    };
};

}  // namespace corvane::config

CORVANE_CONFIG_RECORD_DEFINE(tools::greeting_tool::GreetingToolConfig)

namespace corvane::tools::greeting_tool {

Result<GreetingToolConfig, config::ConfigError> read_greeting_tool_config(std::string_view text,
                                                                         std::string_view file) {
    return read_tool_yaml<GreetingToolConfig>(text, file);
}

Result<std::optional<GreetingToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    // The kind is checked before the typed read, so a file of another kind is not judged by this
    // record's rules.
    auto taken = file_is_kind(*text, GreetingToolKind::name, path);
    if (!taken) return Err{taken.error()};
    // An empty optional is a success meaning "not this kind"; a caller trying one factory after
    // another can move on, whereas an error would report a broken file.
    if (!*taken) return std::optional<GreetingToolConfig>();
    auto config = read_greeting_tool_config(*text, path);
    if (!config) return Err{config.error().text()};
    return std::optional<GreetingToolConfig>(std::move(*config));
}

ToolDefinition definition(const GreetingToolConfig& config) {
    return {config.name, "Greets someone.", Json{{"type", "object"}, {"properties", {{"who", {{"type", "string"}}}}}},
            std::nullopt};
}

boost::asio::awaitable<ToolResult> GreetingTool::execute(Json args) {
    // Without `who` the call greets "world", so the default greeting gives "Hello, world!".
    co_return ToolResult::ok(config_.greeting + ", " + args.value("who", std::string("world")) + "!");
}

}  // namespace corvane::tools::greeting_tool
