/*
 * Puts together a program's loaders: the built-in tool factories first, then those of the
 * extensions, if any were given, with built-in hook loaders filling the gaps.
 */
#include "corvane_tools/factory/program_loaders.hpp"

#include "corvane/hooks/loaders.hpp"
#include "corvane_plugin_host/registry/dll_hook_loader.hpp"
#include "corvane_tools/factory/tool_factories.hpp"

namespace corvane::tools {

std::shared_ptr<const ToolLoaders> program_loaders(const std::shared_ptr<const ToolLoaders>& extensions) {
    auto loaders = std::make_shared<ToolLoaders>();
    loaders->tool_factories = tool_factories();
    if (extensions) {
        for (const auto& factory : extensions->tool_factories) loaders->tool_factories.push_back(factory);
        // Hook loaders are taken over, not merged: a single one from the extensions keeps the
        // whole built-in list out.
        loaders->hook_loaders = extensions->hook_loaders;
        loaders->dll_hook_loader = extensions->dll_hook_loader;
    }
    // The hook kinds are built in wherever the program was given none.
    if (loaders->hook_loaders.empty()) loaders->hook_loaders = hooks::builtin_hook_loaders();
    if (!loaders->dll_hook_loader) loaders->dll_hook_loader = plugin_host::dll_hook_loader();
    return loaders;
}

}  // namespace corvane::tools
