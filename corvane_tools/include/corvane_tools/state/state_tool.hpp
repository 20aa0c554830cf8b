#pragma once
// The state tool (kind "state_tool"): one fixed operation on the kernel's
// state store, in the scope of the caller's session, user or agent
// template: get, set, delete, keys, push, list, range, sadd, smembers,
// srem or scard. It needs its caller: without a context it refuses.
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/state/state_tool_config.hpp"

namespace corvane::tools::state_tool {

Result<std::optional<StateToolConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<StateToolConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const StateToolConfig& config);
Json parameter_schema(const StateToolConfig& config);

// One call against the caller's store. Blocking.
ToolResult run(const StateToolConfig& config, const ToolContext& ctx, const Json& args);

class StateTool final : public ToolHandler {
public:
    explicit StateTool(StateToolConfig config) : config_(std::make_shared<const StateToolConfig>(std::move(config))) {}
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    std::shared_ptr<const StateToolConfig> config_;
};

}  // namespace corvane::tools::state_tool
