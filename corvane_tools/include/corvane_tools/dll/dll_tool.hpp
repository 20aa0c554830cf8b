#pragma once
// The DLL tool (kind "dll_tool"): one tool that a native plug-in library
// registered, made available to agents. Every call creates an instance of
// the plug-in tool with the file's configuration, executes it with the
// call's arguments and the caller's context, and destroys it.
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/kernel/tool_handler.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "corvane_plugin_host/lib/plugin_json.hpp"

namespace corvane::tools::dll_tool {

class DllTool final : public ToolHandler {
public:
    DllTool(std::string name, std::optional<plugin_host::PluginJson> config,
            std::shared_ptr<const plugin_host::LoadedPlugin> plugin, std::size_t index);
    DllTool(DllTool&&) = default;

    const std::string& name() const { return name_; }
    const ToolDescriptor& descriptor() const { return descriptor_; }
    // The registered tool this one calls, and the plug-in that holds it.
    const plugin_host::ToolRegistration& registration() const { return plugin_->tools[index_]; }
    const plugin_host::LoadedPlugin& plugin() const { return *plugin_; }
    const std::optional<plugin_host::PluginJson>& config() const { return config_; }

    // No session, user or template, no services, a fresh process id.
    boost::asio::awaitable<ToolResult> execute(Json args) override;
    boost::asio::awaitable<ToolResult> execute_in_context(ToolContext ctx, Json args, ProgressSink progress) override;

private:
    std::string name_;
    std::optional<plugin_host::PluginJson> config_;
    std::shared_ptr<const plugin_host::LoadedPlugin> plugin_;  // keeps the library loaded
    std::size_t index_ = 0;
    ToolDescriptor descriptor_{};
};

// Nothing when the file's `kind` is not "dll_tool"; errors begin with
// "dll_tool '<name>': ".
Result<std::optional<DllTool>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<DllTool>, std::string> load_config(const std::string& path);
ToolDefinition definition(const DllTool& tool);

// One call, synchronously on the calling thread; every failure is a failed result.
ToolResult call_library(const DllTool& tool, plugin_host::PluginCallContext context, const Json& args);

}  // namespace corvane::tools::dll_tool
