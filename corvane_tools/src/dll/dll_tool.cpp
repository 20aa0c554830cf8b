/*
 * Turns a tool file of kind dll_tool into a tool that runs inside a plug-in library. parse_config
 * loads the library and picks one registered tool, definition translates its descriptor, and both
 * execute methods pass through call_library on the script pool. JSON that comes from the plug-in
 * goes through sorted_json before it is handed on.
 */
#include "corvane_tools/dll/dll_tool.hpp"

#include "corvane/config/text_file.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/call_tool.hpp"
#include "corvane_tools/dll/dll_tool_config.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::dll_tool {
namespace {

constexpr std::string_view kKind = "dll_tool";

std::string error_prefix(const std::string& name) { return "dll_tool '" + name + "': "; }

// A JSON text of the plug-in's, or nothing when it is not JSON.
std::optional<Json> descriptor_json(AbiStr text) {
    auto value = read_json(plugin_host::read_abi_text(text));
    if (!value) return std::nullopt;
    return sorted_json(*value);
}

}  // namespace

// Needs an index within the plug-in's tools. The descriptor is read through plugin_ because the
// parameter was already moved from, so plugin_ must be declared before descriptor_ in the class.
DllTool::DllTool(std::string name, std::optional<plugin_host::PluginJson> config,
                 std::shared_ptr<const plugin_host::LoadedPlugin> plugin, std::size_t index)
    : name_(std::move(name)),
      config_(std::move(config)),
      plugin_(std::move(plugin)),
      index_(index),
      descriptor_(plugin_->tools[index].descriptor) {}

// Has three outcomes: an error, an empty optional when the file belongs to another kind of tool,
// and the tool itself. The empty optional is a success, so a caller can offer the file elsewhere.
Result<std::optional<DllTool>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (!parsed->taken_by(kKind)) return std::optional<DllTool>();
    auto config = read_dll_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->path)) return Err{error_prefix(config->name) + "'path' is required"};
    const std::string tool_file(file);
    // A library path is taken relative to the tool file; without a file name it is used as
    // written.
    const std::string library = tool_file.empty() ? config->path : config::path_beside_file(tool_file, config->path);

    auto plugin = plugin_host::load_plugin(library);
    if (!plugin) return Err{error_prefix(config->name) + plugin.error()};
    const auto& tools = (*plugin)->tools;
    // Checked before tools.front() and tools[index] are used below, which need at least one entry.
    if (tools.empty()) return Err{error_prefix(config->name) + "plugin registered no tools"};

    std::size_t index = 0;
    std::string name;
    // A given name must match a registered tool exactly. With a blank name index stays 0, so the
    // first tool is used under the name in its descriptor.
    if (!util::is_blank(config->name)) {
        while (index < tools.size() && tools[index].name != config->name) ++index;
        if (index == tools.size())
            return Err{error_prefix(config->name) + "no tool named '" + config->name + "' in plugin"};
        name = config->name;
    } else {
        name = plugin_host::read_abi_text(tools.front().descriptor.name);
    }
    // Calling through a missing function would bring the server down.
    if (!plugin_host::tool_functions(tools[index]))
        return Err{error_prefix(config->name) + "the plugin registered tool '" + tools[index].name +
                   "' without its create, execute and destroy functions"};

    std::optional<plugin_host::PluginJson> value;
    // A null config leaves the value empty, and call_library then passes a null pointer in place
    // of a config.
    if (!config->config.is_null()) value = plugin_host::to_plugin_json(config->config);
    return std::optional<DllTool>(DllTool(std::move(name), std::move(value), std::move(*plugin), index));
}

Result<std::optional<DllTool>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

// Unreadable plug-in JSON does not fail the definition: bad parameters become an empty object, and
// a bad ui is left out just like an absent one.
ToolDefinition definition(const DllTool& tool) {
    const ToolDescriptor& descriptor = tool.descriptor();
    ToolDefinition out;
    out.name = tool.name();
    out.description = plugin_host::read_abi_text(descriptor.description);
    out.parameters = descriptor_json(descriptor.parameters).value_or(Json::object());
    if (!plugin_host::abi_absent(descriptor.ui)) out.ui = descriptor_json(descriptor.ui);
    return out;
}

// Blocks until the plug-in returns, so it is called from the script pool. The arguments and config
// are lent by pointer or reference; the local copy and the tool both have to last through the
// call.
ToolResult call_library(const DllTool& tool, plugin_host::PluginCallContext context, const Json& args) {
    const plugin_host::PluginJson arguments = plugin_host::to_plugin_json(args);
    const plugin_host::PluginJson* config = tool.config() ? &*tool.config() : nullptr;
    auto result = plugin_host::call_plugin_tool(tool.plugin(), tool.registration(), std::move(context), config,
                                                arguments);
    if (!result) return ToolResult::failure(std::move(result.error()));
    if (result->data) result->data = sorted_json(*result->data);
    if (result->visual) result->visual = sorted_json(*result->visual);
    return std::move(*result);
}

// Capturing by reference works because this coroutine stays suspended, with args in its frame,
// until the pool has finished. The tool itself must also live that long.
boost::asio::awaitable<ToolResult> DllTool::execute(Json args) {
    // The plug-in runs synchronously and may block (model calls, sleeps):
    // on the script pool, never on this I/O thread.
    co_return co_await script_engine::shared_script_pool().run(
        [&] { return call_library(*this, plugin_host::PluginCallContext{}, args); });
}

// Differs from execute in giving the plug-in a context made from ctx. The progress sink is unnamed
// and unused, so no progress is reported.
boost::asio::awaitable<ToolResult> DllTool::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    co_return co_await script_engine::shared_script_pool().run(
        [&] { return call_library(*this, plugin_host::tool_call_context(ctx), args); });
}

}  // namespace corvane::tools::dll_tool
