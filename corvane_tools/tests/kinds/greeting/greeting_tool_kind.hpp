#pragma once
// A tool kind that lives in this folder alone: a tool file of kind
// "greeting_tool" names the tool and its greeting; a call greets `who`.
// Nothing outside the folder names it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_kind.hpp"

namespace corvane::tools::greeting_tool {

struct GreetingToolConfig {
    std::string kind = "greeting_tool";
    std::string name;
    std::string greeting = "Hello";

    friend bool operator==(const GreetingToolConfig&, const GreetingToolConfig&) = default;
};

Result<GreetingToolConfig, config::ConfigError> read_greeting_tool_config(std::string_view text,
                                                                         std::string_view file = {});

// The file's record when the file is of this kind; nothing when it is not.
Result<std::optional<GreetingToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const GreetingToolConfig& config);

class GreetingTool final : public ToolHandler {
public:
    explicit GreetingTool(GreetingToolConfig config) : config_(std::move(config)) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;

private:
    GreetingToolConfig config_;
};

struct GreetingToolKind {
    static constexpr std::string_view name = "greeting_tool";
    static constexpr int rank = 1000;
    static constexpr auto read = read_greeting_tool_config;
    static std::shared_ptr<const ToolFactory> factory() {
        return tool_factory_of<GreetingTool, load_config, definition>(name);
    }
};
inline const ToolKindRegistration<GreetingToolKind> kGreetingToolKind;

}  // namespace corvane::tools::greeting_tool

namespace corvane::config {
CORVANE_CONFIG_RECORD(tools::greeting_tool::GreetingToolConfig);
}  // namespace corvane::config
